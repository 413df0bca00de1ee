// The page's trial commands: "web_apply", "web_ready", "web_status".
#include "commands/command_bodies.h"
#include "commands/trial_watchdog_app.h"
#include "webota/trial.h"
#include "webota/trial_status.h"
#include "webota/web_ota.h"

namespace orvo {

fw::Reply web_apply_body() {
  bool launched = false;
  if (auto ota = web_ota()) {
    if (auto gen = launch_trial(*ota)) {
      launched = true;
      (void)start_trial_watchdog(*gen);  // without one, the next start judges the trial
    }
  }
  return fw::Reply::ok(launched);
}

fw::Reply web_ready_body(std::uint64_t gen) { return fw::Reply::ok(confirm_trial(web_ota().get(), gen)); }

fw::Reply web_status_body() { return fw::Reply::ok_ordered(web_status_json(web_status_of(web_ota().get()))); }

}  // namespace orvo
