/*
 * Checks how start-up chooses the bundle to serve, how the served-root list changes, and how
 * BundleAssets answers keys. Each StartupPick case stages bundle folders and a "state.json" in a
 * fresh temporary directory, runs start(), then checks the pick, the trial flag, the journaled
 * launch line, the rewritten state and which folders survive. The BundleAssetsTest fixture puts an
 * in-memory embedded set under a WebOta whose directory holds two bundles and decoy secret files.
 * Every lookup made through its get helper also checks that open() serves the same bytes.
 * ORVO_ASSET_LOG is cleared around each fixture test so that only the test that sets it journals
 * assets.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>

#include "webota/bundle_assets.h"
#include "webota/journal.h"
#include "webota/store.h"
#include "webota/web_ota.h"
#include "webota_fixture.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::BundleSpec;
using test_support::make_bundle;
using test_support::slurp;
using test_support::state_of;
using test_support::TempDir;

// Build time given to the embedded set. The stale bundle is built at this same value, and the
// fallback case below shows that such a bundle is not picked over the embedded set.
constexpr std::uint64_t kEmbeddedBuild = 50;

// Runs the start-up pick on `dir` and journals "launch" as start-up does.
Launch start(const fs::path& dir) {
  Launch l = open_web_ota(dir, test_support::embedded_set(kEmbeddedBuild));
  // The launch line becomes the last line of "log.jsonl", which expect_launch_line reads back.
  log_event_at(*l.ota, "launch", launch_detail(l));
  return l;
}

json last_log_line(const fs::path& dir) {
  std::string text = slurp(dir / "log.jsonl");
  auto lines = split_log_lines(text);
  // A log with no lines gives a null json instead of a parse, so the checks that follow fail on
  // missing fields rather than throwing.
  return lines.empty() ? json() : json::parse(lines.back());
}

// No id means the embedded set, so no roots are served. Otherwise exactly one root, "b/<id>", is
// expected, because a start serves only its pick.
void expect_served(const Launch& l, const std::optional<std::string>& id) {
  EXPECT_EQ(l.pick, id);
  EXPECT_EQ(l.ota->active.read(), id);
  std::vector<fs::path> roots;
  if (id) roots.push_back(l.ota->dir / "b" / *id);
  EXPECT_EQ(l.ota->served_roots.read(), roots);
}

void expect_launch_line(const fs::path& dir, const std::optional<std::string>& pick, bool trial) {
  json line = last_log_line(dir);
  EXPECT_EQ(line["ev"], "launch");
  EXPECT_EQ(line["active"], pick ? json(*pick) : json(nullptr));
  EXPECT_EQ(line["gen"], 0);
  // For a fresh start the generation is 0, and the detail holds the pick, the shell version and
  // the trial flag.
  EXPECT_EQ(line["d"], (json{{"pick", pick ? json(*pick) : json(nullptr)}, {"shell", "1.2.1"}, {"trial", trial}}));
}

// One start-up: the bundles staged in "b" and what "state.json" holds, then the bundle picked
// and served, whether it runs as a trial, what "state.json" holds after and which bundle
// folders are left.
struct PickCase {
  const char* what = "";
  std::vector<BundleSpec> bundles = {};
  std::optional<std::string> stored = {};  // the text of "state.json"; none: nothing stored
  bool stored_is_folder = false;           // a folder named "state.json" is in the way
  std::optional<std::string> pick = {};    // none: the embedded set
  bool trial = false;
  std::optional<State> after = {};  // none: not looked at
  // Names of the bundle folders under "b" that remain after the start. An empty set means every
  // folder was removed.
  std::set<std::string> left = {};
};

TEST(StartupPick, StoredStateToPickAndStateAfter) {
  // The bundles by their version ids.
  const std::string cur = "60-current00", prev = "55-previous0", trial = "70-trial0000", stale = "50-stale0000";
  const BundleSpec current_bundle{.built_at = 60, .commit = "current00"};
  const BundleSpec needs_newer_shell{.built_at = 60, .commit = "current00", .min_shell = "9.0.0"};
  const BundleSpec previous_bundle{.built_at = 55, .commit = "previous0"};
  const BundleSpec trial_bundle{.built_at = 70, .commit = "trial0000"};
  const BundleSpec incomplete_trial{.built_at = 70, .commit = "trial0000", .write_files = false};
  const BundleSpec as_old_as_embedded{.built_at = kEmbeddedBuild, .commit = "stale0000"};
  const std::string never_started = ": quit or crashed before it said it started";
  // Current bundle plus a bad id that names no staged folder. It is stored in canonical form and
  // in a re-dumped form to test whether the start rewrites it.
  const State listed_bad = state_of(cur, std::nullopt, std::nullopt, false, {"1700000000000-0123abcde"});
  // Stores the exact text state_json gives, so a start that changes nothing must leave the file
  // untouched.
  const auto stored = [](const State& s) { return std::optional<std::string>(state_json(s)); };
  // A damaged text reads as the default State, which names no bundle. The staged current bundle is
  // therefore not picked: the embedded set is served, the default state is written, and the folder
  // is removed because `left` stays empty.
  const auto damaged = [&](const char* text) {
    return PickCase{.what = text, .bundles = {current_bundle}, .stored = text, .after = State{}};
  };

  // Example: a stored trial with trial_launched true never reported that it started. The start
  // adds it to `bad` with the reason "<id>: quit or crashed…", serves the current bundle and
  // removes the trial folder.
  const PickCase cases[] = {
      {.what = "nothing stored: the embedded set, and the default state written", .after = State{}},
      {.what = "a launched trial is marked bad and the current bundle served",
       .bundles = {current_bundle, trial_bundle},
       .stored = stored(state_of(cur, std::nullopt, trial, true)),
       .pick = cur,
       .after = state_of(cur, std::nullopt, std::nullopt, false, {trial}, trial + never_started),
       .left = {cur}},
      {.what = "a launched trial with nothing usable left falls back to the embedded set",
       .bundles = {as_old_as_embedded, trial_bundle},
       .stored = stored(state_of(stale, "missing-1", trial, true)),
       .after = state_of(std::nullopt, std::nullopt, std::nullopt, false, {trial}, trial + never_started)},
      {.what = "a usable trial is launched",
       .bundles = {current_bundle, trial_bundle},
       .stored = stored(state_of(cur, std::nullopt, trial)),
       .pick = trial,
       .trial = true,
       .after = state_of(cur, std::nullopt, trial, true),
       .left = {cur, trial}},
      {.what = "an incomplete trial is dropped without blame",
       .bundles = {current_bundle, incomplete_trial},
       .stored = stored(state_of(cur, std::nullopt, trial)),
       .pick = cur,
       .after = state_of(cur),
       .left = {cur}},
      {.what = "the previous bundle when the current one needs a newer shell, which stays current",
       .bundles = {needs_newer_shell, previous_bundle},
       .stored = stored(state_of(cur, prev)),
       .pick = prev,
       .after = state_of(cur, prev),
       .left = {cur, prev}},
      {.what = "the current bundle even when it is listed bad",
       .bundles = {current_bundle, previous_bundle},
       .stored = stored(state_of(cur, prev, std::nullopt, false, {cur})),
       .pick = cur,
       .after = state_of(cur, prev, std::nullopt, false, {cur}),
       .left = {cur, prev}},
      {.what = "a state that needs no change",
       .bundles = {current_bundle},
       .stored = stored(listed_bad),
       .pick = cur,
       .after = listed_bad,
       .left = {cur}},
      {.what = "the same state in another form",
       .bundles = {current_bundle},
       .stored = json::parse(state_json(listed_bad)).dump(),
       .pick = cur,
       .after = listed_bad,
       .left = {cur}},
      // Damaged: start-up goes on with the default state.
      damaged(""),
      damaged("{\"current\":\"60-cur"),
      damaged("\xff\xfe garbage \x01"),
      damaged(R"({"current":60})"),
      damaged(R"({"trial_launched":"yes"})"),
      damaged(R"([1,2,3])"),
      {.what = "a folder in the way of the state file is ignored", .stored_is_folder = true},
  };
  // Compares inodes to detect a rewrite, since write_state replaces "state.json" by renaming a
  // temporary file, which gives the file a new inode.
  const auto inode = [](const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st.st_ino;
  };
  for (const PickCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    // The data directory sits at "<identifier>/web", the layout web_data_dir gives in the start
    // test.
    const fs::path dir = tmp.path() / "id" / "web";
    for (const BundleSpec& bundle : c.bundles) make_bundle(dir, bundle);
    if (c.stored) test_support::put_file(dir / "state.json", *c.stored);
    // This case stores no text, so `before` stays 0 and neither the state nor the inode is
    // compared.
    if (c.stored_is_folder) fs::create_directories(dir / "state.json");
    const auto before = c.stored ? inode(dir / "state.json") : 0;

    Launch l = start(dir);
    expect_served(l, c.pick);
    EXPECT_EQ(l.ota->trial_running.load(), c.trial);
    expect_launch_line(dir, c.pick, c.trial);
    if (c.after) {
      EXPECT_EQ(slurp(dir / "state.json"), state_json(*c.after));
    }
    EXPECT_EQ(test_support::bundle_folders(dir), c.left);
    // A start that changes nothing leaves "state.json" as it is (no write, no sync before the
    // first frame); one that holds the same State in another form is written anew.
    if (c.stored && c.after) {
      // The inode is unchanged exactly when the stored text already equals the canonical form. For
      // example, the re-dumped listed_bad text differs from state_json and so must be written
      // anew.
      EXPECT_EQ(inode(dir / "state.json") == before, *c.stored == state_json(*c.after));
    }
  }
}

// set_served_bundle

struct RootsCase {
  // Label printed when a case fails.
  const char* name;
  // Roots already served before the call under test, listed first to last.
  std::vector<std::string> before;
  std::optional<std::string> id;
  bool keep_old;
  std::vector<std::string> after;
};

// Each case builds `before`, makes one more set_served_bundle call, and compares the root paths
// and the active id.
TEST(SetServedBundle, RootLists) {
  const RootsCase cases[] = {
      {"new first, at most three", {"1-a", "2-b", "3-c"}, "4-d", true, {"4-d", "1-a", "2-b"}},
      {"same bundle again", {"1-a", "2-b"}, "1-a", true, {"1-a", "2-b"}},
      {"same bundle further back", {"1-a", "2-b"}, "2-b", true, {"2-b", "1-a"}},
      {"without keep_old", {"1-a", "2-b"}, "3-c", false, {"3-c"}},
      {"embedded without keep_old", {"1-a", "2-b"}, std::nullopt, false, {}},
      {"embedded with keep_old", {"1-a", "2-b"}, std::nullopt, true, {"1-a", "2-b"}},
      {"id that names no bundle", {"1-a"}, "..", true, {"1-a"}},
  };
  for (const auto& c : cases) {
    WebOta ota("/data/web", test_support::embedded_set(1));
    // Each id is pushed in reverse with keep_old, because a new root goes first. For example, 3-c,
    // then 2-b, then 1-a gives [1-a, 2-b, 3-c]; adding 4-d then gives [4-d, 1-a, 2-b], capped at
    // three.
    for (auto it = c.before.rbegin(); it != c.before.rend(); ++it) set_served_bundle(ota, *it, true);
    set_served_bundle(ota, c.id, c.keep_old);
    std::vector<fs::path> want;
    for (const auto& id : c.after) want.push_back(fs::path("/data/web") / "b" / id);
    EXPECT_EQ(ota.served_roots.read(), want) << c.name;
    // `active` takes the id exactly as given in every case. With "..", no root is added; with no
    // id and keep_old, the old roots stay while `active` becomes empty.
    EXPECT_EQ(ota.active.read(), c.id) << c.name;
  }
}

// BundleAssets

class BundleAssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Asset journaling is off unless a test turns it on, so log.jsonl is not written by the other
    // tests.
    unsetenv("ORVO_ASSET_LOG");
    dir_ = tmp_.path() / "web";
    // The embedded set also holds traversal-looking keys, to show which refused keys fall through
    // to it unchanged.
    auto embedded = std::make_unique<test_support::MemAssets>(
        std::map<std::string, std::string>{{"/", "embedded root"},
                                           {"/index.html", "embedded index"},
                                           {"/only-embedded.js", "embedded js"},
                                           {"/../secret.txt", "embedded says no"},
                                           {"/a\\..\\..\\secret.txt", "embedded says no"}});
    ota_ = std::make_shared<WebOta>(dir_, std::move(embedded));
    assets_ = std::make_unique<BundleAssets>(ota_);
    test_support::put_file(dir_ / "b" / "1-a" / "index.html", "A index");
    // The manifest and the ".orvo-x" file are in the bundle but must never be served.
    test_support::put_file(dir_ / "b" / "1-a" / ".orvo-manifest.json", "{}");
    test_support::put_file(dir_ / "b" / "1-a" / "sub" / ".orvo-x", "hidden");
    test_support::put_file(dir_ / "b" / "1-a" / "sub" / "page.html", "A page");
    test_support::put_file(dir_ / "b" / "2-b" / "index.html", "B index");
    test_support::put_file(dir_ / "b" / "2-b" / "b-only.js", "B js");
    // Secrets sit in the data directory, in "b" and above the data directory, so any escape from a
    // bundle root would find one.
    test_support::put_file(dir_ / "secret.txt", "SECRET");
    test_support::put_file(dir_ / "b" / "secret.txt", "SECRET");
    test_support::put_file(tmp_.path() / "secret.txt", "SECRET");
  }
  void TearDown() override { unsetenv("ORVO_ASSET_LOG"); }

  // What get() answers; open(), the serving path, must answer the same bytes.
  std::optional<std::string> get(std::string_view key) {
    auto b = assets_->get(key);
    // A missing asset gives nullopt from both get() and open(), so the two compare equal.
    std::optional<std::string> got = b ? std::optional<std::string>(test_support::text_of(*b)) : std::nullopt;
    std::optional<std::string> served;
    if (auto reader = assets_->open(key)) {
      auto block = fw::read_whole(*reader);
      // A failed whole read becomes "<unreadable>", which cannot equal any expected text, so the
      // comparison below fails.
      served = block ? std::string(reinterpret_cast<const char*>(block->data.get()), block->size) : "<unreadable>";
    }
    EXPECT_EQ(served, got) << key;
    return got;
  }

  TempDir tmp_;
  fs::path dir_;
  std::shared_ptr<WebOta> ota_;
  std::unique_ptr<BundleAssets> assets_;
};

TEST_F(BundleAssetsTest, KeysWithBundlesServed) {
  set_served_bundle(*ota_, "2-b", false);
  // Roots are searched in order, so keys present in both bundles come from 1-a, and keys present
  // only in 2-b come from 2-b.
  set_served_bundle(*ota_, "1-a", true);  // roots: A, B
  using Want = std::optional<std::string>;
  // While bundles are served, the embedded set answers only refused keys, looked up as given. So
  // "/" and "/../secret.txt" come from it, "/only-embedded.js" gets nothing, and "//../secret.txt"
  // is refused but is a key the embedded set lacks.
  const std::pair<std::string, Want> cases[] = {
      {"/index.html", "A index"},
      {"index.html", "A index"},
      {"///index.html", "A index"},
      {"/b-only.js", "B js"},
      {"/sub/page.html", "A page"},
      {"/only-embedded.js", std::nullopt},  // not taken from the embedded set
      {"/sub", std::nullopt},               // a directory
      {"/missing", std::nullopt},
      {"/", "embedded root"},
      {"/.orvo-manifest.json", std::nullopt},  // refused; the embedded set lacks it
      {"/sub/.orvo-x", std::nullopt},
      // Attempts to leave the bundle directory: never read from disk.
      {"/../secret.txt", "embedded says no"},
      {"//../secret.txt", std::nullopt},  // refused, answered for the key unchanged
      {"/sub/../../secret.txt", std::nullopt},
      {"/..", std::nullopt},
      {"/sub/..", std::nullopt},
      {"/../../../secret.txt", std::nullopt},
      {"/a\\..\\..\\secret.txt", "embedded says no"},
      {"/..\\secret.txt", std::nullopt},
      {"/C:/secret.txt", std::nullopt},
      {"/c:secret.txt", std::nullopt},
      {std::string("/index.html\0/../../secret.txt", 28), std::nullopt},
      {"/%2e%2e/secret.txt", std::nullopt},  // not decoded here: a plain (missing) name
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(get(key), want) << key;
}

// A bundle file is served in pieces as it is read (WebKit reads 8 KiB at a time): the
// pieces make the file exactly, whatever their size, and a file whose length changes after
// it was opened fails its read instead of being served cut off or grown.
TEST_F(BundleAssetsTest, FilesAreServedInPiecesAtTheLengthTheyHadWhenOpened) {
  // Only bundle 1-a is served, without keep_old.
  set_served_bundle(*ota_, "1-a", false);
  const fs::path file = dir_ / "b" / "1-a" / "big.bin";
  // 300007 is a multiple of none of the piece sizes, so the last piece is always short.
  std::string content(300007, '\0');
  // A byte pattern that changes along the file, so a misplaced or repeated piece shows up as a
  // mismatch.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
  test_support::put_file(file, content);
  for (std::size_t piece : {std::size_t{1}, std::size_t{8192}, std::size_t{100000}}) {
    auto reader = assets_->open("/big.bin");
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->size(), content.size());
    std::string got;
    std::vector<std::uint8_t> buffer(piece);
    // read() gives 0 at the end and nullopt on failure. Either one ends this loop.
    for (std::optional<std::size_t> n; (n = reader->read(buffer)) && *n > 0;)
      got.append(reinterpret_cast<const char*>(buffer.data()), *n);
    EXPECT_EQ(got, content) << piece;
  }
  // One length shrinks the file and one grows it. Both must fail once the file no longer matches
  // its size at open.
  for (std::uintmax_t length : {std::uintmax_t{200000}, std::uintmax_t{400000}}) {
    test_support::put_file(file, content);
    auto reader = assets_->open("/big.bin");
    ASSERT_TRUE(reader);
    fs::resize_file(file, length);  // changed in place, behind the program's back
    EXPECT_FALSE(fw::read_whole(*reader)) << length;
    test_support::put_file(file, content);
    reader = assets_->open("/big.bin");
    std::vector<std::uint8_t> buffer(8192);
    // One piece is read at the opening length before the resize, so the failure must come partway
    // through the file.
    ASSERT_TRUE(reader->read(buffer));
    fs::resize_file(file, length);
    std::optional<std::size_t> n;
    while ((n = reader->read(buffer)) && *n > 0) {
    }
    // The loop must end on a failed read (nullopt), not on a clean end (0).
    EXPECT_FALSE(n) << "in pieces, " << length;
  }
}

TEST(RefusedAssetPath, Rules) {
  // Refused: empty paths, ".." segments, names starting ".orvo" in any segment, backslashes,
  // colons and NUL bytes. Keys reach this function without their leading slash.
  for (const std::string& p : std::vector<std::string>{"", "..", "a/..", "../a", "a/../b", ".orvo-manifest.json",
                                                       "a/.orvox", "a\\b", "c:", std::string("a\0b", 3)})
    EXPECT_TRUE(refused_asset_path(p)) << p;
  // Dots alone are allowed when they do not form a whole ".." segment; so are other hidden names,
  // ".orvo" not at the start of a name, and doubled slashes.
  for (const char* p : {"index.html", "a/b.js", "...", "a/..b", "a/.hidden", "x.orvo", "a//b"})
    EXPECT_FALSE(refused_asset_path(p)) << p;
}

TEST_F(BundleAssetsTest, EmbeddedSetAnswersWithoutBundles) {
  EXPECT_EQ(get("/index.html"), "embedded index");
  EXPECT_EQ(get("/only-embedded.js"), "embedded js");
  EXPECT_EQ(get("/b-only.js"), std::nullopt);
  // Serving the embedded set again without keep_old drops the bundle root, so the embedded set
  // answers once more.
  set_served_bundle(*ota_, "1-a", false);
  set_served_bundle(*ota_, std::nullopt, false);
  EXPECT_EQ(get("/index.html"), "embedded index");
}

TEST_F(BundleAssetsTest, IterAndScriptHashesForwardToEmbedded) {
  set_served_bundle(*ota_, "1-a", false);
  std::vector<std::string> keys;
  assets_->iter([&](std::string_view k, std::span<const std::uint8_t>) { keys.emplace_back(k); });
  // Five is the number of keys in the embedded map. iter lists those even while bundle 1-a is
  // served.
  EXPECT_EQ(keys.size(), 5u);
  EXPECT_EQ(assets_->script_hashes("/index.html"), std::vector<std::string>{"'sha256-/index.html'"});
  // NoAssets answers no key and gives no script hashes.
  NoAssets none;
  EXPECT_FALSE(none.get("/index.html"));
  EXPECT_TRUE(none.script_hashes("/index.html").empty());
}

TEST_F(BundleAssetsTest, AssetLogOnlyWhenExactlyOne) {
  // Only the exact value "1" enables journaling; "true" writes nothing.
  setenv("ORVO_ASSET_LOG", "true", 1);
  get("/index.html");
  EXPECT_FALSE(fs::exists(dir_ / "log.jsonl"));
  setenv("ORVO_ASSET_LOG", "1", 1);
  assets_->get("/index.html");
  // The journaled path has its leading slashes removed: "//../secret.txt" is logged as
  // "../secret.txt".
  assets_->open("//../secret.txt");  // serving journals like get
  std::string text = slurp(dir_ / "log.jsonl");
  auto lines = split_log_lines(text);
  // One line for get() and one for open(), since the direct calls here each journal once.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(json::parse(lines[0])["ev"], "asset");
  EXPECT_EQ(json::parse(lines[0])["d"], (json{{"path", "index.html"}}));
  EXPECT_EQ(json::parse(lines[1])["d"], (json{{"path", "../secret.txt"}}));
}

}  // namespace
}  // namespace orvo
