// The bundle road against interleavings, leftovers and hostile files. The races are made
// deterministic by running a change of `State` here and letting the program's own
// functions run up to it: a confirmation or rollback that has already swapped
// `trial_running` and waits for its own change, a staging that waits for its last step.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "base/crypto.h"
#include "framework/runtime.h"
#include "platform/files.h"
#include "webota/bundle_assets.h"
#include "webota/bundle_service.h"
#include "webota/manifest.h"
#include "webota/staging.h"
#include "webota/state.h"
#include "webota/store.h"
#include "webota/trial.h"
#include "webota/web_ota.h"
#include "webota_fixture.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using test_support::BundleSpec;
using test_support::make_bundle;
using test_support::put_file;
using test_support::slurp;
using test_support::state_of;
using test_support::TempDir;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kEmbeddedBuild = 50;

// Waits (bounded) until `done` holds.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A web data directory with C current, P previous and T staged, and a fourth bundle N
// left as "b/N.part", as a staging has it just before its last step.
class RaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = tmp.path() / "web";
    c = make_bundle(dir, {.built_at = 100, .commit = "cccccccccccc"});
    p = make_bundle(dir, {.built_at = 90, .commit = "pppppppppppp"});
    write_state(dir, state_of(c, p, std::nullopt, false));
    ota = open_web_ota(dir, test_support::embedded_set(kEmbeddedBuild)).ota;
    // Staged while the program runs: T, and N up to its last step.
    t = make_bundle(dir, {.built_at = 200, .commit = "tttttttttttt"});
    n = make_bundle(dir, {.built_at = 300, .commit = "nnnnnnnnnnnn"});
    fs::rename(dir / "b" / n, dir / "b" / (n + ".part"));
    State s = *read_state(dir);
    s.trial = t;
    write_state(dir, s);
    ota->checking = true;  // the check that staged N is still running
  }

  // Runs `act` on a thread of its own from inside a change of `State`; once
  // `trial_running` is clear (`act` swapped it and now waits for its change), runs
  // staging's last step for N in this change, then lets `act` go on.
  template <typename F>
  auto interleave_staging(F act) {
    std::future<std::invoke_result_t<F>> acting;
    ota->change_state([&](State& s) {
      acting = std::async(std::launch::async, act);
      EXPECT_TRUE(eventually([&] { return !ota->trial_running.load(); }));
      auto committed = commit_staged(*ota, n, s);
      EXPECT_TRUE(committed) << committed.error();
      return StateWrite::write_and_prune;
    });
    return acting.get();
  }

  TempDir tmp;
  fs::path dir;
  std::string c, p, t, n;
  std::shared_ptr<WebOta> ota;
};

TEST_F(RaceTest, AStagingBetweenReadysFlagAndItsWriteCannotReplaceTheConfirmedTrial) {
  ASSERT_EQ(launch_trial(*ota), 1u);
  std::string answer = interleave_staging([&] { return confirm_trial(ota.get(), 1); });

  EXPECT_EQ(answer, t);
  State s = *read_state(dir);
  EXPECT_EQ(s.current, t);
  EXPECT_EQ(s.previous, c);
  EXPECT_EQ(s.trial, std::nullopt);
  EXPECT_TRUE(fs::is_directory(dir / "b" / t)) << "the served trial's folder was pruned";
}

TEST_F(RaceTest, AStagingDuringARollbackLeavesTheNewBundleOutOfBad) {
  ASSERT_EQ(launch_trial(*ota), 1u);
  EXPECT_TRUE(interleave_staging([&] { return roll_back_trial(*ota); }));

  State s = *read_state(dir);
  EXPECT_EQ(s.bad, std::vector<std::string>{t});
  EXPECT_EQ(s.last_bad_reason, no_start_reason(t));
  EXPECT_EQ(s.trial, std::nullopt);
}

TEST_F(RaceTest, AStagingBetweenApplysWriteAndItsFlagKeepsTheLaunchedTrial) {
  // "web_apply" has written `trial_launched` and has not set `trial_running` yet.
  write_state(dir, state_of(c, p, t, true));
  ota->change_state([&](State& s) {
    EXPECT_TRUE(commit_staged(*ota, n, s));
    return StateWrite::write_and_prune;
  });
  State s = *read_state(dir);
  EXPECT_EQ(s.trial, t);
  EXPECT_TRUE(s.trial_launched);
  EXPECT_TRUE(fs::is_directory(dir / "b" / t));
}

