// Kill -9 at every file operation: a forked child starts on a web data directory, stages
// bundle N, launches it and confirms or rolls it back, and is killed with SIGKILL at its
// first, second, third ... file-changing call (a counter linked in ahead of the C library)
// until it runs to its end. After each kill the test starts anew on what is left and checks what a user
// would see: "state.json" is well-formed, the served bundle verifies file by file against
// its manifest, no folder in "b" is left that `State` does not name, and nothing but a
// launched trial is marked bad.
// The same for an entry that makes the journal trim itself: the journal is whole after
// every kill.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "base/strict_json.h"
#include "crash_scenario.h"
#include "framework/runtime.h"
#include "platform/files.h"
#include "webota/bundle_service.h"
#include "webota/journal.h"
#include "webota/staging.h"
#include "webota/store.h"
#include "webota/trial.h"
#include "webota/web_ota.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::slurp;
using test_support::TempDir;

extern "C" void orvo_crash_arm(long n);

// The child's work: start, stage N, launch it, then confirm or roll it back. 0 when it ran
// to its end.
int run_scenario(const fs::path& dir, const std::string& scenario) {
  auto ota = open_web_ota(dir, test_support::crash_embedded()).ota;
  auto client = update_client();
  if (!client) return 3;
  const Manifest m = test_support::crash_new_bundle();
  ota->checking = true;
  // The update check reads "state.json" before its staging.
  auto state = read_state(dir);
  if (!state) return 4;
  // Nothing is downloaded, so the staging runs to its end on this thread alone.
  asio::io_context io;
  auto staging = asio::co_spawn(io, stage_bundle(*ota, **client, "http://127.0.0.1:9", m, version_id(m), *state),
                                asio::use_future);
  io.run();
  auto staged = staging.get();
  ota->checking = false;
  if (!staged) return 4;
  auto gen = launch_trial(*ota);
  if (!gen) return 5;
  if (scenario == "confirm") return confirm_trial(ota.get(), *gen) == version_id(m) ? 0 : 6;
  return roll_back_trial(*ota) ? 0 : 7;
}

// Runs the scenario in a forked child that is killed at its `kill_at`-th file operation;
// gives the raw wait status. The parent never starts the HTTP client, so the child is the
// only process with its thread.
int run_child(const fs::path& dir, const std::string& scenario, long kill_at) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(30);  // never outlive the test
    orvo_crash_arm(kill_at);
    ::_exit(run_scenario(dir, scenario));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Whether the text is exactly the written form of a `State`.
bool well_formed_state(const std::string& text) {
  return fw::parse_strict_json(text) && state_json(parse_state(text)) == text;
}

// Every file of the bundle's manifest is inside its folder with the listed hash.
::testing::AssertionResult bundle_verifies(const fs::path& dir, const std::string& id) {
  auto m = read_bundle_manifest(dir, id);
  if (!m) return ::testing::AssertionFailure() << id << " has no readable manifest";
  for (const auto& [path, entry] : m->files) {
    auto bytes = platform::read_file_inside(*bundle_dir(dir, id), path);
    if (!bytes || fw::sha256_hex(*bytes) != entry.h) return ::testing::AssertionFailure() << id << ": " << path;
  }
  return ::testing::AssertionSuccess();
}

// What the next start left that nothing names: ".part" and ".tmp" folders, bundle folders
// that `State` does not name (a staging killed between its rename and its write of
// "state.json"), a "state.json.tmp".
std::vector<std::string> leftovers(const fs::path& dir, const State& state) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir / "b", ec)) {
    const std::string name = e.path().filename();
    if (name != state.current && name != state.previous && name != state.trial) out.push_back(name);
  }
  if (fs::exists(dir / "state.json.tmp")) out.push_back("state.json.tmp");
  return out;
}

