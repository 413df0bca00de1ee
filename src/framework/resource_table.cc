/*
 * Maps menu kinds to and from their page names through one table, builds the kind phrases used in
 * error messages, and adds and removes entries of a ResourceTable. Both lookups scan the
 * seven-entry table linearly.
 */
#include "framework/resource_table.h"

namespace fw {

namespace {
constexpr std::pair<MenuNode::Kind, const char*> kMenuKinds[] = {
    {MenuNode::Kind::menu, "menu"},           {MenuNode::Kind::submenu, "submenu"},
    {MenuNode::Kind::item, "item"},           {MenuNode::Kind::check, "check"},
    {MenuNode::Kind::icon, "icon"},           {MenuNode::Kind::predefined, "predefined"},
    {MenuNode::Kind::separator, "separator"},
};
}  // namespace

// A kind that is not in the table falls back to "item".
const char* menu_kind_name(MenuNode::Kind kind) {
  for (const auto& [k, name] : kMenuKinds)
    if (k == kind) return name;
  return "item";
}

std::optional<MenuNode::Kind> menu_kind_from_name(std::string_view name) {
  for (const auto& [k, n] : kMenuKinds)
    if (name == n) return k;
  return std::nullopt;
}

std::string menu_kind_phrase(MenuNode::Kind kind) {
  std::string name = menu_kind_name(kind);
  // The article depends only on the first letter: "item" and "icon" get "an", and every other name
  // gets "a".
  return (name.front() == 'i' ? "an " : "a ") + name;
}

std::string resource_kind_name(const Resource& resource) {
  if (std::holds_alternative<Image>(resource)) return "an image";
  if (const auto* node = std::get_if<MenuNode>(&resource)) return menu_kind_phrase(node->kind);
  // Neither an Image nor a MenuNode leaves only the variant's third type, TrayIcon.
  return "a tray icon";
}

std::string unknown_resource(ResourceId id) {
  return "there is no resource with the id " + std::to_string(id) + " (it was never made here or is closed)";
}

// insert_or_assign replaces any resource already stored under the id.
void ResourceTable::add(ResourceId id, Resource resource) { items_.insert_or_assign(id, std::move(resource)); }

tl::expected<Resource, std::string> ResourceTable::close(ResourceId id) {
  auto it = items_.find(id);
  if (it == items_.end()) return tl::unexpected(unknown_resource(id));
  // The resource is moved out and returned, so the caller receives what was held under the id.
  Resource out = std::move(it->second);
  items_.erase(it);
  return out;
}

}  // namespace fw
