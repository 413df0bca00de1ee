#include "webota/trial.h"

#include <utility>

#include "webota/journal.h"
#include "webota/state.h"
#include "webota/store.h"
#include "webota/web_ota.h"

namespace orvo {

std::optional<std::uint64_t> launch_trial(WebOta& ota) {
  if (ota.trial_running.load()) return std::nullopt;
  std::optional<std::string> id;
  ota.change_state([&](State& s) {
    if (!s.trial || s.trial_launched || !bundle_usable(ota.dir, *ota.builtin, *s.trial)) return StateWrite::none;
    s.trial_launched = true;
    id = s.trial;
    return StateWrite::write;
  });
  if (!id) return std::nullopt;
  ota.trial_running.exchange(true);
  std::uint64_t gen = ota.gen.fetch_add(1) + 1;
  set_served_bundle(ota, id, /*keep_old=*/true);
  log_event_at(ota, "apply", {{"set", *id}});
  return gen;
}

std::string confirm_trial(WebOta* ota, std::uint64_t page_gen) {
  if (!ota) return "none";
  if (page_gen != ota->gen.load()) {
    log_event_at(*ota, "ready_stale", {{"page_gen", page_gen}});
    return "stale page";
  }
  std::optional<std::string> served = ota->active.read();
  if (served && served->empty()) served.reset();
  bool was_trial = ota->trial_running.exchange(false);
  log_event_at(*ota, "ready", {{"trial", was_trial}});
  if (was_trial) {
    ota->change_state([&](State& s) {
      if (!s.trial || !served || *s.trial != *served) return StateWrite::none;
      s.trial.reset();
      s.trial_launched = false;
      if (verify_bundle(ota->dir, *served)) {
        // The former "previous" goes, also when there was no "current".
        s.previous = std::exchange(s.current, *served);
        return StateWrite::write_and_prune;
      }
      log_event_at(*ota, "ready_incomplete", {{"set", *served}});
      return StateWrite::write;
    });
  }
  return served.value_or("built-in");
}

std::string no_start_reason(const std::string& id) {
  return id + ": no start signal within " + std::to_string(kTrialFrontSeconds) + "s in front";
}

bool roll_back_trial(WebOta& ota) {
  if (!ota.trial_running.exchange(false)) return false;
  log_event_at(ota, "watchdog_bad", {{"front_s", kTrialFrontSeconds}});
  const std::optional<std::string> served = ota.active.read();
  ota.change_state([&](State& s) {
    // Only the bundle on trial is judged: the one the file records as launched, or the
    // one being served (its launch may have failed to reach the file). A bundle staged
    // meanwhile and never launched is not.
    if (!s.trial || !(s.trial_launched || s.trial == served)) return StateWrite::none;
    s.last_bad_reason = no_start_reason(*s.trial);
    mark_bad(s.bad, *s.trial);
    s.trial.reset();
    s.trial_launched = false;
    return StateWrite::write;
  });
  // The change leaves "current" and "previous" alone, so the State last read or written
  // names the fallback whatever became of the change. When "state.json" could not be read
  // the trial stops all the same (the file still records the launch; the next start
  // judges it).
  ota.gen.fetch_add(1);
  set_served_bundle(ota, first_usable_bundle(ota.dir, *ota.builtin, ota.state()), /*keep_old=*/false);
  return true;
}

}  // namespace orvo
