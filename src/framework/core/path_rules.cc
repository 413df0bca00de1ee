/*
 * Implements the path-text operations and the XDG base-folder lookup declared in the header. The
 * text functions build on split, which drops empty components, so repeated and trailing slashes
 * never yield empty parts, and both path_join and path_resolve finish in path_normalize.
 * resolve_base_directory dispatches on a folder name: app folders are an XDG base plus the
 * application identifier, user folders come from the user-dirs.dirs text through user_dir_entry,
 * and the rest come from HOME, other variables or the given facts. The environment is read only
 * through the supplied lookup, wrapped by Env so that only absolute values count.
 */
#include "framework/core/path_rules.h"

#include <algorithm>

namespace fw {

namespace {

// Example: "/a//b/" gives ["a", "b"]. The leading slash is lost, so callers test absoluteness
// separately.
std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// At least one character is kept, so "///" becomes "/" rather than "".
std::string_view strip_trailing(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

// A suffix is removed only when it is non-empty and shorter than the name. basename("/x/file.txt",
// ".txt") gives "file", while basename(".txt", ".txt") stays ".txt". Both "" and "/" give "".
std::string path_basename(std::string_view path, std::optional<std::string_view> ext) {
  auto parts = split(path);
  if (parts.empty()) return "";
  std::string name(parts.back());
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) name.resize(name.size() - ext->size());
  return name;
}

// Traces: "/a/b//" strips to "/a/b", and the last slash gives "/a". A bare "a" gives ".". "/a"
// leaves an empty prefix, which becomes "/".
std::string path_dirname(std::string_view path) {
  path = strip_trailing(path);
  if (path.empty()) return ".";
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = path.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return dir.empty() ? "/" : std::string(dir);
}

// Examples: "archive.tar.gz" gives "gz"; ".profile" (dot at 0) and "name." (dot last) both give an
// error.
tl::expected<std::string, std::string> path_extname(std::string_view path) {
  std::string name = path_basename(path);
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
    return tl::unexpected("the path \"" + std::string(path) + "\" has no extension");
  return name.substr(dot + 1);
}

bool path_is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// A ".." pops the previous kept part unless that part is itself ".."; otherwise it is kept only
// for relative paths. Trace: "a/./b/../../.." gives a, b, then pop b, pop a, then keep "..", so
// the result is "..". "/.." drops the ".." and gives "/".
std::string path_normalize(std::string_view path) {
  if (path.empty()) return ".";
  bool absolute = path_is_absolute(path);
  bool trailing = path.back() == '/';
  std::vector<std::string_view> out;
  for (auto part : split(path)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!out.empty() && out.back() != "..")
        out.pop_back();
      else if (!absolute)
        out.push_back(part);
      continue;
    }
    out.push_back(part);
  }
  // An absolute path gets its single leading slash here; split already removed the original one.
  std::string text = absolute ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) text += '/';
    text += out[i];
  }
  // The text is empty only when a relative path cancelled out entirely, as "a/.." does, and it
  // becomes "." or "./".
  if (text.empty()) return trailing ? "./" : ".";
  if (trailing && text != "/") text += '/';
  return text;
}

// Example: {"/home/u", "", "docs/"} joins to "/home/u/docs/", and normalising keeps the trailing
// slash. When every part is empty, the empty text normalises to ".".
std::string path_join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return path_normalize(joined);
}

// Trace with cwd "/w" and parts {"a", "/b", "c/.."}: "/w/a", then "/b" starts over, then
// "/b/c/..", which normalises to "/b".
std::string path_resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string path(cwd);
  for (const auto& part : parts) {
    if (part.empty()) continue;
    path = path_is_absolute(part) ? part : path + "/" + part;
  }
  std::string normal = path_normalize(path);
  // Drops the trailing slash that path_normalize keeps, but never reduces "/" to "".
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// Scans the text one line at a time with leading blanks skipped. The key must be followed directly
// by '=', so a longer key that merely starts with it does not match. The value must be
// double-quoted once trailing blanks and '\r' are removed. "$HOME/Docs" becomes home + "/Docs", an
// absolute value is kept, and any other value is skipped.
std::optional<std::string> user_dir_entry(std::string_view text, std::string_view key, std::string_view home) {
  std::optional<std::string> found;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(i, end - i);
    i = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with(key) || line.substr(key.size()).find('=') != 0) continue;
    std::string_view value = line.substr(key.size() + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
      value.remove_suffix(1);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    std::string path;
    if (value.starts_with("$HOME")) {
      path = std::string(home) + std::string(value.substr(5));
    } else if (value.starts_with("/")) {
      path = std::string(value);
    } else {
      continue;
    }
    found = path_normalize(path);  // the last assignment counts, as in the shell
    // The result is normalised and its trailing slash dropped, except for "/", so it compares
    // equal to a normalised home folder.
    if (found->size() > 1 && found->back() == '/') found->pop_back();
  }
  return found;
}

// Built once and then shared; the error for an unknown name lists the names in this order.
const std::vector<std::string>& base_directory_names() {
  static const std::vector<std::string> names = {
      "app_data",  "app_local_data", "app_config", "app_cache", "app_log", "home",   "desktop",
      "documents", "downloads",      "pictures",   "music",     "videos",  "public", "templates",
      "cache",     "config",         "data",       "runtime",   "temp",    "fonts",  "resources"};
  return names;
}

