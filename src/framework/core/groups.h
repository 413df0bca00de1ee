// The nine groups' plug-ins; core.cc puts them together with their shared state.
#pragma once

#include <memory>

#include "framework/core/group.h"

namespace fw::core {

Plugin window_group();
Plugin webview_group();
Plugin app_group();
Plugin event_group();
Plugin path_group();
Plugin image_group(std::shared_ptr<Resources> resources);
Plugin resources_group(std::shared_ptr<Resources> resources);
Plugin menu_group(std::shared_ptr<Resources> resources);
Plugin tray_group(std::shared_ptr<Resources> resources);

// A command that answers one field of the target window's facts.
Command window_fact(std::function<nlohmann::json(const WindowFacts&)> pick);
// A command that does one thing to the target window and answers null.
Command window_action(std::function<tl::expected<void, std::string>(const Window&)> act);

// The base folder `name` of the path group ("app_data", "home", ...).
tl::expected<std::string, std::string> base_directory(const AppHandle& app, std::string_view name);

// Delivers an event to the page listeners of the window `target` (every window when
// absent) and, without a target, to the native listeners.
void deliver_event(const AppHandle& app, const std::string& event, const nlohmann::json& payload,
                   const std::optional<std::string>& target, const std::string& source);

// The image the call names under `key` in the caller's table (an image id).
tl::expected<Image, std::string> image_arg(Resources& resources, const Invoke& call, std::string_view key);

// The menu `rid` of the table as the backend shows it; the refusal when it is not a menu
// entry, or when it would show more than kMaxShownMenuEntries entries.
tl::expected<MenuView, std::string> menu_view(ResourceTable& table, ResourceId rid);
// Activation of an entry of a menu in `window`'s table: a check entry takes its new state,
// and the window's page hears "menu_item_activated".
MenuActivated menu_activated(std::shared_ptr<Resources> resources, const AppHandle& app, const std::string& window);

// The frees that go with a closed resource: a tray icon leaves the status area, a menu
// leaves the menu bars that showed it.
void release_resource(Resources& resources, const AppHandle& app, const std::string& window, ResourceId rid,
                      const Resource& resource);

}  // namespace fw::core
