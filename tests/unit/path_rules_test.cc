/*
 * Checks the path helpers against tables of inputs and expected outputs: name parts (base name,
 * folder, extension), normalizing, joining, resolving against a given working folder, and the
 * lookup of named base folders. The base-folder test hands in a fake environment through an
 * EnvLookup callback and a FolderFacts value holding an identifier, a resources folder and the
 * text of XDG_*_DIR lines, so no real environment or file is read. Each failing case prints its
 * input, so a broken row is named in the output.
 */
#include "framework/core/path_rules.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// The extension is the part after the last dot of the base name; a leading dot (".profile") or a
// trailing dot ("name.") gives none. A trailing slash is dropped before the base name is taken, so
// "/usr/lib/" has base "lib", and inner double slashes stay in the folder part ("a//b").
TEST(PathRules, NameParts) {
  struct Case {
    std::string path, base, dir;
    std::optional<std::string> ext;
  };
  const Case cases[] = {
      {"/usr/lib/libc.so.6", "libc.so.6", "/usr/lib", "6"},
      {"/usr/lib/", "lib", "/usr", std::nullopt},
      {"notes.txt", "notes.txt", ".", "txt"},
      {"a//b//c.tar.gz", "c.tar.gz", "a//b", "gz"},
      {"/", "", "/", std::nullopt},
      {"", "", ".", std::nullopt},
      {"/a", "a", "/", std::nullopt},
      {"~/.profile", ".profile", "~", std::nullopt},
      {"dir/name.", "name.", "dir", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fw::path_basename(c.path), c.base) << c.path;
    EXPECT_EQ(fw::path_dirname(c.path), c.dir) << c.path;
    auto ext = fw::path_extname(c.path);
    // path_extname reports a missing extension as an error with a message; it is turned into
    // nullopt here so it can be compared with the optional in the table.
    EXPECT_EQ(ext ? std::optional<std::string>(*ext) : std::nullopt, c.ext) << c.path;
  }
  EXPECT_EQ(fw::path_basename("/a/report.pdf", ".pdf"), "report");
  // Cutting the suffix would leave an empty name, so the name is returned unchanged.
  EXPECT_EQ(fw::path_basename("/a/.pdf", ".pdf"), ".pdf");  // never the whole name
  EXPECT_EQ(fw::path_extname("/x/.profile").error(), "the path \"/x/.profile\" has no extension");
}

// Normalizing folds "." and ".." steps: above the root ".." is dropped ("/../x" gives "/x"), in a
// relative path it is kept ("a/../../b" gives "../b"), a trailing slash survives, and an empty
// result becomes ".".
TEST(PathRules, NormalizeJoinResolve) {
  const std::pair<std::string, std::string> normal[] = {
      {"/a/./b/../c", "/a/c"},
      {"a/../../b", "../b"},
      {"/../x", "/x"},
      {"a//b/", "a/b/"},
      {"", "."},
      {"./", "./"},
      {"/", "/"},
      {"a/..", "."},
      {"../..", "../.."},
  };
  for (const auto& [in, want] : normal) EXPECT_EQ(fw::path_normalize(in), want) << in;
  EXPECT_TRUE(fw::path_is_absolute("/x"));
  EXPECT_FALSE(fw::path_is_absolute("x/y"));
  EXPECT_FALSE(fw::path_is_absolute(""));
  // Empty parts are skipped and the result is normalized: "/a" + "b/" + "../c" + "d" gives
  // "/a/b/../c/d", which folds to "/a/c/d"; no parts at all gives ".".
  EXPECT_EQ(fw::path_join({"/a", "b/", "../c", "", "d"}), "/a/c/d");
  EXPECT_EQ(fw::path_join({}), ".");
  // Resolving starts from the given working folder and an absolute part starts over, so "x" is
  // discarded once "/etc" comes; unlike path_normalize, the trailing slash of "hosts/" is dropped.
  EXPECT_EQ(fw::path_resolve({"b", "../c"}, "/home/u"), "/home/u/c");
  EXPECT_EQ(fw::path_resolve({"x", "/etc", "hosts/"}, "/home/u"), "/etc/hosts");
  EXPECT_EQ(fw::path_resolve({}, "/home/u"), "/home/u");
}