namespace {

// Holds only a reference to the lookup, so it must not outlive the resolve_base_directory call
// that creates it.
struct Env {
  const EnvLookup& lookup;
  // A variable counts only when it holds an absolute path (the XDG rule).
  std::optional<std::string> absolute(std::string_view name) const {
    auto value = lookup(name);
    if (!value || !path_is_absolute(*value)) return std::nullopt;
    return *value;
  }
};

// HOME must be absolute; a relative or unset HOME gives an error.
tl::expected<std::string, std::string> home_dir(const Env& env) {
  if (auto home = env.absolute("HOME")) return *home;
  return tl::unexpected(std::string("the home folder is unknown: HOME is not set to an absolute path"));
}

// An XDG base folder: the variable, else HOME followed by the default.
tl::expected<std::string, std::string> xdg_base(const Env& env, std::string_view variable, std::string_view fallback) {
  // Example: with XDG_CONFIG_HOME unset and HOME "/home/u", the result is "/home/u/.config". HOME
  // is consulted only when the variable is not usable.
  if (auto value = env.absolute(variable)) return *value;
  auto home = home_dir(env);
  if (!home) return tl::unexpected(home.error());
  return path_join({*home, std::string(fallback)});
}

struct UserDir {
  std::string_view name;
  std::string_view key;
};

// Maps each user-folder name to its key in user-dirs.dirs; resolve_base_directory searches it
// linearly after every other name.
constexpr UserDir kUserDirs[] = {
    {"desktop", "XDG_DESKTOP_DIR"},    {"documents", "XDG_DOCUMENTS_DIR"}, {"downloads", "XDG_DOWNLOAD_DIR"},
    {"pictures", "XDG_PICTURES_DIR"},  {"music", "XDG_MUSIC_DIR"},         {"videos", "XDG_VIDEOS_DIR"},
    {"public", "XDG_PUBLICSHARE_DIR"}, {"templates", "XDG_TEMPLATES_DIR"},
};

// A user folder from user-dirs.dirs. The desktop falls back to HOME/Desktop; the others
// exist only when configured, and a folder set to the home folder itself is switched off.
tl::expected<std::string, std::string> user_dir(const Env& env, const FolderFacts& facts, const UserDir& dir) {
  // HOME is required even when the file gives an absolute path, because "$HOME" expansion and the
  // switched-off check both use it.
  auto home = home_dir(env);
  if (!home) return tl::unexpected(home.error());
  std::optional<std::string> value;
  if (facts.user_dirs) value = user_dir_entry(*facts.user_dirs, dir.key, *home);
  // The Desktop fallback applies only when no entry exists; a desktop entry set to the home folder
  // still gives the error below.
  if (!value && dir.name == "desktop") return path_join({*home, "Desktop"});
  if (!value || *value == path_normalize(*home))
    return tl::unexpected("this system has no " + std::string(dir.name) + " folder: " + std::string(dir.key) +
                          " is not set in user-dirs.dirs");
  return *value;
}

}  // namespace

tl::expected<std::string, std::string> resolve_base_directory(std::string_view name, const EnvLookup& lookup,
                                                              const FolderFacts& facts) {
  Env env{lookup};
  // Appends the identifier and an optional tail to a base. path_join skips empty parts, so an
  // empty tail, or an empty identifier, adds nothing; an error from the base passes through
  // unchanged.
  auto under_app = [&](tl::expected<std::string, std::string> base,
                       std::string_view tail = {}) -> tl::expected<std::string, std::string> {
    if (!base) return base;
    return path_join({*base, facts.identifier, std::string(tail)});
  };
  // app_data and app_local_data resolve to the same folder.
  if (name == "app_data" || name == "app_local_data") return under_app(xdg_base(env, "XDG_DATA_HOME", ".local/share"));
  if (name == "app_config") return under_app(xdg_base(env, "XDG_CONFIG_HOME", ".config"));
  if (name == "app_cache") return under_app(xdg_base(env, "XDG_CACHE_HOME", ".cache"));
  // Example: with XDG_STATE_HOME unset and HOME "/home/u", this gives
  // "/home/u/.local/state/<identifier>/logs".
  if (name == "app_log") return under_app(xdg_base(env, "XDG_STATE_HOME", ".local/state"), "logs");
  if (name == "home") return home_dir(env);
  if (name == "cache") return xdg_base(env, "XDG_CACHE_HOME", ".cache");
  if (name == "config") return xdg_base(env, "XDG_CONFIG_HOME", ".config");
  if (name == "data") return xdg_base(env, "XDG_DATA_HOME", ".local/share");
  if (name == "fonts") {
    auto data = xdg_base(env, "XDG_DATA_HOME", ".local/share");
    if (!data) return data;
    return path_join({*data, "fonts"});
  }
  if (name == "runtime") {
    if (auto value = env.absolute("XDG_RUNTIME_DIR")) return *value;
    return tl::unexpected(std::string("this system has no runtime folder: XDG_RUNTIME_DIR is not set"));
  }
  // A TMPDIR that is unset or relative falls back to "/tmp", so "temp" never fails.
  if (name == "temp") return env.absolute("TMPDIR").value_or("/tmp");
  // The resource folder is returned exactly as given, without normalising.
  if (name == "resources") return facts.resource_dir;
  for (const auto& dir : kUserDirs)
    if (dir.name == name) return user_dir(env, facts, dir);
  std::string known;
  for (const auto& n : base_directory_names()) known += (known.empty() ? "" : ", ") + n;
  return tl::unexpected("unknown base folder \"" + std::string(name) + "\"; the known ones are " + known);
}

}  // namespace fw
