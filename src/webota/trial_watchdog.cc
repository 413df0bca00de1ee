/*
 * Counts the in-front seconds of one trial launch. After `kTrialFrontSeconds` of them it rolls the
 * trial back and reloads the page. It stops early once the trial ends or `gen` moves past
 * `launch_gen`.
 */
#include "webota/trial_watchdog.h"

#include <cstdlib>
#include <cstring>

#include "webota/trial.h"
#include "webota/web_ota.h"

namespace orvo {

bool trial_any_window() {
  const char* value = std::getenv("ORVO_TRIAL_ANY_WINDOW");
  return value && std::strcmp(value, "1") == 0;
}

void run_trial_watchdog(const std::shared_ptr<WebOta>& ota, std::uint64_t launch_gen, const WatchdogSeams& seams) {
  std::uint64_t counted = 0;
  while (counted < kTrialFrontSeconds) {
    seams.sleep(std::chrono::seconds(1));
    if (!ota || !ota->trial_running.load() || ota->gen.load() != launch_gen) return;
    if (trial_any_window()) {
      ++counted;
      continue;
    }
    if (auto w = seams.main_window(); w && w->visible && !w->minimized && w->focused) ++counted;
  }
  // `roll_back_trial` gives false when a confirmation cleared `trial_running` first, so the page
  // is reloaded only after a real rollback.
  if (!ota || !roll_back_trial(*ota)) return;
  seams.reload_page();
}

}  // namespace orvo