TEST_F(RaceTest, ARollbackMarksBadOnlyALaunchedTrial) {
  // The flag says a trial runs, but `State` holds a staged, never launched bundle.
  ota->trial_running = true;
  write_state(dir, state_of(c, p, n, false));
  EXPECT_TRUE(roll_back_trial(*ota));
  State s = *read_state(dir);
  EXPECT_TRUE(s.bad.empty());
  EXPECT_EQ(s.trial, n);
}

// ---- staging's rename against a prune ----

class StagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = tmp.path() / "web";
    embedded = {{"/index.html", "embedded index"}, {"/version.json", R"({"builtAt":50})"}};
  }
  void open() { ota = open_web_ota(dir, std::make_unique<test_support::MemAssets>(embedded)).ota; }
  // A manifest of files whose bytes the embedded set or nobody holds.
  static Manifest manifest_of(const std::map<std::string, std::string>& files, std::uint64_t built_at = 200) {
    Manifest m;
    m.v = 1;
    m.commit = "0123456789abcdef";
    m.builtAt = built_at;
    m.minShell = "1.0.0";
    for (const auto& [path, content] : files) m.files[path] = FileEntry{fw::sha256_hex(content), content.size()};
    return m;
  }
  std::future<tl::expected<std::string, std::string>> stage(const Manifest& m,
                                                            std::string base = "http://127.0.0.1:9") {
    auto client = update_client();
    EXPECT_TRUE(client);
    // "state.json" as the update check reads it before its staging.
    return asio::co_spawn(fw::runtime().workers(),
                          stage_bundle(*ota, **client, base, m, version_id(m), read_state(dir).value()),
                          asio::use_future);
  }
  std::vector<std::string> parts() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / "b", ec))
      if (e.path().extension() == ".part") out.push_back(e.path().filename().string());
    return out;
  }

  TempDir tmp;
  fs::path dir;
  std::map<std::string, std::string> embedded;
  std::shared_ptr<WebOta> ota;
};

TEST_F(StagingTest, APruneWhileStagingWaitsForTheLockCannotDeleteTheNewBundle) {
  open();
  ota->checking = true;
  const Manifest m = manifest_of({{"index.html", "embedded index"}});
  const std::string id = version_id(m);
  std::future<tl::expected<std::string, std::string>> staging;
  // What a "web_ready" promotion does: a change that prunes.
  ota->change_state([&](State&) {
    staging = stage(m);
    // Staging is at its last step once its manifest is written; a bundle folder that shows
    // up during this change was renamed outside a change.
    EXPECT_TRUE(eventually(
        [&] { return fs::exists(dir / "b" / (id + ".part") / ".orvo-manifest.json") || fs::exists(dir / "b" / id); }));
    eventually([&] { return fs::exists(dir / "b" / id); }, std::chrono::milliseconds(300));
    return StateWrite::write_and_prune;
  });
  auto r = staging.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "staged " + id + " (0 new files)");
  EXPECT_TRUE(fs::is_directory(dir / "b" / id));
  ota->checking = false;
  EXPECT_EQ(launch_trial(*ota), 1u);
}

