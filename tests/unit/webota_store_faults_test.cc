// The bundle store under real I/O faults: opens of "state.json" or "state.json.tmp" that
// fail with an errno injected on the real call (a shim linked in ahead of the C library), a
// full disk (a small tmpfs of the test's own), a damaged "state.json" while the program
// runs, and bundle folders that a killed staging left unnamed. What must hold: a change
// that cannot read "state.json" decides nothing, a change whose write fails prunes nothing,
// no prune deletes a bundle that is served, and the start removes what nothing names.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "base/crypto.h"
#include "framework/runtime.h"
#include "small_file_system.h"
#include "webota/bundle_service.h"
#include "webota/manifest.h"
#include "webota/staging.h"
#include "webota/state.h"
#include "webota/store.h"
#include "webota/trial.h"
#include "webota/web_ota.h"
#include "webota_fixture.h"

extern "C" void orvo_open_fault(const char* name, int err);

namespace orvo {
namespace {

namespace fs = std::filesystem;
using test_support::bundle_folders;
using test_support::make_bundle;
using test_support::slurp;
using test_support::state_of;
using test_support::TempDir;

const std::map<std::string, std::string> kEmbedded = {
    {"/index.html", "embedded index"}, {"/version.json", R"({"builtAt":50})"}, {"/app.js", "embedded app"}};

// Opens of files named `name` fail with `err` while the guard lives.
class OpenFault {
 public:
  OpenFault(const char* name, int err) { orvo_open_fault(name, err); }
  ~OpenFault() { orvo_open_fault(nullptr, 0); }
  OpenFault(const OpenFault&) = delete;
  OpenFault& operator=(const OpenFault&) = delete;
};

// What "state.json" in `dir` holds.
State stored(const fs::path& dir) { return parse_state(slurp(dir / "state.json")); }

// A web data directory `dir` with bundles C, P and T, and bundle N to stage: its files are
// all in the embedded set, so staging it fetches nothing.
struct Store {
  explicit Store(fs::path at) : dir(std::move(at)) {
    c = make_bundle(dir, {.built_at = 100, .commit = "cccccccccccc"});
    p = make_bundle(dir, {.built_at = 90, .commit = "pppppppppppp"});
    t = make_bundle(dir, {.built_at = 200, .commit = "tttttttttttt"});
    n.v = 1;
    n.commit = "nnnnnnnnnnnn";
    n.builtAt = 300;
    n.minShell = "1.0.0";
    for (const char* path : {"index.html", "app.js"}) {
      const std::string& content = kEmbedded.at(std::string("/") + path);
      n.files[path] = FileEntry{fw::sha256_hex(content), content.size()};
    }
  }

  void open() { ota = open_web_ota(dir, std::make_unique<test_support::MemAssets>(kEmbedded)).ota; }

  // Records T as the staged trial in the running program, as its staging would.
  void add_trial() {
    make_bundle(dir, {.built_at = 200, .commit = "tttttttttttt"});
    ota->change_state([&](State& state) {
      state.trial = t;
      state.trial_launched = false;
      return StateWrite::write;
    });
  }

  // Stages N as an update check would (its `checking` flag set meanwhile), from `state`
  // as the check read it.
  tl::expected<std::string, std::string> stage(const State& state) {
    auto client = update_client();
    EXPECT_TRUE(client);
    ota->checking = true;
    auto r =
        asio::co_spawn(fw::runtime().workers(),
                       stage_bundle(*ota, **client, "http://127.0.0.1:9", n, version_id(n), state), asio::use_future)
            .get();
    ota->checking = false;
    return r;
  }
  // The same, reading "state.json" first as the check does.
  tl::expected<std::string, std::string> stage() {
    auto state = read_state(dir);
    if (!state) return tl::unexpected(state.error());
    return stage(*state);
  }

