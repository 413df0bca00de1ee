// The menu group: menus and their entries as resources, shown as a window's menu bar or
// popped up; an activated entry reaches the page as the event "menu_item_activated".
#include <map>
#include <set>

#include "base/guarded.h"
#include "framework/args.h"
#include "framework/core/accelerator.h"
#include "framework/core/groups.h"
#include "framework/menu_tree.h"

namespace fw::core {

namespace {

using Kind = MenuNode::Kind;

// One built-in edit entry. `name` is matched against the "predefined" argument; `text` and
// `accelerator` are the defaults used when a call gives none.
struct Predefined {
  const char* name;
  const char* text;
  const char* accelerator;
};
// Entries the web view carries out by itself.
constexpr Predefined kPredefined[] = {
    {"undo", "Undo", "CmdOrCtrl+Z"}, {"redo", "Redo", "CmdOrCtrl+Shift+Z"}, {"cut", "Cut", "CmdOrCtrl+X"},
    {"copy", "Copy", "CmdOrCtrl+C"}, {"paste", "Paste", "CmdOrCtrl+V"},     {"select_all", "Select All", "CmdOrCtrl+A"},
};

// Every refusal in this group has the same shape: the argument's name, the command and the reason.
std::string bad(const Invoke& call, std::string_view key, const std::string& why) {
  return "invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + why;
}

// Only menus and submenus may hold entries. container() and make_node decide by this whether
// "items" applies.
bool holds_children(Kind kind) { return kind == Kind::menu || kind == Kind::submenu; }

// Menu bars' views by the table and the menu they are shown from; absent for a bar that
// would show too many entries.
using BarViews = std::map<std::pair<std::string, ResourceId>, std::optional<MenuView>>;

// Holds the shared Resources and the lookups every menu command needs. Each command lambda gets
// its own copy, and all copies point to the same Resources through the shared pointer.
struct MenuCommands {
  std::shared_ptr<Resources> resources;

  // Every lookup goes through the calling window's table, so a page can name only the menu entries
  // it created itself.
  ResourceTable& table(const Invoke& call) const { return resources->table(caller(call)); }

  // Reads an id under `key` and fetches it as a MenuNode. A malformed id, an unknown id and a
  // resource of another type all become a refusal on that key.
  tl::expected<MenuNode*, std::string> node(const Invoke& call, std::string_view key) const {
    auto rid = arg_u64(call, key);
    if (!rid) return tl::unexpected(rid.error());
    auto n = table(call).get<MenuNode>(*rid);
    if (!n) return tl::unexpected(bad(call, key, n.error()));
    return *n;
  }

  // Like node, but only a menu or a submenu passes. For example, the rid of a plain item is
  // refused as holding no entries.
  tl::expected<MenuNode*, std::string> container(const Invoke& call) const {
    auto n = node(call, "rid");
    if (!n) return n;
    if (!holds_children((*n)->kind))
      return tl::unexpected(bad(call, "rid", menu_kind_phrase((*n)->kind) + " holds no entries"));
    return n;
  }

  // The entries named by "items", checked to be entries that may go into `menu`.
  tl::expected<std::vector<ResourceId>, std::string> entries(const Invoke& call, ResourceId menu) const {
    // Every id is checked before any is placed, so a refused call changes no menu. The same id may
    // appear more than once in the list; nothing here refuses that.
    auto items = arg_u64_list(call, "items");
    if (!items) return tl::unexpected(items.error());
    auto& t = table(call);
    for (auto id : *items) {
      auto n = t.get<MenuNode>(id);
      if (!n) return tl::unexpected(bad(call, "items", n.error()));
      // A top-level menu may not be nested; only submenus go inside other containers.
      if ((*n)->kind == Kind::menu)
        return tl::unexpected(bad(call, "items", "a menu cannot sit inside another menu; use a submenu"));
      // menu_reaches refuses any entry from which `menu` can already be reached, such as a submenu
      // being put into one of its own children. This keeps the tree free of cycles.
      if (menu_reaches(t, id, menu)) return tl::unexpected(bad(call, "items", "a submenu cannot sit inside itself"));
    }
    return *items;
  }

  nlohmann::json entry_json(ResourceId rid, const MenuNode& n) const {
    // The page form of an entry: its resource id, its own string id and the name of its kind.
    return {{"rid", rid}, {"id", n.id}, {"kind", menu_kind_name(n.kind)}};
  }

