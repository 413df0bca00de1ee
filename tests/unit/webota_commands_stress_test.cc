// The bundle road's commands at once: each round stages a new trial while the page's
// "web_apply", "web_ready" and "web_status", the watchdog's rollback, asset reads and page
// notes run on their own threads. Every trial ends exactly once (confirmed or rolled back)
// and "state.json" always reads back whole. scripts/tsan.sh runs this binary under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "webota/bundle_assets.h"
#include "webota/journal_commands.h"
#include "webota/state.h"
#include "webota/trial.h"
#include "webota/trial_status.h"
#include "webota/web_ota.h"
#include "webota_fixture.h"

namespace orvo {
namespace {

TEST(CommandsStress, EveryTrialEndsOnceWhileCommandsRunAtOnce) {
  constexpr int kRounds = 12;
  test_support::TempDir tmp;
  const auto dir = tmp.path() / "web";
  const std::string first = test_support::make_bundle(dir, {.built_at = 100, .commit = "round00000000"});
  State start;
  start.current = first;
  write_state(dir, start);
  auto ota = open_web_ota(dir, test_support::embedded_set(50)).ota;
  BundleAssets assets(ota);

  std::atomic<bool> done{false};
  int promoted_rounds = 0;
  std::atomic<int> rolled_back{0};
  // Readers: the page's status and notes, and its resource requests.
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&, r] {
      while (!done.load()) {
        const WebStatus status = web_status_of(ota.get());
        EXPECT_FALSE(status.running.empty());
        EXPECT_TRUE(assets.get("/index.html").has_value());
        web_note_at(ota.get(), "stress", std::to_string(r));
        std::this_thread::yield();
      }
    });

  for (int round = 1; round <= kRounds; ++round) {
    const std::string trial = test_support::make_bundle(
        dir, {.built_at = 100u + round, .commit = "round" + std::to_string(round) + "0000000"});
    ota->change_state([&](State& s) {
      s.trial = trial;
      s.trial_launched = false;
      return StateWrite::write;
    });
    // The page applies and then reports its start; the watchdog may roll back at any time.
    std::thread page([&] {
      std::optional<std::uint64_t> gen;
      while (!(gen = launch_trial(*ota))) std::this_thread::yield();
      // Answers the served id also when the rollback won the race; "state.json" tells.
      confirm_trial(ota.get(), *gen);
    });
    std::thread watchdog([&] {
      while (!ota->trial_running.load() && read_state(dir)->trial == trial) std::this_thread::yield();
      if (roll_back_trial(*ota)) rolled_back.fetch_add(1);
    });
    page.join();
    watchdog.join();

    const State s = *read_state(dir);
    EXPECT_FALSE(s.trial.has_value()) << "round " << round;
    const bool promoted = s.current == trial;
    const bool marked_bad = std::find(s.bad.begin(), s.bad.end(), trial) != s.bad.end();
    EXPECT_NE(promoted, marked_bad) << "round " << round << ": a trial ends exactly one way";
    promoted_rounds += promoted;
    EXPECT_FALSE(ota->trial_running.load());
  }
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(promoted_rounds + rolled_back.load(), kRounds);
}

}  // namespace
}  // namespace orvo
