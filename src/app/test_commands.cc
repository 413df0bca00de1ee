/*
 * Wraps the real command handler so that five "__test_" commands are answered here and every other
 * call passes to the wrapped handler unchanged. One counter is shared by every wrapper this
 * returns.
 */
#include "app/test_commands.h"

#include <atomic>

#include "framework/app.h"

namespace orvo {

fw::InvokeHandler with_test_commands(fw::InvokeHandler next) {
  static std::atomic<int> calls{0};
  return [next = std::move(next)](fw::Invoke&& call) {
    // The counter rises for every "__test_" command, known or not, before any dispatch. So
    // "__test_calls" counts itself: after two earlier test calls it answers 3.
    int count = call.command.starts_with("__test_") ? ++calls : calls.load();
    if (call.command == "__test_echo") {
      nlohmann::json headers = nlohmann::json::object();
      for (const auto& [k, v] : call.headers.items) headers[k] = v;
      nlohmann::json payload = std::holds_alternative<nlohmann::json>(call.payload)
                                   ? std::get<nlohmann::json>(call.payload)
                                   : nlohmann::json(std::get<fw::Bytes>(call.payload));
      call.resolver.resolve({{"payload", payload}, {"headers", headers}, {"window", call.webview.window_label}});
      return true;
    }
    if (call.command == "__test_bytes") {
      auto* bytes = std::get_if<fw::Bytes>(&call.payload);
      call.resolver.resolve_bytes(bytes ? *bytes : fw::Bytes{});
      return true;
    }
    if (call.command == "__test_fail") {
      call.resolver.reject("requested failure");
      return true;
    }
    if (call.command == "__test_emit") {
      const auto* args = std::get_if<nlohmann::json>(&call.payload);
      // A payload that is not JSON, or that lacks "event", is rejected but still counts as
      // handled, so it never reaches the next handler.
      if (!args || !args->contains("event")) {
        call.resolver.reject("__test_emit needs an event name");
        return true;
      }
      call.webview.app->emit(args->at("event").get<std::string>(), args->value("payload", nlohmann::json()));
      call.resolver.resolve(nullptr);
      return true;
    }
    if (call.command == "__test_calls") {
      call.resolver.resolve(count);
      return true;
    }
    return next(std::move(call));
  };
}

}  // namespace orvo
