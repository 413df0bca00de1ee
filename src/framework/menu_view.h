// A menu as the backend shows it: a snapshot of the page's menu resources, and the tray
// icon's whole state. Plain records, no toolkit types.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/resource_table.h"

namespace fw {

struct MenuView {
  ResourceId rid = 0;
  MenuNode::Kind kind = MenuNode::Kind::item;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;  // in GTK's form ("<Control>s"), already checked
  std::optional<Image> icon;
  std::string predefined;
  std::vector<MenuView> children;
};

// Called on the main thread when the user activates an entry; `checked` is the check
// entry's new state.
using MenuActivated = std::function<void(ResourceId rid, bool checked)>;

struct TrayView {
  std::string id;
  std::optional<Image> icon;
  std::optional<std::string> tooltip, title;
  std::optional<MenuView> menu;
  bool visible = true;
  bool show_menu_on_left_click = true;
  std::optional<std::string> temp_dir_path;
};

// Called on the main thread for the tray icon's own events (clicks, scrolling); the
// payload is the event's record.
using TrayEvent = std::function<void(nlohmann::json event)>;

}  // namespace fw
