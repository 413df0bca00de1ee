// The resources group: frees an image, a menu or menu entry, or a tray icon.
#include "framework/args.h"
#include "framework/core/groups.h"

namespace fw::core {

// Only tray icons and menu nodes have state beyond their table entry; every other kind returns at
// once. A menu that is the app menu is cleared, and each window with no menu bar of its own loses
// the displayed bar. Independently, a menu shown as this window's own bar is cleared from it.
void release_resource(Resources& resources, const AppHandle& app, const std::string& window, ResourceId rid,
                      const Resource& resource) {
  if (std::holds_alternative<TrayIcon>(resource)) {
    app.tray_remove(rid);
    resources.trays.erase(rid);
    return;
  }
  if (!std::holds_alternative<MenuNode>(resource)) return;
  auto w = app.get_window(window);
  if (resources.app_menu == rid) {
    resources.app_menu.reset();
    resources.app_menu_at.reset();
    for (const auto& label : app.window_labels())
      if (auto shown = app.get_window(label); shown && !resources.menu_bars[label])
        (void)shown->set_menu_bar(std::nullopt, {});
  }
  if (auto it = resources.menu_bars.find(window); it != resources.menu_bars.end() && it->second == rid) {
    it->second.reset();
    if (w) (void)w->set_menu_bar(std::nullopt, {});
  }
}

Plugin resources_group(std::shared_ptr<Resources> resources) {
  CommandMap c;
  c["close"] = [resources](Invoke& call) -> Result {
    auto rid = arg_u64(call, "rid");
    if (!rid) return tl::unexpected(rid.error());
    auto closed = resources->table(caller(call)).close(*rid);
    if (!closed) return tl::unexpected("invalid args `rid` for command `" + call.command + "`: " + closed.error());
    // Runs only after close succeeded, and it uses the resource that close handed back.
    release_resource(*resources, *call.webview.app, caller(call), *rid, *closed);
    return nullptr;
  };
  Plugin plugin = group_plugin("resources", std::move(c));
  // A closing window takes its resources with it.
  plugin.window_closing = [resources](const Window& window) {
    auto it = resources->tables.find(window.label());
    if (it == resources->tables.end()) return;
    // The entries are taken out and the table erased before release runs, so nothing can reach the
    // closing window's table while its resources are released.
    auto items = std::move(it->second.all());
    resources->tables.erase(it);
    for (const auto& [rid, resource] : items)
      release_resource(*resources, window.app_handle(), window.label(), rid, resource);
    resources->menu_bars.erase(window.label());
  };
  return plugin;
}

}  // namespace fw::core
