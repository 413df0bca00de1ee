// The tray group: status-area icons with icon, tooltip, title, menu and visibility; their
// clicks reach the page as the event "tray_event".
#include <filesystem>

#include "base/guarded.h"
#include "framework/args.h"
#include "framework/core/groups.h"

namespace fw::core {

namespace {

// The shared wording of argument errors, naming the key and the command.
std::string bad(const Invoke& call, std::string_view key, const std::string& why) {
  return "invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + why;
}

struct TrayCommands {
  std::shared_ptr<Resources> resources;

  // Looks the icon up in the calling window's table only. An unknown rid or a resource of another
  // kind gives the table's error, prefixed as an error in "rid".
  tl::expected<TrayIcon*, std::string> tray(const Invoke& call) const {
    auto rid = arg_u64(call, "rid");
    if (!rid) return tl::unexpected(rid.error());
    auto t = resources->table(caller(call)).get<TrayIcon>(*rid);
    if (!t) return tl::unexpected(bad(call, "rid", t.error()));
    return *t;
  }

  // A linear scan of one window's table. Ids are therefore unique per window only, which is also
  // all make_tray checks. A window with no table has no icons.
  std::optional<ResourceId> find(const std::string& window, const std::string& id) const {
    auto t = resources->tables.find(window);
    if (t == resources->tables.end()) return std::nullopt;
    for (auto& [rid, r] : t->second.all())
      if (const auto* tray = std::get_if<TrayIcon>(&r); tray && tray->id == id) return rid;
    return std::nullopt;
  }

  // Shows the icon as it now is, with `menu` as its menu's view when the caller built that
  // already (a menu that would show too many entries is shown as none); the backend's
  // error when the desktop has no status area.
  tl::expected<void, std::string> show(const AppHandle& app, const std::string& window, ResourceId rid,
                                       std::optional<MenuView> menu = std::nullopt) const {
    auto& t = resources->table(window);
    auto icon = t.get<TrayIcon>(rid);
    if (!icon) return tl::unexpected(icon.error());
    const TrayIcon& ti = **icon;
    TrayView view{
        ti.id,           ti.icon, ti.tooltip, ti.title, std::move(menu), ti.visible, ti.show_menu_on_left_click,
        ti.temp_dir_path};
    // When no view was passed, one is built from the stored menu rid; a failed build leaves the
    // icon without a menu instead of failing the show.
    if (!view.menu && ti.menu)
      if (auto built = menu_view(t, *ti.menu)) view.menu = std::move(*built);
    std::string id = ti.id;
    // Called from the D-Bus C callbacks: nothing may leave it by an exception.
    auto on_event = [app, window, id, rid](nlohmann::json event) {
      guarded_logged("a tray icon's event", [&] {
        event["id"] = id;
        event["rid"] = rid;
        deliver_event(app, "tray_event", event, window, window);
      });
    };
    return app.tray_show(rid, view, on_event, menu_activated(resources, app, window));
  }