  fs::path dir;
  std::string c, p, t;
  Manifest n;
  std::shared_ptr<WebOta> ota;
};

// ---- "state.json" that cannot be read ----

TEST(StateThatCannotBeRead, EndsTheChangeAndNeitherWritesNorPrunes) {
  TempDir tmp;
  struct Case {
    const char* what;
    int err;
  } cases[] = {
      {"start", EIO}, {"staging", EMFILE}, {"apply", EACCES}, {"ready", EIO}, {"rollback", EMFILE},
  };
  int round = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.what) + " with " + std::strerror(k.err));
    Store s(tmp.path() / std::to_string(++round));
    const bool launched = std::string_view(k.what) == "ready" || std::string_view(k.what) == "rollback";
    if (std::string_view(k.what) == "start") {
      write_state(s.dir, state_of(s.c, s.p, s.t, false));
    } else {
      write_state(s.dir, state_of(s.c, s.p));
      s.open();
      s.add_trial();
    }
    if (launched) {
      ASSERT_EQ(launch_trial(*s.ota), 1u);
    }
    const std::string before = slurp(s.dir / "state.json");
    // What the update check read before "state.json" could no longer be read: the change
    // that ends the staging is the one that cannot read it.
    const State read_by_the_check = stored(s.dir);
    {
      OpenFault fault("state.json", k.err);
      const std::string_view what = k.what;
      if (what == "start") {
        s.open();
        EXPECT_EQ(s.ota->active.read(), std::nullopt) << "nothing is known: the embedded set is served";
        EXPECT_FALSE(s.ota->trial_running.load());
      } else if (what == "staging") {
        auto r = s.stage(read_by_the_check);
        ASSERT_FALSE(r) << *r;
        EXPECT_NE(r.error().find("state.json"), std::string::npos) << r.error();
        EXPECT_NE(r.error().find(std::strerror(k.err)), std::string::npos) << r.error();
        EXPECT_EQ(s.ota->active.read(), s.c);
      } else if (what == "apply") {
        EXPECT_EQ(launch_trial(*s.ota), std::nullopt);
        EXPECT_FALSE(s.ota->trial_running.load());
      } else if (what == "ready") {
        EXPECT_EQ(confirm_trial(s.ota.get(), 1), s.t);
      } else {
        EXPECT_TRUE(roll_back_trial(*s.ota));
        EXPECT_EQ(s.ota->active.read(), s.c) << "the fallback comes from the State last read";
      }
    }
    EXPECT_EQ(slurp(s.dir / "state.json"), before);
    EXPECT_FALSE(fs::exists(s.dir / "state.json.tmp"));
    EXPECT_EQ(bundle_folders(s.dir), (std::set<std::string>{s.c, s.p, s.t}));
  }
}

TEST(StateDamagedWhileRunning, NeverCostsTheServedBundle) {
  // Damaged (not JSON) reads as the default State: staging records its bundle in it and the
  // prune that follows spares what the page is served from.
  TempDir tmp;
  Store s(tmp.path() / "web");
  write_state(s.dir, state_of(s.c, s.p));
  s.open();
  ASSERT_EQ(s.ota->active.read(), s.c);
  test_support::put_file(s.dir / "state.json", "{\"current\": \"" + s.c + "\", ");
  auto r = s.stage();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(stored(s.dir), state_of(std::nullopt, std::nullopt, version_id(s.n)));
  EXPECT_TRUE(fs::is_directory(s.dir / "b" / s.c)) << "the served bundle was pruned";
  EXPECT_FALSE(fs::exists(s.dir / "b" / s.p));
}

// ---- writes of "state.json" that fail ----

TEST(StateThatCannotBeWritten, StagingFailsAndLeavesNothingUnrecorded) {
  TempDir tmp;
  Store s(tmp.path() / "web");
  write_state(s.dir, state_of(s.c, s.p));
  s.open();
  const std::string before = slurp(s.dir / "state.json");
  const std::string n = version_id(s.n);
  {
    // Room for the bundle's files, none for the new "state.json".
    OpenFault fault("state.json.tmp", ENOSPC);
    auto r = s.stage();
    ASSERT_FALSE(r) << "reported as staged although nothing records the bundle: " << *r;
    EXPECT_NE(r.error().find("state.json.tmp: " + std::string(std::strerror(ENOSPC))), std::string::npos) << r.error();
  }
  EXPECT_EQ(slurp(s.dir / "state.json"), before);
  EXPECT_EQ(s.ota->state(), stored(s.dir));
  EXPECT_EQ(bundle_folders(s.dir), (std::set<std::string>{s.c, s.p}));
  // With room again the same bundle stages and launches.
  auto r = s.stage();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "staged " + n + " (0 new files)");
  EXPECT_EQ(launch_trial(*s.ota), 1u);
}

