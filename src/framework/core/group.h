// What the core groups share: a command table per group, the window a call is about, the
// records in their page form, and the per-window resource tables.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "framework/app.h"
#include "framework/resource_table.h"

namespace fw::core {

using Result = tl::expected<nlohmann::json, std::string>;
using Command = std::function<Result(Invoke& call)>;
using CommandMap = std::map<std::string, Command, std::less<>>;

// A plug-in that answers the commands of `commands` (and declines every other name).
Plugin group_plugin(std::string name, CommandMap commands);

// The window the call names with its optional "label" argument, else the calling window.
tl::expected<Window, std::string> target_window(const Invoke& call);

// The answer of a command that exists only on other systems.
Result not_on_this_platform(const Invoke& call);

nlohmann::json size_json(PhysicalSize size);
nlohmann::json position_json(PhysicalPosition position);
nlohmann::json monitor_json(const MonitorInfo& monitor);

// The resources of every window, and the state that ties them to the backend. Used on the
// main thread only (every command and every backend callback runs there).
struct Resources {
  ResourceId next = 1;
  std::map<std::string, ResourceTable> tables;            // by window label
  std::map<std::string, std::optional<ResourceId>> menu_bars;  // window label -> its menu
  std::optional<ResourceId> app_menu;                     // shown on every window without its own
  std::optional<std::pair<std::string, ResourceId>> app_menu_at;  // its window's table and id
  std::map<ResourceId, std::string> trays;                // tray rid -> window label

  ResourceTable& table(const std::string& window) { return tables[window]; }
  ResourceId add(const std::string& window, Resource resource) {
    ResourceId id = next++;
    tables[window].add(id, std::move(resource));
    return id;
  }
};

// The window of the calling page, by label ("" when it has none).
inline const std::string& caller(const Invoke& call) { return call.webview.window_label; }

}  // namespace fw::core