  // Shows the menu bars again after a change: each window's own menu, else the app menu.
  // `views` holds the bars' views built already; every other bar is built once, however
  // many windows show it (a bar that would show too many entries is shown as none).
  void refresh(const AppHandle& app, BarViews views) const {
    // Walks every open window. A window with its own bar shows that bar; otherwise it shows the
    // app menu, whose table is named by app_menu_at, since the rid alone is not enough to find it.
    for (const auto& label : app.window_labels()) {
      auto window = app.get_window(label);
      if (!window) continue;
      auto own = resources->menu_bars.find(label);
      std::optional<std::pair<std::string, ResourceId>> shown;
      // A window whose menu_bars slot holds nullopt falls back to the app menu, just like a window
      // with no slot. A window with neither shows nothing new.
      if (own != resources->menu_bars.end() && own->second)
        shown = {label, *own->second};
      else if (resources->app_menu)
        shown = *resources->app_menu_at;
      if (!shown) continue;
      auto v = views.find(*shown);
      // Views are cached by the (table, menu) pair. Five windows sharing the app menu build it
      // once, and a build that fails is cached as nullopt, so those windows show no bar.
      if (v == views.end()) {
        auto built = menu_view(resources->table(shown->first), shown->second);
        v = views.emplace(*shown, built ? std::optional<MenuView>(std::move(*built)) : std::nullopt).first;
      }
      (void)window->set_menu_bar(v->second, menu_activated(resources, app, shown->first));
    }
  }

  // The views of the menu bars shown from the caller's table; the refusal when a change
  // made one of them too large.
  tl::expected<BarViews, std::string> bars_shown_from(const Invoke& call) const {
    // Only bars shown from the caller's own table can change through the caller's edits. Those are
    // rebuilt now so that an oversized result can refuse the change before it is shown.
    std::vector<ResourceId> shown;
    if (auto own = resources->menu_bars.find(caller(call)); own != resources->menu_bars.end() && own->second)
      shown.push_back(*own->second);
    if (resources->app_menu_at && resources->app_menu_at->first == caller(call))
      shown.push_back(resources->app_menu_at->second);
    BarViews views;
    for (ResourceId bar : shown) {
      // A window's own bar may be the same menu as the app menu. It is then built only once.
      if (views.count({caller(call), bar})) continue;
      auto v = menu_view(table(call), bar);
      // The first bar that no longer fits refuses the whole change. The caller must undo its edit,
      // as place does.
      if (!v) return tl::unexpected(v.error());
      views.emplace(std::make_pair(caller(call), bar), std::move(*v));
    }
    return views;
  }