TEST(StateThatCannotBeWritten, AFullDiskPrunesNothingThatTheFileStillNames) {
  test_support::SmallFileSystem disk;
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  struct Case {
    const char* what;
  } cases[] = {{"ready"}, {"start"}};
  int round = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Store s(disk.path() / std::to_string(++round));
    std::set<std::string> all = {s.c, s.p, s.t};
    if (std::string_view(k.what) == "ready") {
      // Confirmation promotes T and would drop P.
      write_state(s.dir, state_of(s.c, s.p));
      s.open();
      s.add_trial();
      ASSERT_EQ(launch_trial(*s.ota), 1u);
      disk.fill();
      EXPECT_EQ(confirm_trial(s.ota.get(), 1), s.t);
    } else {
      // The start marks the launched T bad and finds nothing usable: it would clear
      // "current" and prune everything.
      const std::string old = make_bundle(s.dir, {.built_at = 40, .commit = "oooooooooooo"});
      all.insert(old);
      write_state(s.dir, state_of(old, std::nullopt, s.t, true));
      disk.fill();
      s.open();
      EXPECT_EQ(s.ota->active.read(), std::nullopt);
    }
    const State on_disk = stored(s.dir);
    disk.unfill();
    EXPECT_EQ(s.ota->state(), on_disk) << "the State in memory is not what the file holds";
    EXPECT_EQ(bundle_folders(s.dir), all);
    for (const auto* id : {&on_disk.current, &on_disk.previous, &on_disk.trial})
      if (*id) {
        EXPECT_TRUE(fs::is_directory(s.dir / "b" / **id)) << **id << " is named but gone";
      }
  }
}

// ---- a launch that the file does not show ----

TEST(LaunchNotInTheFile, AStagingNeitherReplacesNorPrunesTheTrialThatRuns) {
  test_support::SmallFileSystem disk;
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  for (const char* end : {"confirmed", "rolled back"}) {
    SCOPED_TRACE(end);
    Store s(disk.path() / end);
    write_state(s.dir, state_of(s.c, s.p));
    s.open();
    s.add_trial();
    // "web_apply" on a full disk: its write fails, the trial runs all the same.
    disk.fill();
    ASSERT_EQ(launch_trial(*s.ota), 1u);
    disk.unfill();
    ASSERT_FALSE(stored(s.dir).trial_launched);
    ASSERT_EQ(s.ota->active.read(), s.t);

    // A staging that was under way when the trial was launched ends now.
    auto r = s.stage();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(stored(s.dir).trial, s.t);
    EXPECT_TRUE(fs::is_directory(s.dir / "b" / s.t)) << "the running trial's folder was pruned";

    if (std::string_view(end) == "confirmed") {
      EXPECT_EQ(confirm_trial(s.ota.get(), 1), s.t);
      EXPECT_EQ(stored(s.dir), state_of(s.t, s.c));
    } else {
      EXPECT_TRUE(roll_back_trial(*s.ota));
      const State after = stored(s.dir);
      EXPECT_EQ(after.bad, std::vector<std::string>{s.t});
      EXPECT_EQ(after.trial, std::nullopt);
      EXPECT_EQ(s.ota->active.read(), s.c);
    }
  }
}

// ---- the start and what nothing names ----

TEST(StartUp, RemovesTheBundleFoldersThatStateDoesNotName) {
  TempDir tmp;
  struct Case {
    const char* what;
    bool trial_launched;  // the start marks T bad: it is named no more
  } cases[] = {{"state unchanged", false}, {"trial marked bad", true}};
  int round = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Store s(tmp.path() / std::to_string(++round));
    // X: a whole bundle whose staging was killed before its State was written.
    const std::string x = make_bundle(s.dir, {.built_at = 300, .commit = "xxxxxxxxxxxx"});
    fs::create_directories(s.dir / "b" / "400-y.part" / "assets");
    test_support::put_file(s.dir / "b" / "notes.txt", "a plain file stays");
    const State start = k.trial_launched ? state_of(s.c, s.p, s.t, true) : state_of(s.c, s.p);
    if (!k.trial_launched) fs::remove_all(s.dir / "b" / s.t);
    write_state(s.dir, start);
    const std::string before = slurp(s.dir / "state.json");
    s.open();
    EXPECT_EQ(s.ota->active.read(), s.c);
    EXPECT_EQ(bundle_folders(s.dir), (std::set<std::string>{s.c, s.p}));
    EXPECT_TRUE(fs::exists(s.dir / "b" / "notes.txt"));
    if (k.trial_launched) {
      EXPECT_EQ(stored(s.dir).bad, std::vector<std::string>{s.t});
    } else {
      EXPECT_EQ(slurp(s.dir / "state.json"), before) << "a start that changes nothing writes nothing";
    }
  }
}

}  // namespace
}  // namespace orvo