TEST_F(StagingTest, AFailedStagingLeavesNoPartFolder) {
  open();
  ota->checking = true;
  const struct {
    const char* name;
    std::map<std::string, std::string> files;
  } cases[] = {
      {"bad path", {{"index.html", "embedded index"}, {"a//b", "x"}}},
      {"download fails", {{"index.html", "embedded index"}, {"new.js", "nobody has this"}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = stage(manifest_of(k.files)).get();
    EXPECT_FALSE(r);
    EXPECT_EQ(parts(), std::vector<std::string>{});
  }
}

TEST_F(StagingTest, LeftoverPartFoldersGoAtStart) {
  std::string cur = make_bundle(dir, {.built_at = 100, .commit = "cccccccccccc"});
  write_state(dir, state_of(cur, std::nullopt, std::nullopt, false));
  for (const char* name : {"1-a.part", "2-b.part", "3-c.part"}) fs::create_directories(dir / "b" / name / "x");
  open();
  EXPECT_EQ(parts(), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_directory(dir / "b" / cur));
  EXPECT_EQ(ota->active.read(), cur);
}

// ---- links out of a bundle folder ----

class LinkTest : public StagingTest {
 protected:
  void SetUp() override {
    StagingTest::SetUp();
    outside = tmp.path() / "outside";
    put_file(outside / "secret.txt", "secret");
    put_file(outside / "folder" / "x.txt", "outside folder");
  }
  // Bundle C as current, with its manifest listing `files` (path to content) by real hashes.
  std::string current_with(const std::map<std::string, std::string>& files) {
    Manifest m = manifest_of(files, 100);
    m.commit = "cccccccccccc";
    const std::string id = version_id(m);
    fs::create_directories(dir / "b" / id);
    put_file(dir / "b" / id / ".orvo-manifest.json", manifest_json(m));
    write_state(dir, state_of(id, std::nullopt, std::nullopt, false));
    return id;
  }
  fs::path outside;
};

TEST_F(LinkTest, ServingNeverFollowsALinkOutOfTheBundle) {
  const std::string cur = current_with({{"index.html", "bundle index"}});
  const fs::path root = dir / "b" / cur;
  put_file(root / "index.html", "bundle index");
  fs::create_symlink(outside / "secret.txt", root / "leak.txt");
  fs::create_directory_symlink(outside / "folder", root / "linked");
  fs::create_symlink(root / "index.html", root / "alias.html");  // a link even inside
  open();
  ASSERT_EQ(ota->active.read(), cur);
  BundleAssets assets(ota);
  EXPECT_EQ(test_support::text_of(*assets.get("/index.html")), "bundle index");
  for (const char* key : {"/leak.txt", "/linked/x.txt", "/alias.html"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(assets.get(key), std::nullopt);
  }
}

TEST_F(LinkTest, ABundleWhoseFileIsALinkIsNotComplete) {
  const std::string cur = current_with({{"index.html", "secret"}, {"sub/x.txt", "outside folder"}});
  const fs::path root = dir / "b" / cur;
  fs::create_symlink(outside / "secret.txt", root / "index.html");
  fs::create_directory_symlink(outside / "folder", root / "sub");
  EXPECT_FALSE(verify_bundle(dir, cur));
  fs::remove(root / "index.html");
  put_file(root / "index.html", "secret");
  EXPECT_FALSE(verify_bundle(dir, cur)) << "sub/ is a link";
  fs::remove(root / "sub");
  put_file(root / "sub" / "x.txt", "outside folder");
  EXPECT_TRUE(verify_bundle(dir, cur));
}

TEST_F(LinkTest, AStagedTreeCountsOnlyFilesReachedWithoutALink) {
  const fs::path root = dir / "b" / "1-a.part";
  put_file(root / "index.html", "index");
  put_file(root / "sub" / "x.txt", "x");
  fs::create_symlink(outside / "secret.txt", root / "leak.txt");
  fs::create_directory_symlink(outside / "folder", root / "linked");
  fs::create_symlink(root / "index.html", root / "sub" / "alias.html");
  EXPECT_EQ(platform::regular_files_below(root), (std::set<std::string>{"index.html", "sub/x.txt"}));
}

TEST_F(LinkTest, StagingNeverReusesAFileThroughALink) {
  const std::string cur = current_with({{"index.html", "secret"}});
  fs::create_symlink(outside / "secret.txt", dir / "b" / cur / "index.html");
  open();
  ota->checking = true;
  // Neither the embedded set nor the closed port has these bytes: only the link would.
  auto r = stage(manifest_of({{"index.html", "secret"}}, 200)).get();
  EXPECT_FALSE(r) << "staged through a link: " << *r;
}

// ---- deeply nested files ----

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(DeepJson, ATooDeepStateReadsAsDamaged) {
  const std::string head = R"({"current":"a","extra":)";
  EXPECT_EQ(parse_state(head + nested(30) + "}").current, "a");
  EXPECT_EQ(parse_state(head + nested(2000) + "}"), State{});
  EXPECT_EQ(parse_state(nested(200000)), State{});
}

TEST(DeepJson, ATooDeepManifestIsUnusable) {
  const std::string head = R"({"v":1,"commit":"c","builtAt":1,"minShell":"1.0.0","files":{},"extra":)";
  EXPECT_TRUE(read_manifest(head + nested(30) + "}"));
  auto deep = read_manifest(head + nested(2000) + "}");
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().find("deep"), std::string::npos) << deep.error();
}

}  // namespace
}  // namespace orvo