// Kills the scenario at each file operation in turn; gives the number of kills. The
// folders live in memory (/dev/shm) when it is there: syncing them then costs nothing.
long kill_everywhere(const std::string& scenario) {
  if (fs::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
  TempDir tmp;
  long kills = 0;
  for (long at = 1; at < 2000; ++at) {
    SCOPED_TRACE(scenario + " killed at file operation " + std::to_string(at));
    const fs::path dir = tmp.path() / std::to_string(at);
    test_support::write_crash_start(dir);
    const State before = *read_state(dir);

    int status = run_child(dir, scenario, at);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      return kills;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    ++kills;

    // What the killed program left: the old or a new "state.json", never a torn one.
    const std::string left = slurp(dir / "state.json");
    EXPECT_TRUE(well_formed_state(left)) << left;
    const State killed = parse_state(left);

    // The next start.
    auto ota = open_web_ota(dir, test_support::crash_embedded()).ota;
    const std::string now = slurp(dir / "state.json");
    EXPECT_TRUE(well_formed_state(now)) << now;
    const State after = parse_state(now);
    if (auto served = ota->active.read()) {
      EXPECT_TRUE(bundle_verifies(dir, *served));
    }
    for (const auto& id : {after.current, after.previous, after.trial}) {
      if (id) {
        EXPECT_TRUE(bundle_verifies(dir, *id)) << "State names a bundle that does not verify";
      }
    }
    EXPECT_EQ(leftovers(dir, after), std::vector<std::string>{});

    // Bad: what was bad already, and N once the killed program had launched it.
    std::vector<std::string> may_be_bad = before.bad;
    if (killed.trial && killed.trial_launched) may_be_bad.push_back(*killed.trial);
    if (scenario == "rollback") may_be_bad.push_back(version_id(test_support::crash_new_bundle()));
    for (const auto* bad : {&killed.bad, &after.bad})
      for (const auto& id : *bad)
        EXPECT_NE(std::find(may_be_bad.begin(), may_be_bad.end(), id), may_be_bad.end()) << id << " marked bad";
    if (::testing::Test::HasFailure()) return kills;
    fs::remove_all(dir);
  }
  ADD_FAILURE() << "the scenario never ran to its end";
  return kills;
}

// More than 50 kills each shows that the counter reached the program's file operations.
TEST(CrashAtEveryFileOperation, StagingLaunchAndConfirmation) {
  long kills = kill_everywhere("confirm");
  std::cout << kills << " kills\n";
  EXPECT_GT(kills, 50);
}

TEST(CrashAtEveryFileOperation, StagingLaunchAndRollback) {
  long kills = kill_everywhere("rollback");
  std::cout << kills << " kills\n";
  EXPECT_GT(kills, 50);
}

// Runs `work` in a forked child that is killed at its `kill_at`-th file operation (none:
// not armed); gives the raw wait status.
int run_journal_child(long kill_at, const std::function<void()>& work) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(30);
    if (kill_at > 0) orvo_crash_arm(kill_at);
    work();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::string_view line : split_log_lines(text)) out.emplace_back(line);
  return out;
}

// Journal entries of about 1.2 kB each, the "i"-th numbered.
std::string crash_entry(const std::string& ev, int i) {
  return log_line(LogEntry{std::nullopt, {{"i", i}, {"pad", std::string(1200, 'p')}}, ev, 0, 1000 + std::uint64_t(i)});
}

TEST(CrashAtEveryFileOperation, JournalTrim) {
  // The children journal on the runtime's blocking pool; a runtime made here before a fork
  // would have no threads in the child.
  ASSERT_FALSE(fw::runtime_exists());
  if (fs::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
  TempDir tmp;
  // A journal just under the limit, of more lines than a trim keeps: the next entry (3 kB)
  // trims.
  std::vector<std::string> old;
  std::string journal;
  while (journal.size() + crash_entry("old", 0).size() + 20 < kLogTrimAbove) {
    old.push_back(crash_entry("old", static_cast<int>(old.size())));
    journal += old.back() + "\n";
  }
  ASSERT_GT(old.size(), kLogKeepLines);
  const std::vector<std::string> kept_old(old.end() - (kLogKeepLines - 1), old.end());

  long kills = 0;
  for (long at = 1; at < 200; ++at) {
    SCOPED_TRACE("killed at file operation " + std::to_string(at));
    const fs::path dir = tmp.path() / std::to_string(at);
    test_support::put_file(dir / "log.jsonl", journal);
    const auto journal_to = [&](const std::string& ev) {
      return [&dir, ev] {
        WebOta ota(dir, test_support::crash_embedded());
        log_event_at(ota, ev, {{"pad", std::string(3000, 'n')}});
        settle_journal();
      };
    };
    int status = run_journal_child(at, journal_to("new"));
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    ++kills;

    // The old journal, the old one and the new entry, or the trimmed one with the entry.
    const std::string left = slurp(dir / "log.jsonl");
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left.back(), '\n');
    std::vector<std::string> lines = lines_of(left);
    if (!lines.empty() && json::parse(lines.back(), nullptr, false).value("ev", "") == "new") lines.pop_back();
    EXPECT_TRUE(lines == old || (lines == kept_old && lines.size() + 1 == split_log_lines(left).size()))
        << lines.size() << " lines of the old journal left";

    // The next run journals on what is left and trims as ever.
    status = run_journal_child(0, journal_to("next"));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const std::string next = slurp(dir / "log.jsonl");
    const std::vector<std::string> after = lines_of(next);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(json::parse(after.back())["ev"], "next");
    EXPECT_LE(after.size(), kLogKeepLines + 1);
    for (const auto& line : after) EXPECT_FALSE(json::parse(line, nullptr, false).is_discarded()) << line;
    EXPECT_FALSE(fs::exists(dir / "log.jsonl.tmp"));
    if (::testing::Test::HasFailure()) break;
    fs::remove_all(dir);
  }
  std::cout << kills << " kills\n";
  EXPECT_GT(kills, 4);
}

}  // namespace
}  // namespace orvo
