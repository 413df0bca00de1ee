/*
 * Unit tests pin down the bundle store's pure helpers by example: version parsing and the shell
 * check, the capped bad list, file suffixes, bundle folder names and the embedded build stamp. The
 * later tests run on real folders in a TempDir. There, make_bundle writes a bundle under "b/<id>"
 * with its ".orvo-manifest.json", and the tests check how verify_bundle, bundle_usable and
 * prune_bundles judge and clear those folders against a State written with write_state.
 * test_support::embedded_set(50) supplies the embedded set, so a bundle built at 51 is usable and
 * one built at 50 is not.
 */
#include <gtest/gtest.h>

#include "webota/store.h"
#include "webota_fixture.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using test_support::BundleSpec;
using test_support::make_bundle;
using test_support::MemAssets;
using test_support::put_file;
using test_support::TempDir;

// Each dot-separated part gives the value of its leading digits, so "1-2" reads 1 and "0-beta"
// reads 0. A part with no leading digit, an empty part, or one above 2^64-1 gives 0;
// 18446744073709551616 is 2^64. Surrounding whitespace, including the tab and the ideographic
// space, is trimmed, and a '+' before the first part is accepted. Parts past the third are ignored
// and missing ones are 0.
TEST(ParseVersion, Examples) {
  using V = std::array<std::uint64_t, 3>;
  EXPECT_EQ(parse_version("1.2.1"), (V{1, 2, 1}));
  EXPECT_EQ(parse_version(" 1.10 "), (V{1, 10, 0}));
  EXPECT_EQ(parse_version("\xE3\x80\x80"
                          "1.10\t"),
            (V{1, 10, 0}));  // ideographic space
  EXPECT_EQ(parse_version("2.0.0-beta"), (V{2, 0, 0}));
  EXPECT_EQ(parse_version("1-2.3"), (V{1, 2, 3}));
  EXPECT_EQ(parse_version("ver1.2.3"), (V{0, 2, 3}));
  EXPECT_EQ(parse_version("1..3"), (V{1, 0, 3}));
  EXPECT_EQ(parse_version("+4.5.6.7"), (V{4, 5, 6}));
  EXPECT_EQ(parse_version("18446744073709551616.1"), (V{0, 1, 0}));  // overflow
  EXPECT_EQ(parse_version(""), (V{0, 0, 0}));
}

// The running shell is 1.2.1, as the status answers show, and a requirement holds when its parsed
// triple is not above that. So "1.2" (1.2.0) passes and "1.2.2" fails, while "" and "junk" parse
// to 0.0.0 and so pass.
TEST(ShellSatisfies, ComparesTriples) {
  EXPECT_TRUE(shell_satisfies("1.2.1"));
  EXPECT_TRUE(shell_satisfies("1.2"));
  EXPECT_TRUE(shell_satisfies(""));
  EXPECT_TRUE(shell_satisfies("junk"));
  EXPECT_FALSE(shell_satisfies("1.3.0"));
  EXPECT_FALSE(shell_satisfies("2"));
  EXPECT_FALSE(shell_satisfies("1.2.2"));
}

// Ids "<from>-x" up to but not including "<to>-x", oldest first; ids(0, 5) gives "0-x" through
// "4-x".
std::vector<std::string> ids(int from, int to) {
  std::vector<std::string> v;
  for (int i = from; i < to; ++i) v.push_back(std::to_string(i) + "-x");
  return v;
}

// With 20 or more ids, mark_bad drops exactly one from the front before adding, and an id already
// present is not added again. Traced: 20 plus "new" loses "0-x" and stays 20, and 25 plus "new"
// stays 25. 21 holding "4-x" loses "0-x" and ends as ids(1, 21), while 5 holding "3-x" is
// unchanged.
TEST(MarkBad, KeepsTwentyAndAddsOnce) {
  auto bad = ids(0, 20);
  mark_bad(bad, "new");
  EXPECT_EQ(bad.size(), 20u);
  EXPECT_EQ(bad.front(), "1-x");
  EXPECT_EQ(bad.back(), "new");

  auto present = ids(0, 5);
  mark_bad(present, "3-x");
  EXPECT_EQ(present, ids(0, 5));

  auto longer = ids(0, 25);  // as read from a hand-edited file
  mark_bad(longer, "new");
  EXPECT_EQ(longer.size(), 25u);
  EXPECT_EQ(longer.front(), "1-x");

  auto present21 = ids(0, 21);
  mark_bad(present21, "4-x");
  EXPECT_EQ(present21, ids(1, 21));
}

