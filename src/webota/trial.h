// A staged bundle on trial in the running program: launched by the page ("web_apply"),
// confirmed by the page's start report ("web_ready"), or rolled back by the watchdog.
//
// `trial_running` is changed only by exchange, so exactly one of confirmation and rollback
// acts on a trial. `gen` stays fixed while a trial runs: only a launch and a rollback raise
// it. Every read-modify-write of "state.json" is one `WebOta::change_state`;
// `set_served_bundle` and the journal writes outside the ready-incomplete case run after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvo {

struct WebOta;

// Counted in-front seconds after which an unconfirmed trial is rolled back.
inline constexpr std::uint64_t kTrialFrontSeconds = 90;

// Launches the staged trial of "state.json" when no trial runs and the staged one is
// usable and not launched yet: marks it launched, sets `trial_running`, raises `gen`,
// serves it ahead of the bundles served so far and journals "apply". Gives the `gen` of
// the launched trial, or none when nothing was launched (and nothing was written).
std::optional<std::uint64_t> launch_trial(WebOta& ota);

// The page loaded at `page_gen` reports that it started. Null `ota`: "none". A `page_gen`
// other than `gen`: journals "ready_stale" and gives "stale page". Otherwise ends a running
// trial (promoting a complete one and pruning, dropping an incomplete one without marking
// it bad) and gives the served version id, or "built-in".
std::string confirm_trial(WebOta* ota, std::uint64_t page_gen);

// The reason recorded for a trial that never confirmed.
std::string no_start_reason(const std::string& id);

// Rolls the running trial back: clears `trial_running` (false, doing nothing, when it was
// already clear), journals "watchdog_bad", marks the trial bad with the reason, raises
// `gen` and serves only the first usable of "current" and "previous" (or the embedded set).
bool roll_back_trial(WebOta& ota);

}  // namespace orvo
