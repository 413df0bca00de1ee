// Trial launch, confirmation, status and the rollback watchdog, on real bundle folders in
// a temporary web data directory, with a scripted window and a fake clock.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <functional>

#include "webota/journal.h"
#include "webota/state.h"
#include "webota/store.h"
#include "webota/trial.h"
#include "webota/trial_status.h"
#include "webota/trial_watchdog.h"
#include "webota/web_ota.h"
#include "webota_fixture.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::BundleSpec;
using test_support::make_bundle;
using test_support::slurp;
using test_support::TempDir;

// The embedded set's build. The fixture bundles built at 90, 100 and 200 are all newer and so
// usable, while one built at exactly this value is refused.
constexpr std::uint64_t kEmbeddedBuild = 50;

// Sets (or, with null, unsets) an environment variable for the life of the guard.
class EnvVar {
 public:
  // A null value unsets the variable; otherwise setenv overwrites any value already there.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // The variable is unset on destruction, whatever it held before the guard was made.
  ~EnvVar() { ::unsetenv(name_); }

 private:
  const char* name_;
};

// Parses each line of "log.jsonl", as split by split_log_lines, as one JSON entry in file order;
// json::parse throws on a malformed line, which fails the test.
std::vector<json> journal(const fs::path& dir) {
  std::string text = slurp(dir / "log.jsonl");
  std::vector<json> out;
  for (auto line : split_log_lines(text)) out.push_back(json::parse(line));
  return out;
}

// The last journal entry named `ev`, or null.
json last_event(const fs::path& dir, std::string_view ev) {
  // A default json is null, so a name never logged answers null; later matches overwrite earlier
  // ones, leaving the last.
  json found;
  for (auto& e : journal(dir))
    if (e["ev"] == ev) found = e;
  return found;
}

using Id = std::optional<std::string>;

using test_support::state_of;

// Builds "<dir>/b/<id>" for each id in the order given, because served_roots is compared as an
// ordered vector with the active bundle first.
std::vector<fs::path> roots_of(const fs::path& dir, std::initializer_list<std::string> ids) {
  std::vector<fs::path> roots;
  for (const auto& id : ids) roots.push_back(dir / "b" / id);
  return roots;
}

// A web data directory with bundles C (current), P (previous) and T (staged trial).
class TrialTest : public ::testing::Test {
 public:
  // Clears the variable so that a value set in the shell running the tests does not change how the
  // watchdog counts seconds.
  void SetUp() override {
    ::unsetenv("ORVO_TRIAL_ANY_WINDOW");
    fresh();
  }

  // A new, empty web data directory with the three bundles (one per case of a table).
  void fresh() {
    // Releases the previous WebOta first. Each call takes a new "webN" folder under the same
    // TempDir, so a table case never sees another case's files. Built at 100, 90 and 200, T is the
    // newest.
    ota.reset();
    dir = tmp.path() / ("web" + std::to_string(++dirs));
    c = make_bundle(dir, {.built_at = 100, .commit = "cccccccccccc"});
    p = make_bundle(dir, {.built_at = 90, .commit = "pppppppppppp"});
    t = make_bundle(dir, {.built_at = 200, .commit = "tttttttttttt"});
  }

  // Starts with `state` as "state.json", then stages `staged` as the trial (as the
  // update check would while the program runs).
  void open(State state, std::optional<std::string> staged) {
    write_state(dir, state);
    // The staged bundle's folder lands while the program runs, after the start (which
    // prunes every folder that "state.json" does not name).
    const fs::path aside = tmp.path() / "staging";
    // The staged folder is moved out of the store while open_web_ota runs and moved back
    // afterwards, since the start-up prune would delete a folder that "state.json" does not name.
    if (staged) fs::rename(dir / "b" / *staged, aside);
    ota = open_web_ota(dir, test_support::embedded_set(kEmbeddedBuild)).ota;
    if (staged) {
      fs::rename(aside, dir / "b" / *staged);
      // Records T as staged but not launched, and returning StateWrite::write asks for the change
      // to be written as well.
      ota->change_state([&](State& s) {
        s.trial = staged;
        s.trial_launched = false;
        return StateWrite::write;
      });
    }
  }
  // Current C, previous P, and T staged after the start.
  void open_with_trial() { open(state_of(c, p), t); }

