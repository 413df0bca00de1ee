/*
 * Tracks event listeners in two maps keyed by one shared, ever-increasing id counter: page
 * listeners tied to a window label, and native callbacks. A single mutex guards both maps. Lookups
 * for page delivery return the distinct window labels, and native notification copies the matching
 * callbacks under the lock and calls them after it is released. Free functions build the script
 * that hands an event to the page.
 */
#include "framework/event_registry.h"

#include <set>

#include "base/page_json.h"

namespace fw {

std::uint64_t EventRegistry::listen(std::string event, std::string window) {
  std::lock_guard lock(mu_);
  // Both maps draw ids from `next_`, so an id is unique across page and native listeners.
  std::uint64_t id = next_++;
  page_.emplace(id, PageListener{std::move(event), std::move(window)});
  return id;
}

std::uint64_t EventRegistry::listen_native(std::string event, NativeListener listener) {
  std::lock_guard lock(mu_);
  std::uint64_t id = next_++;
  native_.emplace(id, Native{std::move(event), std::move(listener)});
  return id;
}

bool EventRegistry::unlisten(std::string_view event, std::uint64_t id) {
  std::lock_guard lock(mu_);
  // The id must also match the event name, so an id given with the wrong event removes nothing.
  // Page listeners are checked first.
  if (auto it = page_.find(id); it != page_.end() && it->second.event == event) {
    page_.erase(it);
    return true;
  }
  if (auto it = native_.find(id); it != native_.end() && it->second.event == event) {
    native_.erase(it);
    return true;
  }
  return false;
}

void EventRegistry::forget_window(std::string_view window) {
  std::lock_guard lock(mu_);
  std::erase_if(page_, [&](const auto& entry) { return entry.second.window == window; });
}

std::vector<std::string> EventRegistry::page_targets(std::string_view event,
                                                     std::optional<std::string_view> target) const {
  std::lock_guard lock(mu_);
  // The std::set removes duplicates when one window has several listeners of the event, and it
  // orders the labels.
  std::set<std::string> windows;
  for (const auto& [id, l] : page_)
    if (l.event == event && (!target || l.window == *target)) windows.insert(l.window);
  return {windows.begin(), windows.end()};
}

void EventRegistry::notify_native(std::string_view event, const nlohmann::json& payload,
                                  const std::string& source) const {
  // Callbacks are copied out and run after the lock is released, so a listener may call listen or
  // unlisten without deadlocking. Ascending ids keep registration order.
  std::vector<NativeListener> calls;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, n] : native_)
      if (n.event == event) calls.push_back(n.listener);
  }
  for (const auto& call : calls) call(payload, source);
}

std::string dispatch_expression(std::string_view ipc_object, std::string_view event, const nlohmann::json& payload) {
  const std::string client = "window." + std::string(ipc_object);
  // When `window.<ipc_object>` is absent, the expression evaluates to null instead of throwing.
  return "(" + client + " ? " + client + ".dispatch(" + page_json(event) + "," + page_json(payload) + ") : null)";
}

std::string dispatch_script(std::string_view ipc_object, std::string_view event, const nlohmann::json& payload) {
  return dispatch_expression(ipc_object, event, payload) + ";";
}

}  // namespace fw