  Result updated(const Invoke& call, std::optional<MenuView> menu) const {
    // Dereferenced without a check because this runs only after tray(call) has already read the
    // same rid successfully.
    auto rid = *arg_u64(call, "rid");
    auto shown = show(*call.webview.app, caller(call), rid, std::move(menu));
    if (!shown) return tl::unexpected(shown.error());
    return nullptr;
  }
};

// An absent key means "no image", which clears the icon in the setters; a present key must parse
// as an image, or its error is returned.
tl::expected<std::optional<Image>, std::string> optional_image(const TrayCommands& t, const Invoke& call,
                                                               std::string_view key) {
  auto raw = arg_optional_value(call, key);
  if (!raw) return tl::unexpected(raw.error());
  if (!*raw) return std::optional<Image>();
  auto image = image_arg(*t.resources, call, key);
  if (!image) return tl::unexpected(image.error());
  return std::optional<Image>(std::move(*image));
}

// The view of the menu the call names under "menu" (its rid is the menu's); none when the
// call names none.
tl::expected<std::optional<MenuView>, std::string> optional_menu(const TrayCommands& t, const Invoke& call) {
  // The view is built here, before anything changes, so a bad menu fails as an argument error and
  // is then reused by show instead of rebuilt.
  auto rid = arg_optional_u64(call, "menu");
  if (!rid) return tl::unexpected(rid.error());
  if (!*rid) return std::optional<MenuView>();
  auto n = t.resources->table(caller(call)).get<MenuNode>(**rid);
  if (!n) return tl::unexpected(bad(call, "menu", n.error()));
  if ((*n)->kind != MenuNode::Kind::menu && (*n)->kind != MenuNode::Kind::submenu)
    return tl::unexpected(bad(call, "menu", "a tray icon's menu is a menu or submenu"));
  auto view = menu_view(t.resources->table(caller(call)), **rid);
  if (!view) return tl::unexpected(bad(call, "menu", view.error()));
  return std::optional<MenuView>(std::move(*view));
}

std::optional<ResourceId> rid_of(const std::optional<MenuView>& menu) {
  return menu ? std::optional<ResourceId>(menu->rid) : std::nullopt;
}

// An absent folder is allowed; a relative one is rejected.
tl::expected<std::optional<std::string>, std::string> temp_dir_arg(const Invoke& call, std::string_view key) {
  auto path = arg_optional_text(call, key);
  if (!path) return path;
  if (*path && !std::filesystem::path(**path).is_absolute())
    return tl::unexpected(bad(call, key, "the folder for icon files must be an absolute path"));
  return path;
}

// A setter of one field, shown at once; `set` answers the view of the icon's menu when it
// built one.
Command menu_setter(
    const TrayCommands& t,
    std::function<tl::expected<std::optional<MenuView>, std::string>(const TrayCommands&, Invoke&, TrayIcon&)> set) {
  // Snapshots the icon, lets `set` change it in place, then shows it. If showing fails, the
  // snapshot is restored, so the stored icon and the displayed one stay in step. Each setter below
  // assigns only after its checks pass, so an error from `set` leaves the icon unchanged.
  return [t, set = std::move(set)](Invoke& call) -> Result {
    auto tray = t.tray(call);
    if (!tray) return tl::unexpected(tray.error());
    TrayIcon before = **tray;
    auto menu = set(t, call, **tray);
    if (!menu) return tl::unexpected(menu.error());
    auto shown = t.updated(call, std::move(*menu));
    if (!shown) **tray = std::move(before);
    return shown;
  };
}

// A setter of one field, shown at once.
Command setter(const TrayCommands& t,
               std::function<tl::expected<void, std::string>(const TrayCommands&, Invoke&, TrayIcon&)> set) {
  // Returning no view makes show rebuild the menu from the stored rid.
  return menu_setter(t,
                     [set = std::move(set)](const TrayCommands& tc, Invoke& call,
                                            TrayIcon& tray) -> tl::expected<std::optional<MenuView>, std::string> {
                       if (auto ok = set(tc, call, tray); !ok) return tl::unexpected(ok.error());
                       return std::nullopt;
                     });
}

// Every argument is checked before anything is stored. A duplicate id in the caller's window is
// rejected. Defaults are: menu on left click on, and template mode off.
Result make_tray(const TrayCommands& t, Invoke& call) {
  TrayIcon tray;
  auto id = arg_optional_text(call, "id");
  auto tooltip = arg_optional_text(call, "tooltip");
  auto title = arg_optional_text(call, "title");
  for (const auto* e : {&id, &tooltip, &title})
    if (!*e) return tl::unexpected(e->error());
  auto icon = optional_image(t, call, "icon");
  if (!icon) return tl::unexpected(icon.error());
  auto menu = optional_menu(t, call);
  if (!menu) return tl::unexpected(menu.error());
  auto left = arg_optional_bool(call, "show_menu_on_left_click");
  if (!left) return tl::unexpected(left.error());
  auto as_template = arg_optional_bool(call, "icon_as_template");
  if (!as_template) return tl::unexpected(as_template.error());
  auto temp = temp_dir_arg(call, "temp_dir_path");
  if (!temp) return tl::unexpected(temp.error());
  if (*id && t.find(caller(call), **id))
    return tl::unexpected(bad(call, "id", "there is already a tray icon with the id \"" + **id + "\""));
  tray.tooltip = *tooltip;
  tray.title = *title;
  tray.icon = std::move(*icon);
  tray.menu = rid_of(*menu);
  tray.show_menu_on_left_click = left->value_or(true);
  tray.icon_as_template = as_template->value_or(false);
  tray.temp_dir_path = *temp;
  ResourceId rid = t.resources->add(caller(call), std::move(tray));
  // The default id needs the rid, which exists only after the icon is added. Example: rid 7 gives
  // "tray-7".
  auto stored = *t.resources->table(caller(call)).get<TrayIcon>(rid);
  stored->id = id->value_or("tray-" + std::to_string(rid));
  if (auto shown = t.show(*call.webview.app, caller(call), rid, std::move(*menu)); !shown) {
    (void)t.resources->table(caller(call)).close(rid);
    return tl::unexpected(shown.error());
  }
  // Records the owning window of the shown icon; release_resource removes this entry when the icon
  // is closed.
  t.resources->trays[rid] = caller(call);
  // Answers both values because the id may have been generated.
  return nlohmann::json{{"rid", rid}, {"id", stored->id}};
}

Result find_tray(const TrayCommands& t, Invoke& call) {
  auto id = arg_text(call, "id");
  if (!id) return tl::unexpected(id.error());
  auto rid = t.find(caller(call), *id);
  // A missing id answers null, not an error.
  return rid ? nlohmann::json(*rid) : nlohmann::json(nullptr);
}

Result remove_tray(const TrayCommands& t, Invoke& call) {
  auto id = arg_text(call, "id");
  if (!id) return tl::unexpected(id.error());
  auto rid = t.find(caller(call), *id);
  // An unknown id is an error, unlike get_by_id.
  if (!rid) return tl::unexpected(bad(call, "id", "there is no tray icon with the id \"" + *id + "\""));
  auto closed = t.resources->table(caller(call)).close(*rid);
  // Release runs only when close succeeds, and a failed close still answers success.
  if (closed) release_resource(*t.resources, *call.webview.app, caller(call), *rid, *closed);
  return nullptr;
}

}  // namespace

Plugin tray_group(std::shared_ptr<Resources> resources) {
  // Each command captures its own copy of this struct; all copies share the same Resources through
  // the shared pointer.
  TrayCommands t{std::move(resources)};
  CommandMap c;
  c["new"] = [t](Invoke& call) { return make_tray(t, call); };
  c["get_by_id"] = [t](Invoke& call) { return find_tray(t, call); };
  c["remove_by_id"] = [t](Invoke& call) { return remove_tray(t, call); };
  c["set_icon"] =
      setter(t, [](const TrayCommands& tc, Invoke& call, TrayIcon& tray) -> tl::expected<void, std::string> {
        auto icon = optional_image(tc, call, "icon");
        if (!icon) return tl::unexpected(icon.error());
        tray.icon = std::move(*icon);
        return {};
      });
  c["set_icon_with_as_template"] =
      setter(t, [](const TrayCommands& tc, Invoke& call, TrayIcon& tray) -> tl::expected<void, std::string> {
        // Both arguments are checked before either field is assigned.
        auto icon = optional_image(tc, call, "icon");
        if (!icon) return tl::unexpected(icon.error());
        auto as_template = arg_bool(call, "as_template");
        if (!as_template) return tl::unexpected(as_template.error());
        tray.icon = std::move(*icon);
        tray.icon_as_template = *as_template;
        return {};
      });
  c["set_icon_as_template"] =
      setter(t, [](const TrayCommands&, Invoke& call, TrayIcon& tray) -> tl::expected<void, std::string> {
        auto as_template = arg_bool(call, "as_template");
        if (!as_template) return tl::unexpected(as_template.error());
        tray.icon_as_template = *as_template;
        return {};
      });
  c["set_menu"] = menu_setter(
      t,
      [](const TrayCommands& tc, Invoke& call, TrayIcon& tray) -> tl::expected<std::optional<MenuView>, std::string> {
        // An absent "menu" clears the icon's menu; the view is returned so show reuses it.
        auto menu = optional_menu(tc, call);
        if (!menu) return tl::unexpected(menu.error());
        tray.menu = rid_of(*menu);
        return menu;
      });
  c["set_tooltip"] =
      setter(t, [](const TrayCommands&, Invoke& call, TrayIcon& tray) -> tl::expected<void, std::string> {
        // An absent tooltip clears the current one.
        auto tooltip = arg_optional_text(call, "tooltip");
        if (!tooltip) return tl::unexpected(tooltip.error());
        tray.tooltip = *tooltip;
        return {};
      });
  c["set_title"] = setter(t, [](const TrayCommands&, Invoke& call, TrayIcon& tray) -> tl::expected<void, std::string> {
    // An absent title clears the current one.
    auto title = arg_optional_text(call, "title");
    if (!title) return tl::unexpected(title.error());
    tray.title = *title;
    return {};
  });
  c["set_visible"] =
      setter(t, [](const TrayCommands&, Invoke& call, TrayIcon& tray) -> tl::expected<void, std::string> {
        auto visible = arg_bool(call, "visible");
        if (!visible) return tl::unexpected(visible.error());
        tray.visible = *visible;
        return {};
      });
  c["set_temp_dir_path"] =
      setter(t, [](const TrayCommands&, Invoke& call, TrayIcon& tray) -> tl::expected<void, std::string> {
        // The same absolute-path rule applies as in "new", but the argument is read under the key
        // "path".
        auto path = temp_dir_arg(call, "path");
        if (!path) return tl::unexpected(path.error());
        tray.temp_dir_path = *path;
        return {};
      });
  c["set_show_menu_on_left_click"] =
      setter(t, [](const TrayCommands&, Invoke& call, TrayIcon& tray) -> tl::expected<void, std::string> {
        auto enabled = arg_bool(call, "enabled");
        if (!enabled) return tl::unexpected(enabled.error());
        tray.show_menu_on_left_click = *enabled;
        return {};
      });
  return group_plugin("tray", std::move(c));
}

}  // namespace fw::core