  TempDir tmp;
  int dirs = 0;
  fs::path dir;
  std::string c, p, t;
  std::shared_ptr<WebOta> ota;
};

// ---- "web_apply" ----

TEST_F(TrialTest, ApplyLaunchesTheStagedTrialAheadOfWhatWasServed) {
  // Launching returns the new generation 1 and makes T active, served first with C behind it. It
  // records trial_launched in the file and logs an "apply" entry naming T with gen 1.
  open_with_trial();
  ASSERT_EQ(ota->active.read(), c);

  EXPECT_EQ(launch_trial(*ota), 1u);
  EXPECT_TRUE(ota->trial_running.load());
  EXPECT_EQ(ota->gen.load(), 1u);
  EXPECT_EQ(ota->active.read(), t);
  EXPECT_EQ(ota->served_roots.read(), roots_of(dir, {t, c}));
  State s = *read_state(dir);
  EXPECT_EQ(s.trial, t);
  EXPECT_TRUE(s.trial_launched);
  json apply = last_event(dir, "apply");
  EXPECT_EQ(apply["d"], (json{{"set", t}}));
  EXPECT_EQ(apply["gen"], 1);
  EXPECT_EQ(apply["active"], t);
}

// In every case launch_trial answers empty and changes nothing. "state.json" stays byte for byte,
// gen stays 0, the served folders stay, and no "apply" entry is logged.
TEST_F(TrialTest, ApplyWithNothingToLaunchAnswersNoAndWritesNothing) {
  struct Case {
    const char* name;
    std::function<void(TrialTest&)> arrange;
  };
  const Case cases[] = {
      {"no staged trial", [](TrialTest& f) { f.open(state_of(f.c), std::nullopt); }},
      {"trial already launched",
       [](TrialTest& f) {
         f.open(state_of(f.c), std::nullopt);
         // The file is written after open, so it names T as launched while the start saw no trial.
         write_state(f.dir, state_of(f.c, std::nullopt, f.t, true));
       }},
      {"trial incomplete",
       [](TrialTest& f) {
         f.open_with_trial();
         // Without index.html the staged trial fails verification.
         fs::remove(f.dir / "b" / f.t / "index.html");
       }},
      {"trial not newer than the embedded set",
       [](TrialTest& f) {
         // Built at the embedded build itself, so not newer.
         std::string old = make_bundle(f.dir, {.built_at = kEmbeddedBuild, .commit = "oooooooooooo"});
         f.open(state_of(f.c), old);
       }},
      {"trial needs a newer shell",
       [](TrialTest& f) {
         // Asks for shell 9.0.0, above the running 1.2.1.
         std::string next = make_bundle(f.dir, {.built_at = 300, .commit = "nnnnnnnnnnnn", .min_shell = "9.0.0"});
         f.open(state_of(f.c), next);
       }},
      {"trial already running",
       [](TrialTest& f) {
         f.open_with_trial();
         // Sets the running flag by hand, so this launch finds a trial already under way.
         f.ota->trial_running.store(true);
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A new folder per case, so each arrangement starts from the fixture's three bundles alone.
    fresh();
    k.arrange(*this);
    std::string before = slurp(dir / "state.json");
    auto served = ota->served_roots.read();
    EXPECT_EQ(launch_trial(*ota), std::nullopt);
    EXPECT_EQ(slurp(dir / "state.json"), before);
    EXPECT_EQ(ota->gen.load(), 0u);
    EXPECT_EQ(ota->served_roots.read(), served);
    EXPECT_TRUE(last_event(dir, "apply").is_null());
  }
}

// ---- "web_ready" ----

TEST_F(TrialTest, ReadyFromTheStalePageChangesNothing) {
  // After launch the generation is 1. A page still showing generation 0 gets "stale page" and a
  // "ready_stale" entry carrying that page_gen, while the trial keeps running and the file stays
  // untouched.
  open_with_trial();
  ASSERT_EQ(launch_trial(*ota), 1u);
  std::string before = slurp(dir / "state.json");

  EXPECT_EQ(confirm_trial(ota.get(), 0), "stale page");
  EXPECT_TRUE(ota->trial_running.load());
  EXPECT_EQ(slurp(dir / "state.json"), before);
  EXPECT_EQ(last_event(dir, "ready_stale")["d"], (json{{"page_gen", 0}}));
  EXPECT_TRUE(last_event(dir, "ready").is_null());
}

// Confirming with the current gen 1 ends the trial and promotes it: T becomes current and C
// previous. By the time the call returns, the folders of P and the orphan are gone while those of
// T and C remain.
TEST_F(TrialTest, ReadyWithTheCurrentGenPromotesAndPrunes) {
  std::string orphan = make_bundle(dir, {.built_at = 80, .commit = "zzzzzzzzzzzz"});
  open_with_trial();
  ASSERT_EQ(launch_trial(*ota), 1u);

  EXPECT_EQ(confirm_trial(ota.get(), 1), t);
  EXPECT_FALSE(ota->trial_running.load());
  EXPECT_EQ(*read_state(dir), state_of(t, c));
  EXPECT_TRUE(fs::exists(dir / "b" / t));
  EXPECT_TRUE(fs::exists(dir / "b" / c));
  EXPECT_FALSE(fs::exists(dir / "b" / p));
  EXPECT_FALSE(fs::exists(dir / "b" / orphan));
  // The "ready" entry records trial true when this call did the promotion.
  EXPECT_EQ(last_event(dir, "ready")["d"], (json{{"trial", true}}));
  // The page keeps what it was served from.
  EXPECT_EQ(ota->served_roots.read(), roots_of(dir, {t, c}));
}

// With no current, P is the active bundle. After promotion there is no previous, since C was never
// current and P is not carried over.
TEST_F(TrialTest, FirstPromotionLeavesPreviousEmpty) {
  // No current: the previous bundle is served, and it does not survive the promotion.
  open(state_of(std::nullopt, p), t);
  ASSERT_EQ(ota->active.read(), p);
  ASSERT_EQ(launch_trial(*ota), 1u);

  EXPECT_EQ(confirm_trial(ota.get(), 1), t);
  EXPECT_EQ(*read_state(dir), state_of(t));
  // Its folder stays while it is served behind the trial; the next start prunes it.
  EXPECT_TRUE(fs::exists(dir / "b" / p));
  // Dropping the WebOta and opening again runs the start-up prune, which removes P once no state
  // names it.
  ota.reset();
  open(state_of(t), std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "b" / p));
}

// A second confirmation returns T again without rewriting the file, and its "ready" entry records
// trial false.
TEST_F(TrialTest, ReadyTwiceConfirmsOnce) {
  open_with_trial();
  ASSERT_EQ(launch_trial(*ota), 1u);
  ASSERT_EQ(confirm_trial(ota.get(), 1), t);
  std::string promoted = slurp(dir / "state.json");

  EXPECT_EQ(confirm_trial(ota.get(), 1), t);
  EXPECT_EQ(slurp(dir / "state.json"), promoted);
  EXPECT_EQ(last_event(dir, "ready")["d"], (json{{"trial", false}}));
}

// T loses index.html after launch. Confirming still answers T's id but drops the trial: C and P
// stay, "ready_incomplete" is logged, nothing is added to bad and nothing is pruned.
TEST_F(TrialTest, IncompleteTrialIsDroppedNotMarkedBad) {
  open_with_trial();
  ASSERT_EQ(launch_trial(*ota), 1u);
  fs::remove(dir / "b" / t / "index.html");

  EXPECT_EQ(confirm_trial(ota.get(), 1), t);
  EXPECT_EQ(*read_state(dir), state_of(c, p));
  EXPECT_EQ(last_event(dir, "ready_incomplete")["d"], (json{{"set", t}}));
  EXPECT_TRUE(fs::exists(dir / "b" / t));  // nothing pruned
}

// Without a WebOta the answer is "none". With no usable bundle the embedded set is served and the
// answer is "built-in".
TEST_F(TrialTest, ReadyAnswersWhatIsServed) {
  EXPECT_EQ(confirm_trial(nullptr, 0), "none");
  open(State{}, std::nullopt);  // nothing usable: the embedded set
  EXPECT_EQ(confirm_trial(ota.get(), 0), "built-in");
  EXPECT_EQ(last_event(dir, "ready")["d"], (json{{"trial", false}}));
}

// A trial named in "state.json" at start is served and running at once at generation 0, so a page
// at gen 0 confirms it.
TEST_F(TrialTest, StartupTrialIsConfirmedAtGenZero) {
  open(state_of(c, std::nullopt, t), std::nullopt);  // picked at start, served at once
  ASSERT_TRUE(ota->trial_running.load());
  EXPECT_EQ(confirm_trial(ota.get(), 0), t);
  EXPECT_EQ(*read_state(dir), state_of(t, c));
}

// ---- the watchdog ----

// A scripted window and a fake clock for one watchdog run.
struct Script {
  // Called with the fake second; when unset, the probe sees no window.
  std::function<std::optional<WindowState>(std::uint64_t second)> window{};
  std::function<void(std::uint64_t second)> after_sleep{};  // runs after each fake second
  // The fake clock, advanced only by the watchdog's sleeps.
  std::uint64_t seconds = 0;
  // How many times the watchdog asked for a reload.
  int reloads = 0;
};

// Visible, not minimised and focused, as read by the check in the case loop below: the one state
// counted as in front.
constexpr WindowState kFront{true, false, true};

// Runs the watchdog on the calling thread through three seams. The window probe reads the script
// at the fake second. The sleep advances the clock, runs after_sleep and then checks the bound.
// The reload only counts.
void run_watchdog(const std::shared_ptr<WebOta>& ota, std::uint64_t launch_gen, Script& script) {
  WatchdogSeams seams{[&] { return script.window ? script.window(script.seconds) : std::nullopt; },
                      [&](std::chrono::seconds s) {
                        // Each sleep adds its whole duration, so the clock shows the total the
                        // watchdog slept.
                        script.seconds += static_cast<std::uint64_t>(s.count());
                        if (script.after_sleep) script.after_sleep(script.seconds);
        // A bound for a broken script: end the trial so the run cannot go on for ever.
                        if (script.seconds > 100000 && ota) ota->trial_running.store(false);
                      },
                      [&] { ++script.reloads; }};
  run_trial_watchdog(ota, launch_gen, seams);
}

// Only seconds in front count toward kTrialFrontSeconds. The probe follows each sleep, so seconds
// 1 to 40 see the away state and add exactly 40 unless that state is in front. The trial then ends
// with one reload, and the rollback raises the generation to 2.
TEST_F(TrialTest, WatchdogCountsOnlySecondsInFront) {
  struct Case {
    const char* name;
    std::optional<WindowState> away;  // the window for the first 40 seconds
  };
  const Case cases[] = {
      {"in front all along", kFront},
      {"minimised", WindowState{true, true, true}},
      {"behind another application", WindowState{true, false, false}},
      {"hidden", WindowState{false, false, true}},
      {"no window", std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fresh();
    open_with_trial();
    auto gen = launch_trial(*ota);
    ASSERT_EQ(gen, 1u);
    Script script;
    script.window = [&](std::uint64_t s) { return s <= 40 ? k.away : std::optional(kFront); };
    run_watchdog(ota, *gen, script);

    // The same in-front rule as the watchdog's: visible, not minimised and focused.
    std::uint64_t away_seconds = (k.away && k.away->visible && !k.away->minimized && k.away->focused) ? 0 : 40;
    EXPECT_EQ(script.seconds, kTrialFrontSeconds + away_seconds);
    EXPECT_EQ(script.reloads, 1);
    EXPECT_FALSE(ota->trial_running.load());
    EXPECT_EQ(ota->gen.load(), 2u);
  }
}

// With the window in front all along, the rollback marks T bad with a reason naming 90 seconds in
// front, then makes C active again and serves only C. It logs "watchdog_bad" with front_s 90 and T
// as the set active when written, and reloads once.
TEST_F(TrialTest, RollbackMarksBadAndFallsBack) {
  open_with_trial();
  ASSERT_EQ(launch_trial(*ota), 1u);
  Script script{.window = [](std::uint64_t) { return std::optional(kFront); }};
  run_watchdog(ota, 1, script);

  State s = *read_state(dir);
  State want = state_of(c, p);
  want.bad = {t};
  want.last_bad_reason = t + ": no start signal within 90s in front";
  EXPECT_EQ(s, want);
  EXPECT_EQ(ota->active.read(), c);
  EXPECT_EQ(ota->served_roots.read(), roots_of(dir, {c}));
  json bad = last_event(dir, "watchdog_bad");
  EXPECT_EQ(bad["d"], (json{{"front_s", 90}}));
  EXPECT_EQ(bad["active"], t);
  EXPECT_EQ(script.reloads, 1);
  EXPECT_TRUE(fs::exists(dir / "b" / t));  // nothing pruned
}

// Falling back skips a current bundle that fails verification and takes P. With both folders gone,
// the embedded set is served (active empty) and served_roots holds no folder.
TEST_F(TrialTest, RollbackFallsBackToPreviousOrTheEmbeddedSet) {
  open_with_trial();
  ASSERT_EQ(launch_trial(*ota), 1u);
  fs::remove(dir / "b" / c / "index.html");
  ASSERT_TRUE(roll_back_trial(*ota));
  EXPECT_EQ(ota->active.read(), p);

  fresh();
  open_with_trial();
  ASSERT_EQ(launch_trial(*ota), 1u);
  fs::remove_all(dir / "b" / c);
  fs::remove_all(dir / "b" / p);
  ASSERT_TRUE(roll_back_trial(*ota));
  EXPECT_EQ(ota->active.read(), std::nullopt);
  EXPECT_TRUE(ota->served_roots.read().empty());
  // "current" and "previous" stay recorded.
  State s = *read_state(dir);
  EXPECT_EQ(s.current, c);
  EXPECT_EQ(s.previous, p);
  EXPECT_FALSE(roll_back_trial(*ota));  // the trial is over: a second rollback does nothing
}

// A confirmation at second 30 ends the watchdog at its next check, with no reload; gen stays 1
// since no rollback happened.
TEST_F(TrialTest, WatchdogEndsWhenTheTrialIsConfirmed) {
  open_with_trial();
  ASSERT_EQ(launch_trial(*ota), 1u);
  Script script{.window = [](std::uint64_t) { return std::optional(kFront); },
                .after_sleep =
                    [&](std::uint64_t s) {
                      if (s == 30) {
                        EXPECT_EQ(confirm_trial(ota.get(), 1), t);
                      }
                    }};
  run_watchdog(ota, 1, script);

  EXPECT_EQ(script.seconds, 30u);
  EXPECT_EQ(script.reloads, 0);
  EXPECT_EQ(ota->gen.load(), 1u);
  EXPECT_EQ(*read_state(dir), state_of(t, c));
  EXPECT_TRUE(last_event(dir, "watchdog_bad").is_null());
}

// The watchdog of launch 1 finds generation 2 and ends without touching the newer trial. There is
// no reload, the next bundle stays active and running, and nothing is marked bad.
TEST_F(TrialTest, WatchdogOfAnEarlierLaunchLeavesALaterTrialAlone) {
  std::string next;
  open_with_trial();
  ASSERT_EQ(launch_trial(*ota), 1u);
  // Within one second of the old watchdog's sleep: confirmed, the next bundle staged and launched.
  Script script{.window = [](std::uint64_t) { return std::optional(kFront); },
                .after_sleep =
                    [&](std::uint64_t s) {
                      if (s != 10) return;
                      ASSERT_EQ(confirm_trial(ota.get(), 1), t);
                      next = make_bundle(dir, {.built_at = 300, .commit = "nnnnnnnnnnnn"});
                      State st = *read_state(dir);
                      st.trial = next;
                      write_state(dir, st);
                      ASSERT_EQ(launch_trial(*ota), 2u);
                    }};
  run_watchdog(ota, 1, script);

  EXPECT_EQ(script.seconds, 10u);
  EXPECT_EQ(script.reloads, 0);
  EXPECT_TRUE(ota->trial_running.load());
  EXPECT_EQ(ota->active.read(), next);
  EXPECT_EQ(read_state(dir)->bad, std::vector<std::string>{});
}

// Only the exact value "1" counts every second even with no window, so the trial rolls back after
// kTrialFrontSeconds with one reload and T marked bad. Any other value counts nothing here, and
// the run lasts until the confirmation at second 500 ends it.
TEST_F(TrialTest, AnyWindowCountsEverySecondOnlyForExactlyOne) {
  struct Case {
    const char* value;
    bool counts;
  };
  const Case cases[] = {{"1", true}, {"true", false}, {"01", false}, {"1 ", false}, {"", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string("ORVO_TRIAL_ANY_WINDOW=\"") + k.value + "\"");
    fresh();
    // The guard outlives open and the watchdog run, so both see the value; the next case's guard
    // replaces it.
    EnvVar env("ORVO_TRIAL_ANY_WINDOW", k.value);
    open_with_trial();
    ASSERT_EQ(launch_trial(*ota), 1u);
    // No window at all for 500 seconds, then confirmed.
    Script script{.after_sleep = [&](std::uint64_t s) {
      if (s == 500) confirm_trial(ota.get(), 1);
    }};
    run_watchdog(ota, 1, script);

    EXPECT_EQ(script.seconds, k.counts ? kTrialFrontSeconds : 500u);
    EXPECT_EQ(script.reloads, k.counts ? 1 : 0);
    EXPECT_EQ(read_state(dir)->bad.size(), k.counts ? 1u : 0u);
  }
}

// The variable is read again each second. It is unset until second 60 and set in that second's
// after_sleep. So seconds 60 to 60 + kTrialFrontSeconds - 1 count, and the run ends there with one
// reload.
TEST_F(TrialTest, AnyWindowIsReadAnewEachSecond) {
  open_with_trial();
  ASSERT_EQ(launch_trial(*ota), 1u);
  EnvVar env("ORVO_TRIAL_ANY_WINDOW", nullptr);
  Script script{.after_sleep = [](std::uint64_t s) {
    if (s == 60) ::setenv("ORVO_TRIAL_ANY_WINDOW", "1", 1);
  }};
  run_watchdog(ota, 1, script);
  EXPECT_EQ(script.seconds, 60 + kTrialFrontSeconds - 1);
  EXPECT_EQ(script.reloads, 1);
}

// With no WebOta the watchdog sleeps once, finds nothing to watch and ends without a reload.
TEST(TrialWatchdogWithoutWebOta, EndsAfterItsFirstSecond) {
  Script script{.window = [](std::uint64_t) { return std::optional(kFront); }};
  run_watchdog(nullptr, 0, script);
  EXPECT_EQ(script.seconds, 1u);
  EXPECT_EQ(script.reloads, 0);
}

// ---- "web_status" ----

TEST(WebStatusWithoutWebOta, AnswersTheEmbeddedDefaults) {
  // The defaults when no WebOta runs: the embedded set, shell 1.2.1, no trial, no bad ids and
  // generation 0, with keys in this order in the text.
  EXPECT_EQ(web_status_json(web_status_of(nullptr)).dump(),
            R"({"running":"built-in","shell":"1.2.1","waiting":null,"on_trial":false,"current":null,)"
            R"("bad":[],"gen":0,"last_bad_reason":null})");
}

// "waiting" names a staged trial until launch. After launch "running" is T, "on_trial" is true and
// gen is 1. After rollback C runs again, T is listed bad with its reason and gen is 2, while
// "current" stays C throughout.
TEST_F(TrialTest, StatusThroughTheTrialsLife) {
  open_with_trial();
  auto status = [&] { return web_status_json(web_status_of(ota.get())).dump(); };
  EXPECT_EQ(status(), R"({"running":")" + c + R"(","shell":"1.2.1","waiting":")" + t +
                          R"(","on_trial":false,"current":")" + c + R"(","bad":[],"gen":0,"last_bad_reason":null})");

  ASSERT_EQ(launch_trial(*ota), 1u);
  EXPECT_EQ(status(), R"({"running":")" + t + R"(","shell":"1.2.1","waiting":null,"on_trial":true,"current":")" + c +
                          R"(","bad":[],"gen":1,"last_bad_reason":null})");

  ASSERT_TRUE(roll_back_trial(*ota));
  EXPECT_EQ(status(), R"({"running":")" + c + R"(","shell":"1.2.1","waiting":null,"on_trial":false,"current":")" + c +
                          R"(","bad":[")" + t + R"("],"gen":2,"last_bad_reason":")" + t +
                          R"(: no start signal within 90s in front"})");
}