  // Every command that changes menus ends here. The bars are shown again, reusing any views
  // already built, and the command answers `value`, which is null by default.
  Result changed(const Invoke& call, nlohmann::json value = nullptr, BarViews views = {}) const {
    refresh(*call.webview.app, std::move(views));
    return value;
  }
};

// The fields every kind shares ("text", "enabled", "checked", "accelerator") go into `n`;
// answers the call's "id", if it gave one.
tl::expected<std::optional<std::string>, std::string> read_common_fields(const Invoke& call, MenuNode& n) {
  // All five fields are read before anything is written. Errors are reported in the order id,
  // text, accelerator, enabled, checked, so `n` is untouched when the call is refused.
  auto id = arg_optional_text(call, "id");
  auto text = arg_optional_text(call, "text");
  auto enabled = arg_optional_bool(call, "enabled");
  auto checked = arg_optional_bool(call, "checked");
  auto accelerator = arg_optional_text(call, "accelerator");
  for (const auto* e : {&id, &text, &accelerator})
    if (!*e) return tl::unexpected(e->error());
  if (!enabled) return tl::unexpected(enabled.error());
  if (!checked) return tl::unexpected(checked.error());
  if (*accelerator) {
    // The accelerator must convert to GTK's form, but it is stored as the page wrote it. The GTK
    // form is computed again each time a view is built.
    if (auto ok = accelerator_to_gtk(**accelerator); !ok) return tl::unexpected(bad(call, "accelerator", ok.error()));
    n.accelerator = **accelerator;
  }
  // Absent fields give empty text, enabled and unchecked.
  n.text = text->value_or("");
  n.enabled = enabled->value_or(true);
  n.checked = checked->value_or(false);
  return *id;
}

// A predefined entry: its name from "predefined", and its own text and accelerator unless
// the call gave them.
tl::expected<void, std::string> read_predefined(const Invoke& call, MenuNode& n) {
  auto which = arg_text(call, "predefined");
  if (!which) return tl::unexpected(which.error());
  const Predefined* found = nullptr;
  for (const auto& p : kPredefined)
    if (*which == p.name) found = &p;
  // Only the six names of kPredefined are accepted; anything else is refused with the list of
  // valid names.
  if (!found)
    return tl::unexpected(
        bad(call, "predefined", "unknown entry \"" + *which + "\" (undo, redo, cut, copy, paste or select_all)"));
  n.predefined = found->name;
  // Defaults fill only what the call left empty. Because the test is for empty text, a call that
  // explicitly gives "" as text also receives the default text.
  if (n.text.empty()) n.text = found->text;
  if (!n.accelerator) n.accelerator = found->accelerator;
  return {};
}

// An entry read from the call, with the id the call named kept apart. This lets make_node fall
// back to the resource id once that id is known.
struct NewEntry {
  MenuNode node;
  std::optional<std::string> id;  // as the call gave it
};

// The entry described by the call, not yet stored.
tl::expected<NewEntry, std::string> read_entry(const MenuCommands& m, Invoke& call) {
  auto kind_text = arg_text(call, "kind");
  if (!kind_text) return tl::unexpected(kind_text.error());
  // The kind is checked first, because the fields read next depend on it.
  auto kind = menu_kind_from_name(*kind_text);
  if (!kind)
    return tl::unexpected(
        bad(call, "kind",
            "unknown kind \"" + *kind_text + "\" (menu, submenu, item, check, icon, predefined or separator)"));
  NewEntry e;
  e.node.kind = *kind;
  auto id = read_common_fields(call, e.node);
  if (!id) return tl::unexpected(id.error());
  e.id = std::move(*id);
  // An icon is read only for the icon kind; an "icon" argument given with any other kind is
  // ignored. An absent or null icon leaves the entry without one.
  if (e.node.kind == Kind::icon) {
    if (auto icon = arg_optional_value(call, "icon"); icon && *icon) {
      auto image = image_arg(*m.resources, call, "icon");
      if (!image) return tl::unexpected(image.error());
      e.node.icon = std::move(*image);
    }
  }
  // A predefined entry's defaults are applied after the common fields, so the call's own text and
  // accelerator take precedence.
  if (e.node.kind == Kind::predefined)
    if (auto ok = read_predefined(call, e.node); !ok) return tl::unexpected(ok.error());
  return e;
}

Result make_node(const MenuCommands& m, Invoke& call) {
  auto entry = read_entry(m, call);
  if (!entry) return tl::unexpected(entry.error());
  // The node is stored before its children are checked, because entries() needs the new rid for
  // the cycle check.
  ResourceId rid = m.resources->add(caller(call), std::move(entry->node));
  MenuNode* stored = *m.table(call).get<MenuNode>(rid);
  // Without an id from the call, the resource id's text stands in: rid 7 gets the id "7".
  stored->id = entry->id.value_or(std::to_string(rid));
  // Items are read only for menus and submenus, and only when the call gives a non-null "items";
  // other kinds ignore it.
  if (holds_children(stored->kind) && arg_optional_value(call, "items").value_or(std::nullopt)) {
    auto items = m.entries(call, rid);
    if (!items) {
      (void)m.table(call).close(rid);
      return tl::unexpected(items.error());
    }
    stored->children = *items;
  }
  // There is no refresh here, because a new entry is not yet in any bar.
  return m.entry_json(rid, *stored);
}

// Puts the call's "items" into the menu at `where(size)`.
Command place(const MenuCommands& m,
              std::function<tl::expected<std::size_t, std::string>(const Invoke&, std::size_t)> where) {
  return [m, where = std::move(where)](Invoke& call) -> Result {
    auto menu = m.container(call);
    if (!menu) return tl::unexpected(menu.error());
    // The rid already parsed once, inside container(), so reading it again cannot fail.
    auto rid = *arg_u64(call, "rid");
    auto items = m.entries(call, rid);
    if (!items) return tl::unexpected(items.error());
    // `where` receives the entry count before insertion: append answers that count, prepend
    // answers 0, and insert answers the checked position.
    auto at = where(call, (*menu)->children.size());
    if (!at) return tl::unexpected(at.error());
    auto& children = (*menu)->children;
    // insert answers an iterator to the first placed entry, which the rollback below uses to
    // remove the same span.
    const auto placed =
        children.insert(children.begin() + static_cast<std::ptrdiff_t>(*at), items->begin(), items->end());
    auto bars = m.bars_shown_from(call);
    if (!bars) {
      // If a bar shown from the caller's table would become too large, the entries just inserted
      // are taken out again. The refusal is reported on "items".
      children.erase(placed, placed + static_cast<std::ptrdiff_t>(items->size()));
      return tl::unexpected(bad(call, "items", bars.error()));
    }
    // The bar views built during the size check are handed to refresh, so they are not built
    // twice.
    return m.changed(call, nullptr, std::move(*bars));
  };
}

tl::expected<std::size_t, std::string> position_arg(const Invoke& call, std::size_t size) {
  auto position = arg_u64(call, "position");
  if (!position) return tl::unexpected(position.error());
  // A position equal to the count appends. With 3 entries, positions 0 to 3 are accepted and 4 is
  // refused.
  if (*position > size)
    return tl::unexpected(
        bad(call, "position",
            "position " + std::to_string(*position) + " lies beyond the menu's " + std::to_string(size) + " entries"));
  return static_cast<std::size_t>(*position);
}

// A command on one entry of a given kind set.
Command on_node(const MenuCommands& m, std::set<Kind> kinds, const char* what,
                std::function<Result(const MenuCommands&, Invoke&, MenuNode&)> body) {
  return [m, kinds = std::move(kinds), what, body = std::move(body)](Invoke& call) -> Result {
    auto n = m.node(call, "rid");
    if (!n) return tl::unexpected(n.error());
    // An empty kind set accepts every kind. Otherwise a kind outside the set is refused by its
    // phrase, for example a separator that "has no text".
    if (!kinds.empty() && !kinds.count((*n)->kind))
      return tl::unexpected(bad(call, "rid", menu_kind_phrase((*n)->kind) + " has no " + what));
    return body(m, call, **n);
  };
}

// The same five kinds have text and an enabled state; menus and separators have neither.
const std::set<Kind> kWithText = {Kind::submenu, Kind::item, Kind::check, Kind::icon, Kind::predefined};
const std::set<Kind> kEnabling = {Kind::submenu, Kind::item, Kind::check, Kind::icon, Kind::predefined};

// Sets a menu as the window's or the application's menu bar; answers the one shown before.
Result show_as_bar(const MenuCommands& m, Invoke& call, bool app_wide) {
  auto menu = m.container(call);
  if (!menu) return tl::unexpected(menu.error());
  // container() also accepts submenus, so the top-level kind is checked separately here.
  if ((*menu)->kind != Kind::menu)
    return tl::unexpected(bad(call, "rid", "only a menu can be a menu bar, not a submenu"));
  ResourceId rid = *arg_u64(call, "rid");
  // The view is built before any state changes, so a menu that is too large leaves the current
  // bars and slots untouched.
  auto view = menu_view(m.table(call), rid);
  if (!view) return tl::unexpected(bad(call, "rid", view.error()));
  // The call answers the rid of the bar shown before, or null if there was none.
  nlohmann::json before = nullptr;
  if (app_wide) {
    if (m.resources->app_menu) before = *m.resources->app_menu;
    m.resources->app_menu = rid;
    // app_menu_at records the caller's table because refresh must look up this rid in that table
    // while showing it on every other window.
    m.resources->app_menu_at = std::make_pair(caller(call), rid);
  } else {
    auto window = target_window(call);
    if (!window) return tl::unexpected(window.error());
    // Only the caller's own window is accepted. Another label is refused here, before the slot is
    // created or changed.
    if (window->label() != caller(call))
      return tl::unexpected(bad(call, "label", "a page may set the menu bar of its own window only"));
    auto& slot = m.resources->menu_bars[window->label()];
    if (slot) before = *slot;
    slot = rid;
  }
  BarViews views;
  // The new bar's view, built above, is handed to refresh so that it is not built again.
  views.emplace(std::make_pair(caller(call), rid), std::move(*view));
  return m.changed(call, before, std::move(views));
}

Result make_default_menu(const MenuCommands& m, Invoke& call) {
  auto& t = m.table(call);
  std::vector<ResourceId> edit;
  // Builds an Edit submenu from the six predefined entries, with a separator after redo: seven
  // children in the order undo, redo, separator, cut, copy, paste, select_all.
  for (const auto& p : kPredefined) {
    MenuNode n{Kind::predefined, p.name, p.text, true, false, p.accelerator, std::nullopt, p.name, {}};
    edit.push_back(m.resources->add(caller(call), std::move(n)));
    if (std::string_view(p.name) == "redo")
      edit.push_back(
          m.resources->add(caller(call), MenuNode{Kind::separator, "separator", "", true, false, {}, {}, {}, {}}));
  }
  ResourceId sub =
      m.resources->add(caller(call), MenuNode{Kind::submenu, "edit", "Edit", true, false, {}, {}, {}, edit});
  // The menu holds only the Edit submenu. It is not shown anywhere yet, so nothing is refreshed.
  ResourceId menu = m.resources->add(caller(call), MenuNode{Kind::menu, "default", "", true, false, {}, {}, {}, {sub}});
  return m.entry_json(menu, **t.get<MenuNode>(menu));
}

Result remove_entry(const MenuCommands& m, Invoke& call) {
  auto menu = m.container(call);
  if (!menu) return tl::unexpected(menu.error());
  auto item = arg_u64(call, "item");
  if (!item) return tl::unexpected(item.error());
  auto& children = (*menu)->children;
  // Only the first occurrence of the entry is removed. The entry's resource stays in the table and
  // can be placed again.
  auto it = std::find(children.begin(), children.end(), *item);
  if (it == children.end())
    return tl::unexpected(bad(call, "item", "the entry " + std::to_string(*item) + " is not in this menu"));
  children.erase(it);
  // Unlike place, no size check runs before the bars are shown again.
  return m.changed(call);
}

Result remove_entry_at(const MenuCommands& m, Invoke& call) {
  auto menu = m.container(call);
  if (!menu) return tl::unexpected(menu.error());
  auto& children = (*menu)->children;
  auto position = arg_u64(call, "position");
  if (!position) return tl::unexpected(position.error());
  // A position at or past the end is not an error: the call answers null and nothing changes.
  if (*position >= children.size()) return nlohmann::json(nullptr);
  ResourceId removed = children[*position];
  children.erase(children.begin() + static_cast<std::ptrdiff_t>(*position));
  auto n = m.table(call).get<MenuNode>(removed);
  // Answers the page form of the removed entry, or null if its resource is no longer a menu node.
  return m.changed(call, n ? m.entry_json(removed, **n) : nlohmann::json(nullptr));
}

Result list_entries(const MenuCommands& m, Invoke& call) {
  auto menu = m.container(call);
  if (!menu) return tl::unexpected(menu.error());
  nlohmann::json list = nlohmann::json::array();
  for (auto child : (*menu)->children)
    if (auto n = m.table(call).get<MenuNode>(child)) list.push_back(m.entry_json(child, **n));
  return list;
}

Result find_entry(const MenuCommands& m, Invoke& call) {
  auto menu = m.container(call);
  if (!menu) return tl::unexpected(menu.error());
  auto id = arg_text(call, "id");
  if (!id) return tl::unexpected(id.error());
  // Breadth first through the menu and its submenus.
  std::vector<ResourceId> queue((*menu)->children.begin(), (*menu)->children.end());
  std::set<ResourceId> seen;
  // The queue grows while it is walked, so it is indexed rather than iterated. `seen` stops an
  // entry listed twice, or a cycle, from being visited again.
  for (std::size_t i = 0; i < queue.size(); ++i) {
    if (!seen.insert(queue[i]).second) continue;
    auto n = m.table(call).get<MenuNode>(queue[i]);
    if (!n) continue;
    // The first match in breadth order wins, so a shallow entry beats a deeper one with the same
    // id. If no entry matches, the call answers null.
    if ((*n)->id == *id) return m.entry_json(queue[i], **n);
    queue.insert(queue.end(), (*n)->children.begin(), (*n)->children.end());
  }
  return nlohmann::json(nullptr);
}

Result show_popup(const MenuCommands& m, Invoke& call) {
  auto menu = m.container(call);
  if (!menu) return tl::unexpected(menu.error());
  auto window = target_window(call);
  if (!window) return tl::unexpected(window.error());
  std::optional<PhysicalPosition> at;
  if (auto raw = arg_optional_value(call, "at"); raw && *raw) {
    const auto& v = **raw;
    // `at` must be an object with numeric x and y. The casts truncate fractions toward zero, so
    // 10.7 gives 10.
    if (!v.is_object() || !v.contains("x") || !v.contains("y") || !v["x"].is_number() || !v["y"].is_number())
      return tl::unexpected(
          bad(call, "at", "expected {\"x\": number, \"y\": number} in physical pixels inside the window"));
    at = PhysicalPosition{static_cast<std::int32_t>(v["x"].get<double>()),
                          static_cast<std::int32_t>(v["y"].get<double>())};
  }
  // The rid parsed already, inside container(). The size check in menu_view can still refuse the
  // popup.
  auto v = menu_view(m.table(call), *arg_u64(call, "rid"));
  if (!v) return tl::unexpected(bad(call, "rid", v.error()));
  // Activations from the popup resolve entries in the caller's table and are delivered to the
  // caller's window.
  auto shown = window->popup_menu(*v, at, menu_activated(m.resources, *call.webview.app, caller(call)));
  if (!shown) return tl::unexpected(shown.error());
  return nullptr;
}

Result set_icon(const MenuCommands& mc, Invoke& call, MenuNode& n) {
  auto raw = arg_optional_value(call, "icon");
  if (!raw) return tl::unexpected(raw.error());
  // An absent or null icon removes the entry's icon. Otherwise the argument must name an image in
  // the caller's table.
  if (!*raw) {
    n.icon.reset();
  } else {
    auto image = image_arg(*mc.resources, call, "icon");
    if (!image) return tl::unexpected(image.error());
    n.icon = std::move(*image);
  }
  return mc.changed(call);
}

// The view of the entry `rid` and what stands below it, once the menu it belongs to was
// counted to fit; ids that name no menu entry show nothing.
std::optional<MenuView> view_of(ResourceTable& t, ResourceId rid, int depth) {
  auto n = t.get<MenuNode>(rid);
  // Recursion stops past depth 64 and drops any deeper entries. An id that is not a menu node
  // shows nothing and is left out by its parent.
  if (!n || depth > 64) return std::nullopt;
  MenuView v{rid, (*n)->kind, (*n)->text, (*n)->enabled, (*n)->checked, std::nullopt, (*n)->icon, (*n)->predefined, {}};
  // An accelerator that fails to convert is left out of the view; the entry is still shown.
  if ((*n)->accelerator)
    if (auto gtk = accelerator_to_gtk(*(*n)->accelerator)) v.accelerator = *gtk;
  for (auto child : (*n)->children)
    if (auto c = view_of(t, child, depth + 1)) v.children.push_back(std::move(*c));
  return v;
}

}  // namespace

tl::expected<MenuView, std::string> menu_view(ResourceTable& t, ResourceId rid) {
  auto n = t.get<MenuNode>(rid);
  if (!n) return tl::unexpected(n.error());
  // The size check covers the whole tree before building. That, together with the node check
  // above, lets the top-level view be dereferenced without testing.
  if (auto too_large = menu_too_large(t, rid)) return tl::unexpected(*too_large);
  return *view_of(t, rid, 0);
}

MenuActivated menu_activated(std::shared_ptr<Resources> resources, const AppHandle& app, const std::string& window) {
  // Called from the toolkit's C callbacks: nothing may leave it by an exception.
  return [resources = std::move(resources), app, window](ResourceId rid, bool checked) {
    guarded_logged("the activation of a menu entry", [&] {
      // The table is looked up when the entry is activated, not when it was shown. An entry or
      // table removed in the meantime is ignored without error.
      auto t = resources->tables.find(window);
      if (t == resources->tables.end()) return;
      auto n = t->second.get<MenuNode>(rid);
      if (!n) return;
      nlohmann::json payload = {{"id", (*n)->id}, {"rid", rid}};
      // Only a check entry stores the toolkit's new state and reports it in the payload; other
      // kinds ignore the flag.
      if ((*n)->kind == Kind::check) {
        (*n)->checked = checked;
        payload["checked"] = checked;
      }
      // The event goes only to the window whose table holds the entry, with that window as its
      // source. Because it has a target, native listeners do not hear it.
      deliver_event(app, "menu_item_activated", payload, window, window);
    });
  };
}

Plugin menu_group(std::shared_ptr<Resources> resources) {
  // One MenuCommands is copied into every command; all copies share the same Resources.
  MenuCommands m{std::move(resources)};
  CommandMap c;
  c["new"] = [m](Invoke& call) { return make_node(m, call); };
  c["create_default"] = [m](Invoke& call) { return make_default_menu(m, call); };
  // append, prepend and insert differ only in the position their `where` function chooses.
  c["append"] =
      place(m, [](const Invoke&, std::size_t size) -> tl::expected<std::size_t, std::string> { return size; });
  c["prepend"] = place(m, [](const Invoke&, std::size_t) -> tl::expected<std::size_t, std::string> { return 0; });
  c["insert"] = place(m, position_arg);
  c["remove"] = [m](Invoke& call) { return remove_entry(m, call); };
  c["remove_at"] = [m](Invoke& call) { return remove_entry_at(m, call); };
  c["items"] = [m](Invoke& call) { return list_entries(m, call); };
  c["get"] = [m](Invoke& call) { return find_entry(m, call); };
  c["popup"] = [m](Invoke& call) { return show_popup(m, call); };
  c["set_as_app_menu"] = [m](Invoke& call) { return show_as_bar(m, call, true); };
  c["set_as_window_menu"] = [m](Invoke& call) { return show_as_bar(m, call, false); };
  c["text"] = on_node(m, kWithText, "text", [](const MenuCommands&, Invoke&, MenuNode& n) -> Result { return n.text; });
  c["set_text"] = on_node(m, kWithText, "text", [](const MenuCommands& mc, Invoke& call, MenuNode& n) -> Result {
    auto text = arg_text(call, "text");
    if (!text) return tl::unexpected(text.error());
    n.text = *text;
    return mc.changed(call);
  });
  c["is_enabled"] = on_node(m, kEnabling, "enabled state",
                            [](const MenuCommands&, Invoke&, MenuNode& n) -> Result { return n.enabled; });
  c["set_enabled"] =
      on_node(m, kEnabling, "enabled state", [](const MenuCommands& mc, Invoke& call, MenuNode& n) -> Result {
        auto enabled = arg_bool(call, "enabled");
        if (!enabled) return tl::unexpected(enabled.error());
        n.enabled = *enabled;
        return mc.changed(call);
      });
  // Submenus have text and an enabled state, but no accelerator.
  c["set_accelerator"] = on_node(m, {Kind::item, Kind::check, Kind::icon, Kind::predefined}, "accelerator",
                                 [](const MenuCommands& mc, Invoke& call, MenuNode& n) -> Result {
                                   auto accelerator = arg_optional_text(call, "accelerator");
                                   if (!accelerator) return tl::unexpected(accelerator.error());
                                   if (*accelerator)
                                     if (auto ok = accelerator_to_gtk(**accelerator); !ok)
                                       return tl::unexpected(bad(call, "accelerator", ok.error()));
                                   // An absent or null accelerator clears the entry's accelerator.
                                   // A given one must convert before it is stored.
                                   n.accelerator = *accelerator;
                                   return mc.changed(call);
                                 });
  c["is_checked"] = on_node(m, {Kind::check}, "check mark",
                            [](const MenuCommands&, Invoke&, MenuNode& n) -> Result { return n.checked; });
  c["set_checked"] =
      on_node(m, {Kind::check}, "check mark", [](const MenuCommands& mc, Invoke& call, MenuNode& n) -> Result {
        auto checked = arg_bool(call, "checked");
        if (!checked) return tl::unexpected(checked.error());
        n.checked = *checked;
        return mc.changed(call);
      });
  c["set_icon"] = on_node(m, {Kind::icon}, "icon", set_icon);
  // These two commands always refuse on this platform, with a message naming the command.
  c["set_as_windows_menu_for_nsapp"] = not_on_this_platform;
  c["set_as_help_menu_for_nsapp"] = not_on_this_platform;
  return group_plugin("menu", std::move(c));
}

}  // namespace fw::core
