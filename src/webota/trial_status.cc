/*
 * Builds the page's status reply in two steps. `web_status_of` snapshots the in-memory `State`,
 * the served id, `trial_running` and `gen` of a `WebOta` without reading any file.
 * `web_status_json` turns that snapshot into an ordered object whose keys follow the field order.
 * A null `WebOta` leaves the defaults: "built-in", nothing waiting, `gen` 0.
 */
#include "webota/trial_status.h"

#include "identity/identity.h"
#include "webota/state.h"
#include "webota/web_ota.h"

namespace orvo {

namespace {
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}
}  // namespace

WebStatus web_status_of(const WebOta* ota) {
  State s = ota ? ota->state() : State{};
  WebStatus status;
  status.shell = SHELL_VERSION;
  if (ota) {
    // An empty active id counts as the embedded set, so `running` keeps "built-in".
    if (auto active = ota->active.read(); active && !active->empty()) status.running = *active;
    status.on_trial = ota->trial_running.load();
    status.gen = ota->gen.load();
  }
  // Once launched, a trial no longer counts as waiting, so `waiting` stays empty then.
  if (!s.trial_launched) status.waiting = s.trial;
  status.current = s.current;
  status.bad = s.bad;
  status.last_bad_reason = s.last_bad_reason;
  return status;
}

nlohmann::ordered_json web_status_json(const WebStatus& status) {
  nlohmann::ordered_json o;
  o["running"] = status.running;
  o["shell"] = status.shell;
  o["waiting"] = text_or_null(status.waiting);
  o["on_trial"] = status.on_trial;
  o["current"] = text_or_null(status.current);
  o["bad"] = status.bad;
  o["gen"] = status.gen;
  o["last_bad_reason"] = text_or_null(status.last_bad_reason);
  return o;
}

}  // namespace orvo