// "web_status" answers from the State kept in step with every change, not from the file:
// a file changed behind the program's back does not show, the program's next change does.
TEST_F(TrialTest, StatusReadsTheStateKeptInStepWithTheChanges) {
  open_with_trial();
  const std::string written = slurp(dir / "state.json");
  test_support::put_file(dir / "state.json", "damaged");
  WebStatus s = web_status_of(ota.get());
  EXPECT_EQ(s.waiting, t);
  EXPECT_EQ(s.current, c);
  test_support::put_file(dir / "state.json", written);
  // The launch records trial_launched in the file too, and afterwards the State held in memory
  // equals the one read back from the file.
  ASSERT_EQ(launch_trial(*ota), 1u);
  EXPECT_EQ(web_status_of(ota.get()).waiting, std::nullopt);
  EXPECT_TRUE(read_state(dir)->trial_launched);
  EXPECT_EQ(ota->state(), *read_state(dir));
}

// After confirmation T is both running and current, with nothing waiting and no trial; a fresh
// store with an empty State runs "built-in".
TEST_F(TrialTest, StatusAfterConfirmationAndOnTheEmbeddedSet) {
  open_with_trial();
  ASSERT_EQ(launch_trial(*ota), 1u);
  ASSERT_EQ(confirm_trial(ota.get(), 1), t);
  WebStatus s = web_status_of(ota.get());
  EXPECT_EQ(s.running, t);
  EXPECT_EQ(s.current, t);
  EXPECT_FALSE(s.on_trial);
  EXPECT_EQ(s.waiting, std::nullopt);

  fresh();
  open(State{}, std::nullopt);
  EXPECT_EQ(web_status_of(ota.get()).running, "built-in");
}

// ok_ordered keeps the text as dumped, so the record's key order survives, and still fills value
// from it. A plain ok leaves json_text empty.
TEST(OrderedReply, KeepsTheRecordsKeyOrderOnTheWire) {
  fw::Reply r = fw::Reply::ok_ordered(web_status_json(web_status_of(nullptr)));
  EXPECT_EQ(r.kind, fw::Reply::Kind::json);
  EXPECT_EQ(r.json_text, web_status_json(web_status_of(nullptr)).dump());
  EXPECT_EQ(r.value["running"], "built-in");
  EXPECT_TRUE(fw::Reply::ok(json::object()).json_text.empty());
}

}  // namespace
}  // namespace orvo
