// The resources the page makes and refers to by id: images, menus and menu items, tray
// icons. Each window has one table; ids are unique across all tables of the process, and
// resources|close (or the window's closing) frees them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "framework/assets.h"

namespace fw {

using ResourceId = std::uint64_t;

// Width × height pixels, red, green, blue, alpha, top row first.
struct Image {
  Bytes rgba;
  std::uint32_t width = 0, height = 0;
};

// A menu, or one entry of a menu. Menus and submenus hold their entries by id; an entry
// may sit in several menus at once.
struct MenuNode {
  enum class Kind { menu, submenu, item, check, icon, predefined, separator };
  Kind kind = Kind::item;
  std::string id;  // the page's own id, sent back when the entry is activated
  std::string text;
  bool enabled = true;
  bool checked = false;                    // check entries
  std::optional<std::string> accelerator;  // as the page wrote it, such as "CmdOrCtrl+S"
  std::optional<Image> icon;               // icon entries
  std::string predefined;                  // predefined entries: "copy", "paste", ...
  std::vector<ResourceId> children;        // menus and submenus
};

struct TrayIcon {
  std::string id;
  std::optional<Image> icon;
  std::optional<std::string> tooltip, title;
  std::optional<ResourceId> menu;
  bool visible = true;
  bool show_menu_on_left_click = true;
  bool icon_as_template = false;
  std::optional<std::string> temp_dir_path;
};

using Resource = std::variant<Image, MenuNode, TrayIcon>;

// The kind's name as the page writes it ("image", "menu", "submenu", "item", "check",
// "icon", "predefined", "separator", "tray").
std::string resource_kind_name(const Resource& resource);
const char* menu_kind_name(MenuNode::Kind kind);
// The kind with its article: "an item", "a check".
std::string menu_kind_phrase(MenuNode::Kind kind);
std::optional<MenuNode::Kind> menu_kind_from_name(std::string_view name);

class ResourceTable {
 public:
  // Stores `resource` under `id` (the caller draws ids from one counter).
  void add(ResourceId id, Resource resource);
  bool contains(ResourceId id) const { return items_.count(id) != 0; }
  // The resource of this kind, or an error naming the id (unknown, closed, or of another kind).
  template <typename T>
  tl::expected<T*, std::string> get(ResourceId id);
  // Frees the resource; an error for an id that is not (or no longer) there.
  tl::expected<Resource, std::string> close(ResourceId id);
  // Every resource, for the window's closing.
  std::map<ResourceId, Resource>& all() { return items_; }

 private:
  std::map<ResourceId, Resource> items_;
};

std::string unknown_resource(ResourceId id);

template <typename T>
const char* expected_kind_name();
template <>
inline const char* expected_kind_name<Image>() {
  return "an image";
}
template <>
inline const char* expected_kind_name<MenuNode>() {
  return "a menu or menu item";
}
template <>
inline const char* expected_kind_name<TrayIcon>() {
  return "a tray icon";
}

template <typename T>
tl::expected<T*, std::string> ResourceTable::get(ResourceId id) {
  auto it = items_.find(id);
  if (it == items_.end()) return tl::unexpected(unknown_resource(id));
  if (auto* value = std::get_if<T>(&it->second)) return value;
  return tl::unexpected("the resource " + std::to_string(id) + " is " + resource_kind_name(it->second) + ", not " +
                        expected_kind_name<T>());
}

}  // namespace fw