// The suffix runs from the last dot of the final name, after '/' or '\\', and is lower-cased. It
// is empty when the name has no dot, starts with its only dot, is "..", or has anything but ASCII
// letters and digits after the dot ("c-d", "tχt"). A bare trailing dot gives ".", and "..x" gives
// ".x" because its last dot is not its first character.
TEST(BundleFileSuffix, Examples) {
  const std::pair<const char*, const char*> cases[] = {
      {"assets/app.JS", ".js"},
      {"fonts/a.woff2", ".woff2"},
      {"data/x.tar.gz", ".gz"},
      {"README", ""},
      {"a/.hidden", ""},
      {"a/b.c-d", ""},
      {"a/b.", "."},
      {"a\\b.PNG", ".png"},
      {"x.y/..", ""},
      {"a.b/c", ""},
      {"..x", ".x"},
      {"a/é.txt", ".txt"},
      {"a/b.tχt", ""},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(bundle_file_suffix(path), want) << path;
}

// bundle_dir maps an id to "<dir>/b/<id>". It answers empty for an id that is empty, "." or "..",
// or that holds '/', '\\', ':' or a NUL byte, as the loop checks.
TEST(BundleDir, RefusesNamesThatAreNotOneDirectory) {
  fs::path dir = "/data/web";
  EXPECT_EQ(bundle_dir(dir, "42-abc").value(), dir / "b" / "42-abc");
  // The NUL case is built with an explicit length, since a literal passed as const char* would end
  // at the NUL and test "a" instead.
  for (const std::string& id :
       std::vector<std::string>{"", ".", "..", "a/b", "../x", "a\\b", "c:x", std::string("a\0b", 3)})
    EXPECT_FALSE(bundle_dir(dir, id)) << id;
}

// The "/version.json" asset must be one whole JSON object whose "builtAt" is an integer from 0 to
// 2^64-1. A negative, fractional, exponent or string value gives 0, and so do another shape,
// trailing text and empty text.
TEST(EmbeddedBuiltAt, ReadsOnlyNonNegativeIntegers) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {R"({"builtAt":50})", 50},
      {R"( {"builtAt":18446744073709551615} )", 18446744073709551615u},
      {R"({"builtAt":-1})", 0},
      {R"({"builtAt":1.5})", 0},
      {R"({"builtAt":1e3})", 0},
      {R"({"builtAt":"50"})", 0},
      {R"({})", 0},
      {R"([50])", 0},
      {R"({"builtAt":50} x)", 0},
      {"", 0},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(embedded_built_at(MemAssets(std::map<std::string, std::string>{{"/version.json", text}})), want) << text;
  // MemAssets with no files: the missing asset reads as 0, the same as a bad one.
  EXPECT_EQ(embedded_built_at(MemAssets()), 0u);
}

// The result is the largest of the embedded build and the numbers leading the current and trial
// ids; previous is ignored even when larger. "nonumber-abc" adds nothing, so 50 wins, then
// "99-abc" wins, and "+120" reads 120. Each step goes through write_state and read_state, so the
// ids survive the file round trip.
TEST(ActiveVersion, TakesLargestOfEmbeddedCurrentAndTrial) {
  TempDir tmp;
  auto embedded = test_support::embedded_set(50);
  State s;
  s.current = "nonumber-abc";
  write_state(tmp.path(), s);
  EXPECT_EQ(active_version(*read_state(tmp.path()), *embedded), 50u);
  s.trial = "99-abc";
  s.previous = "500-old";  // never considered
  write_state(tmp.path(), s);
  EXPECT_EQ(active_version(*read_state(tmp.path()), *embedded), 99u);
  s.current = "+120";
  write_state(tmp.path(), s);
  EXPECT_EQ(active_version(*read_state(tmp.path()), *embedded), 120u);
}

