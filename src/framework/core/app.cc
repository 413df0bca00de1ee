// The app group: the application's name, versions and identifier, how this copy was
// installed, and listeners for the application's own events.
#include <map>
#include <mutex>

#include "framework/args.h"
#include "framework/core/groups.h"
#include "framework/version.h"
#include "platform/package_kind.h"

namespace fw::core {

namespace {

constexpr char kCloseRequested[] = "close_requested";

// The application's events and who listens to them.
struct AppListeners {
  std::mutex mu;
  std::uint64_t next = 1;
  std::map<std::uint64_t, std::pair<std::string, std::string>> listeners;  // id -> (event, window)

  std::vector<std::string> windows_for(const std::string& event) {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& [id, l] : listeners)
      if (l.first == event && std::find(out.begin(), out.end(), l.second) == out.end()) out.push_back(l.second);
    return out;
  }
};

// The package kind this copy was installed from; null when it runs from a build folder.
nlohmann::json bundle_type() {
  if (auto kind = platform::installed_package_kind()) return *kind;
  return nullptr;
}

}  // namespace

Plugin app_group() {
  auto listeners = std::make_shared<AppListeners>();
  CommandMap c;
  c["version"] = [](Invoke& call) -> Result { return call.webview.app->config().version; };
  c["name"] = [](Invoke& call) -> Result { return call.webview.app->config().product_name; };
  c["identifier"] = [](Invoke& call) -> Result { return call.webview.app->config().identifier; };
  c["fw_version"] = [](Invoke&) -> Result { return std::string(kFrameworkVersion); };
  c["bundle_type"] = [](Invoke&) -> Result { return bundle_type(); };
  c["supports_multiple_windows"] = [](Invoke&) -> Result { return true; };
  c["register_listener"] = [listeners](Invoke& call) -> Result {
    auto event = arg_text(call, "event");
    if (!event) return tl::unexpected(event.error());
    if (*event != kCloseRequested)
      return tl::unexpected("invalid args `event` for command `" + call.command + "`: the application has no event \"" +
                            *event + "\" (it sends \"close_requested\")");
    std::lock_guard lock(listeners->mu);
    std::uint64_t id = listeners->next++;
    listeners->listeners.emplace(id, std::make_pair(*event, caller(call)));
    return id;
  };
  c["remove_listener"] = [listeners](Invoke& call) -> Result {
    auto id = arg_u64(call, "id");
    if (!id) return tl::unexpected(id.error());
    std::lock_guard lock(listeners->mu);
    if (!listeners->listeners.erase(*id))
      return tl::unexpected("invalid args `id` for command `" + call.command + "`: there is no application listener " +
                            std::to_string(*id));
    return nullptr;
  };
  Plugin plugin = group_plugin("app", std::move(c));
  // A close request reaches the listening pages first; the window closes once their
  // handlers have finished, or after a short while at most.
  plugin.close_requested = [listeners](const Window& window, std::function<void()> proceed) {
    auto targets = listeners->windows_for(kCloseRequested);
    if (targets.empty()) return false;
    auto app = window.app_handle();
    auto pending = std::make_shared<std::size_t>(targets.size());
    auto done = [pending, proceed = std::move(proceed)] {
      if (--*pending == 0) proceed();
    };
    for (const auto& label : targets) {
      auto listener = app.get_window(label);
      if (!listener) {
        done();
        continue;
      }
      const std::string& ipc_object = app.config().page_names.ipc_object;
      listener->run_script(
          "return " + dispatch_expression(ipc_object, kCloseRequested, {{"label", window.label()}}) + ";",
          std::chrono::milliseconds(2000), done);
    }
    return true;
  };
  auto forget = [listeners](const Window& window) {
    std::lock_guard lock(listeners->mu);
    std::erase_if(listeners->listeners, [&](const auto& e) { return e.second.second == window.label(); });
  };
  plugin.window_closing = forget;
  plugin.document_replaced = forget;
  return plugin;
}

}  // namespace fw::core