// A fake environment. The transparent comparator lets find take the string_view name without
// building a string; the returned lambda captures this, so the Env must outlive every lookup made
// through it.
struct Env {
  std::map<std::string, std::string, std::less<>> vars;
  fw::EnvLookup lookup() const {
    return [this](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(name);
      return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  }
};

// XDG_CACHE_HOME is relative, so it is passed over and both cache folders fall back to
// HOME/.cache.
TEST(PathRules, BaseFolders) {
  Env env{{{"HOME", "/home/u"},
           {"XDG_CONFIG_HOME", "/cfg"},
           {"XDG_CACHE_HOME", "relative/ignored"},
           {"XDG_RUNTIME_DIR", "/run/user/1000"}}};
  // The folder lines cover each outcome: documents expands $HOME, downloads is a plain absolute
  // path, music points at the home folder itself, videos is unquoted, and pictures, public and
  // templates have no line at all.
  fw::FolderFacts facts{"app.example", "/opt/app/bin",
                        "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_MUSIC_DIR=\"$HOME/\"\n"
                        "XDG_DOWNLOAD_DIR=\"/data/dl\"\nXDG_VIDEOS_DIR=bare\n"};
  const std::pair<std::string, std::string> found[] = {
      {"app_data", "/home/u/.local/share/app.example"},
      {"app_local_data", "/home/u/.local/share/app.example"},
      {"app_config", "/cfg/app.example"},
      {"app_cache", "/home/u/.cache/app.example"},
      {"app_log", "/home/u/.local/state/app.example/logs"},
      {"home", "/home/u"},
      {"desktop", "/home/u/Desktop"},
      {"documents", "/home/u/Docs"},
      {"downloads", "/data/dl"},
      {"config", "/cfg"},
      {"data", "/home/u/.local/share"},
      {"cache", "/home/u/.cache"},
      {"fonts", "/home/u/.local/share/fonts"},
      {"runtime", "/run/user/1000"},
      {"temp", "/tmp"},
      {"resources", "/opt/app/bin"},
  };
  for (const auto& [name, want] : found) {
    auto got = fw::resolve_base_directory(name, env.lookup(), facts);
    ASSERT_TRUE(got) << name << ": " << got.error();
    EXPECT_EQ(*got, want) << name;
  }
  // Not configured, switched off (set to the home folder), or not a quoted path.
  for (const char* name : {"pictures", "music", "videos", "public", "templates"}) {
    auto got = fw::resolve_base_directory(name, env.lookup(), facts);
    ASSERT_FALSE(got) << name;
    EXPECT_NE(got.error().find(std::string("this system has no ") + name + " folder"), std::string::npos)
        << got.error();
  }
  auto unknown = fw::resolve_base_directory("attic", env.lookup(), facts);
  ASSERT_FALSE(unknown);
  // rfind from position 0 checks only that the message begins with this text, so the rest of the
  // list of known names can change without breaking the test.
  EXPECT_EQ(unknown.error().rfind("unknown base folder \"attic\"; the known ones are app_data, ", 0), 0u);

  // With only TMPDIR set, temp follows it, while runtime and the folders under home fail with a
  // message naming the variable that is missing.
  Env bare{{{"TMPDIR", "/var/tmp"}}};
  EXPECT_EQ(*fw::resolve_base_directory("temp", bare.lookup(), facts), "/var/tmp");
  EXPECT_EQ(fw::resolve_base_directory("runtime", bare.lookup(), facts).error(),
            "this system has no runtime folder: XDG_RUNTIME_DIR is not set");
  EXPECT_EQ(fw::resolve_base_directory("app_data", bare.lookup(), facts).error(),
            "the home folder is unknown: HOME is not set to an absolute path");
  // The names checked above, sixteen found and five missing, add up to this count.
  EXPECT_EQ(fw::base_directory_names().size(), 21u);
}

}  // namespace