// verify_bundle checks the manifest and that each listed file exists as a regular file.
// bundle_usable also requires a plain folder id, a build newer than the embedded one (51 passes,
// 50 does not) and a min_shell the running shell meets.
TEST(BundleUsable, TestsManifestAgeShellAndFiles) {
  TempDir tmp;
  const fs::path& dir = tmp.path();
  auto embedded = test_support::embedded_set(50);

  std::string good = make_bundle(dir, {.built_at = 51, .files = {{"index.html", "i"}, {"a/b.js", "b"}}});
  EXPECT_TRUE(verify_bundle(dir, good));
  EXPECT_TRUE(bundle_usable(dir, *embedded, good));

  std::string same_age = make_bundle(dir, {.built_at = 50});
  EXPECT_TRUE(verify_bundle(dir, same_age));
  EXPECT_FALSE(bundle_usable(dir, *embedded, same_age));

  std::string newer_shell = make_bundle(dir, {.built_at = 60, .min_shell = "1.3.0"});
  EXPECT_FALSE(bundle_usable(dir, *embedded, newer_shell));

  std::string incomplete = make_bundle(dir, {.built_at = 61, .write_files = false});
  EXPECT_FALSE(verify_bundle(dir, incomplete));
  EXPECT_FALSE(bundle_usable(dir, *embedded, incomplete));

  // A directory where a file should be does not count.
  std::string dir_in_place = make_bundle(dir, {.built_at = 62, .write_files = false});
  // index.html becomes a folder here, so the listed name exists but not as a file.
  fs::create_directories(dir / "b" / dir_in_place / "index.html");
  EXPECT_FALSE(verify_bundle(dir, dir_in_place));

  std::string damaged = make_bundle(dir, {.built_at = 63});
  // A truncated manifest fails to parse, which makes read_bundle_manifest answer empty and the
  // bundle unusable.
  put_file(dir / "b" / damaged / ".orvo-manifest.json", "{\"v\":1");
  EXPECT_FALSE(read_bundle_manifest(dir, damaged));
  EXPECT_FALSE(bundle_usable(dir, *embedded, damaged));

  // Ids that are not one plain folder name are refused even when, like "../b/" + good, they would
  // lead to a usable bundle; an id with no folder is refused too.
  EXPECT_FALSE(bundle_usable(dir, *embedded, ".."));
  EXPECT_FALSE(bundle_usable(dir, *embedded, "../b/" + good));
  EXPECT_FALSE(bundle_usable(dir, *embedded, "absent-1"));
}

// Each folder under "b" that the State does not name as current, previous or trial is deleted, bad
// ones included. Plain files stay, and the symlink itself is removed. The loop tries both answers
// of the callback: the "5-new.part" folder survives only when the callback returns true.
TEST(PruneBundles, DeletesUnnamedDirectoriesOnly) {
  for (bool checking_set : {false, true}) {
    TempDir tmp;
    const fs::path& dir = tmp.path();
    const fs::path b = dir / "b";
    for (const char* d : {"1-cur", "2-prev", "3-trial", "4-other", "5-new.part", "0-bad"})
      put_file(b / d / "index.html", "x");
    put_file(b / "plain.txt", "keep me");
    put_file(dir / "outside" / "precious", "x");
    // A link to a folder outside the store, whose removal must leave "precious" in place.
    fs::create_directory_symlink(dir / "outside", b / "link");

    State s;
    s.current = "1-cur";
    s.previous = "2-prev";
    s.trial = "3-trial";
    s.bad = {"0-bad"};
    prune_bundles(dir, s, [&] { return checking_set; });

    EXPECT_TRUE(fs::exists(b / "1-cur"));
    EXPECT_TRUE(fs::exists(b / "2-prev"));
    EXPECT_TRUE(fs::exists(b / "3-trial"));
    EXPECT_FALSE(fs::exists(b / "4-other"));
    EXPECT_FALSE(fs::exists(b / "0-bad"));
    EXPECT_EQ(fs::exists(b / "5-new.part"), checking_set);
    EXPECT_TRUE(fs::exists(b / "plain.txt"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(b / "link")));
    EXPECT_TRUE(fs::exists(dir / "outside" / "precious"));  // a link's target is never entered
  }
}

// A store folder that does not exist is no error, and prune_bundles returns without throwing.
TEST(PruneBundles, MissingStoreIsNoError) {
  TempDir tmp;
  prune_bundles(tmp.path() / "nowhere", State{}, [] { return false; });
  SUCCEED();
}

}  // namespace
}  // namespace orvo
