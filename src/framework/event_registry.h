// Who listens to which event: the page's listeners (by window) and native ones. Safe to
// use from any thread; native callbacks run outside the registry's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace fw {

// A native listener: the event's payload and the label of the window that sent it.
using NativeListener = std::function<void(const nlohmann::json& payload, const std::string& source)>;

class EventRegistry {
 public:
  // A page listener of `event` in the window `window`; returns its id (never 0).
  std::uint64_t listen(std::string event, std::string window);
  std::uint64_t listen_native(std::string event, NativeListener listener);
  // Removes the listener `id` of `event`; false when there is none.
  bool unlisten(std::string_view event, std::uint64_t id);
  // Removes every page listener of a window that is going away.
  void forget_window(std::string_view window);

  // The windows whose page listens to `event` (each once, in label order); with `target`,
  // only that window.
  std::vector<std::string> page_targets(std::string_view event,
                                        std::optional<std::string_view> target = std::nullopt) const;
  // Calls the native listeners of `event`, in the order they were registered.
  void notify_native(std::string_view event, const nlohmann::json& payload, const std::string& source) const;

 private:
  struct PageListener {
    std::string event, window;
  };
  struct Native {
    std::string event;
    NativeListener listener;
  };
  mutable std::mutex mu_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, PageListener> page_;
  std::map<std::uint64_t, Native> native_;
};

// The expression that hands an event to the page's listeners through the page's IPC client
// window.<ipc_object>; its value is a promise that settles when their handlers (and the
// promises they return) have finished.
std::string dispatch_expression(std::string_view ipc_object, std::string_view event, const nlohmann::json& payload);
// The same as a statement.
std::string dispatch_script(std::string_view ipc_object, std::string_view event, const nlohmann::json& payload);

}  // namespace fw
