// The Linux backend's tray icons: StatusNotifierItems on the session bus, registered with
// the desktop's org.kde.StatusNotifierWatcher, each with its menu exported as a dbusmenu.
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>

#include "framework/gtk/app_state.h"
#include "framework/gtk/pixbuf_gtk.h"
#include "platform/new_file.h"

// libdbusmenu-glib defines no g_autoptr cleanup for its menu items.
G_DEFINE_AUTOPTR_CLEANUP_FUNC(DbusmenuMenuitem, g_object_unref)

namespace fw {

namespace {

// Used as both the bus name and the interface name of the watcher's registration call.
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";

// Parsed once by connect_bus into g_item_info, and each item registers that interface. The
// property and method names here must match the strings compared in item_property and item_method.
constexpr char kItemXml[] = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// The icon as a PNG file that hosts can load by name, in a folder of our own (made with
// mkdtemp, 0700) inside the folder the page named (the view's temp_dir_path): nobody else
// can plant a name in it, and the file is still created only when nothing of that name
// exists and never through a link. Both are empty when there is no file.
struct IconFile {
  std::string folder;  // ours, inside the page's
  std::string name;    // the icon's name: the file is <folder>/<name>.png
};

// One shown icon. It is heap-allocated and owned through g_items, and its pointer is the user data
// of its bus object, name watch and property callbacks, so it must outlive all three;
// tray_remove_icon drops them before deleting it.
struct TrayItem {
  ResourceId rid = 0;
  TrayView view;
  TrayEvent on_event;
  std::shared_ptr<MenuActivated> on_menu;
  // path is /StatusNotifierItem/<rid> and menu_path is path + "/menu"; both are set once when the
  // item is first made.
  std::string path, menu_path;
  IconFile icon;
  // Registration and watch ids; 0 means not yet made. tray_show_icon uses a zero watch to tell a
  // new item from an update.
  guint object = 0, watch = 0;
  // Null while the view has no menu; the Menu property then reports "/".
  DbusmenuServer* menu = nullptr;
};

// Set once by connect_bus and kept for the life of the process; every item shares it.
GDBusConnection* g_bus = nullptr;
GDBusNodeInfo* g_item_info = nullptr;
std::map<ResourceId, TrayItem*> g_items;

// Builds the a(iiay) pixmap list: one entry for an image, or an empty array when there is none,
// which is also what ToolTip uses.
GVariant* pixmaps(const std::optional<Image>& image) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (image) {
    // ARGB32 in network byte order.
    std::vector<guchar> argb(image->rgba.size());
    // Reorders each RGBA pixel to ARGB. For example, bytes (10, 20, 30, 255) become (255, 10, 20,
    // 30). The i + 3 bound skips any trailing partial pixel.
    for (std::size_t i = 0; i + 3 < image->rgba.size(); i += 4) {
      argb[i] = image->rgba[i + 3];
      argb[i + 1] = image->rgba[i];
      argb[i + 2] = image->rgba[i + 1];
      argb[i + 3] = image->rgba[i + 2];
    }
    // A floating value, taken over by the builder through the "@ay" format.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(image->width), static_cast<gint32>(image->height),
                          bytes);
  }
  return g_variant_builder_end(&list);
}

// Answers each property read from the host from the item's current view and icon file, so an
// update only needs the New* signals for hosts to read it again. An unknown name yields nullptr.
GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                        gpointer p) {
  auto* item = static_cast<TrayItem*>(p);
  const TrayView& v = item->view;
  std::string_view n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(v.id.c_str());
  // Falls back to the application name, and to "" when none is set.
  if (n == "Title")
    return g_variant_new_string(v.title.value_or(g_get_application_name() ? g_get_application_name() : "").c_str());
  if (n == "Status") return g_variant_new_string(v.visible ? "Active" : "Passive");
  if (n == "WindowId") return g_variant_new_int32(0);
  // Together with IconThemePath this lets a host load <folder>/<name>.png by name. Both are empty
  // when no file was written, and IconPixmap carries the image instead.
  if (n == "IconName") return g_variant_new_string(item->icon.name.c_str());
  if (n == "IconThemePath") return g_variant_new_string(item->icon.folder.c_str());
  if (n == "IconPixmap") return pixmaps(v.icon);
  if (n == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps(std::nullopt), v.tooltip.value_or("").c_str(), "");
  // True only when there is a menu and a left click should open it.
  if (n == "ItemIsMenu") return g_variant_new_boolean(v.menu && v.show_menu_on_left_click);
  if (n == "Menu") return g_variant_new_object_path(item->menu ? item->menu_path.c_str() : "/");
  return nullptr;
}

// Turns the host's calls into events. Scroll carries (i, s) and every other method carries (ii).
// Activate maps to left, SecondaryActivate to middle, and ContextMenu, or any other method, to
// right.
void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
                 GDBusMethodInvocation* invocation, gpointer p) {
  auto* item = static_cast<TrayItem*>(p);
  std::string_view m = method;
  nlohmann::json event;
  if (m == "Scroll") {
    gint32 delta = 0;
    const gchar* orientation = "";
    g_variant_get(args, "(i&s)", &delta, &orientation);
    event = {{"type", "scroll"}, {"delta", delta}, {"orientation", orientation}};
  } else {
    gint32 x = 0, y = 0;
    g_variant_get(args, "(ii)", &x, &y);
    const char* button = m == "Activate" ? "left" : m == "SecondaryActivate" ? "middle" : "right";
    event = {{"type", "click"}, {"button", button}, {"position", {{"x", x}, {"y", y}}}};
  }
  // The reply goes out before the handler runs, so the host's call completes whatever the handler
  // does.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (item->on_event) item->on_event(std::move(event));
}

// No property setter: every property in kItemXml is read-only.
constexpr GDBusInterfaceVTable kItemVTable = {item_method, item_property, nullptr, {}};

// A null destination broadcasts the signal to every listener.
void emit_item(const TrayItem& item, const char* signal, GVariant* args = nullptr) {
  g_dbus_connection_emit_signal(g_bus, nullptr, item.path.c_str(), kItemInterface, signal, args, nullptr);
}

// Returns a new root, owned by the caller, whose children mirror menu.children.
DbusmenuMenuitem* dbusmenu_from(const MenuView& menu, const std::shared_ptr<MenuActivated>& on_menu) {
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const auto& entry : menu.children) {
    g_autoptr(DbusmenuMenuitem) item = dbusmenu_menuitem_new();
    if (entry.kind == MenuNode::Kind::separator) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
    }
    if (entry.kind == MenuNode::Kind::check) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
      dbusmenu_menuitem_property_set_int(
          item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
          entry.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    }
    if (entry.icon) {
      // Menu icons are made 16 pixels high; if PNG encoding fails, the entry simply has no icon.
      g_autoptr(GdkPixbuf) pixbuf = pixbuf_from_image(*entry.icon, 16);
      g_autofree gchar* png = nullptr;
      gsize size = 0;
      if (gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", nullptr, nullptr))
        dbusmenu_menuitem_property_set_byte_array(item, DBUSMENU_MENUITEM_PROP_ICON_DATA,
                                                  reinterpret_cast<const guchar*>(png), size);
    }
    if (entry.kind == MenuNode::Kind::submenu) {
      // A submenu is built as its own root, and its children are then moved under this entry so
      // the temporary root can be freed.
      g_autoptr(DbusmenuMenuitem) sub = dbusmenu_from(entry, on_menu);
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                     DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
      g_autolist(DbusmenuMenuitem) children = dbusmenu_menuitem_take_children(sub);
      for (GList* c = children; c; c = c->next) dbusmenu_menuitem_child_append(item, DBUSMENU_MENUITEM(c->data));
    } else if (entry.kind != MenuNode::Kind::separator) {
      // One per activatable entry, freed by the destroy notify when the signal connection goes
      // away with the entry. It holds the shared callback so that it stays alive as long as the
      // entry does.
      struct Target {
        std::shared_ptr<MenuActivated> on_menu;
        ResourceId rid;
        bool check;
      };
      auto* target = new Target{on_menu, entry.rid, entry.kind == MenuNode::Kind::check};
      g_signal_connect_data(
          item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(+[](DbusmenuMenuitem* mi, guint, gpointer p) {
            auto* t = static_cast<Target*>(p);
            bool checked = false;
            // Flips the stored state. For example, if the entry is checked, checked becomes false,
            // UNCHECKED is written back and the callback receives false.
            if (t->check) {
              checked = dbusmenu_menuitem_property_get_int(mi, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE) !=
                        DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED;
              dbusmenu_menuitem_property_set_int(
                  mi, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                  checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
            }
            // The shared std::function may be empty; it is called only when it holds a target.
            if (*t->on_menu) (*t->on_menu)(t->rid, checked);
          }),
          target, +[](gpointer p, GClosure*) { delete static_cast<Target*>(p); }, G_CONNECT_DEFAULT);
    }
    dbusmenu_menuitem_child_append(root, item);
  }
  return root;
}

std::string icon_path(const IconFile& icon) { return icon.folder + "/" + icon.name + ".png"; }

// Does nothing when there is no file. rmdir only removes the folder if it is empty.
void remove_icon_file(const IconFile& icon, bool with_folder) {
  if (icon.name.empty()) return;
  unlink(icon_path(icon).c_str());
  if (with_folder) rmdir(icon.folder.c_str());
}

std::string folder_error(const std::string& folder, const std::string& why) {
  return "cannot write the tray icon's file in the folder \"" + folder + "\": " + why;
}

// Writes `view`'s icon as a new file, in the folder of the icon `shown` shows when that
// lies in the folder the view names, else in a new folder of our own. Nothing when the
// view has no icon or no folder.
tl::expected<IconFile, std::string> write_icon_file(const TrayView& view, ResourceId rid, const TrayItem* shown) {
  // Returns an empty IconFile, not an error, when the view has no icon or no folder.
  IconFile icon;
  if (!view.icon || !view.temp_dir_path) return icon;
  const std::string& parent = *view.temp_dir_path;
  // Reuses the folder of the shown file only when that file exists and was made under the same
  // temp_dir_path. For example, if both name /tmp/a, the new file goes into the existing folder;
  // if the shown one named /tmp/b, a new folder is made under /tmp/a.
  const bool own_folder = !shown || shown->icon.name.empty() || shown->view.temp_dir_path != parent;
  if (!own_folder) {
    icon.folder = shown->icon.folder;
  } else {
    // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700.
    std::string pattern = parent + "/" + names().file_prefix + "-tray-XXXXXX";
    if (!mkdtemp(pattern.data())) return tl::unexpected(folder_error(parent, std::strerror(errno)));
    icon.folder = pattern;
  }
  auto fail = [&](const std::string& why) -> tl::expected<IconFile, std::string> {
    // Removes only a folder made by this call; a reused folder still holds the shown file.
    if (own_folder) rmdir(icon.folder.c_str());
    return tl::unexpected(folder_error(parent, why));
  };
  // The pid, rid and a counter that grows on each call give every file a fresh name, so a new file
  // never meets the one still shown in a reused folder.
  static unsigned counter = 0;
  icon.name = names().file_prefix + "-tray-" + std::to_string(getpid()) + "-" + std::to_string(rid) + "-" +
              std::to_string(++counter);
  g_autoptr(GdkPixbuf) pixbuf = pixbuf_from_image(*view.icon);
  g_autofree gchar* png = nullptr;
  gsize size = 0;
  g_autoptr(GError) error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", &error, nullptr))
    return fail(error ? error->message : "the icon cannot be encoded as PNG");
  const auto written =
      platform::write_file_if_absent(icon_path(icon), std::span(reinterpret_cast<const std::uint8_t*>(png), size));
  if (!written) return fail(written.error());
  // false means the name already existed, which is reported as EEXIST.
  if (!*written) return fail(std::strerror(EEXIST));
  return icon;
}

// Runs each time the watcher's name appears. The call is asynchronous with a 5-second timeout, and
// its reply is not read.
void register_with_watcher(GDBusConnection* bus, const gchar*, const gchar*, gpointer p) {
  auto* item = static_cast<TrayItem*>(p);
  g_dbus_connection_call(bus, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", item->path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                         nullptr, nullptr);
}

// Connects only on the first call; later calls return at once.
tl::expected<void, std::string> connect_bus() {
  if (g_bus) return {};
  g_autoptr(GError) error = nullptr;
  g_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!g_bus)
    return tl::unexpected("the desktop has no status area: no session bus (" +
                          std::string(error ? error->message : "unknown error") + ")");
  g_item_info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return {};
}

// A synchronous NameHasOwner query with a 2-second timeout; any failure counts as no watcher.
bool watcher_present() {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      g_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  gboolean has = FALSE;
  g_variant_get(reply, "(b)", &has);
  return has;
}

}  // namespace

tl::expected<void, std::string> tray_show_icon(ResourceId rid, const TrayView& view, TrayEvent on_event,
                                               MenuActivated on_menu) {
  auto it = g_items.find(rid);
  TrayItem* item = it == g_items.end() ? nullptr : it->second;
  // The bus and the watcher are checked only for the first show of an rid; updates skip both
  // checks.
  if (!item) {
    if (auto bus = connect_bus(); !bus) return bus;
    if (!watcher_present())
      return tl::unexpected(
          std::string("the desktop has no status area: no org.kde.StatusNotifierWatcher on the session bus, so no tray "
                      "icon can be shown"));
  }
  // The icon's file first: a folder that cannot be used changes nothing.
  auto icon = write_icon_file(view, rid, item);
  if (!icon) return tl::unexpected(icon.error());
  if (!item) {
    item = new TrayItem;
    item->rid = rid;
    item->path = "/StatusNotifierItem/" + std::to_string(rid);
    item->menu_path = item->path + "/menu";
    g_autoptr(GError) error = nullptr;
    // The item itself is the user data given to item_property and item_method.
    item->object = g_dbus_connection_register_object(g_bus, item->path.c_str(), g_item_info->interfaces[0],
                                                     &kItemVTable, item, nullptr, &error);
    if (!item->object) {
      std::string why = error ? error->message : "unknown error";
      delete item;
      remove_icon_file(*icon, true);  // its folder was made for it
      return tl::unexpected("cannot put the tray icon on the session bus: " + why);
    }
    g_items[rid] = item;
  }
  // The file shown before goes, and its folder when the new one lies elsewhere.
  remove_icon_file(item->icon, icon->name.empty() || icon->folder != item->icon.folder);
  item->icon = std::move(*icon);
  // Compared before the view is overwritten, so NewStatus is sent only when visibility actually
  // changes.
  bool status_changed = item->view.visible != view.visible;
  item->view = view;
  item->on_event = std::move(on_event);
  // A new shared callback on each call; the menu entries built below capture this one.
  item->on_menu = std::make_shared<MenuActivated>(std::move(on_menu));
  if (item->view.menu) {
    // The server is made once per item and reused; only its root is replaced on each update.
    if (!item->menu) item->menu = dbusmenu_server_new(item->menu_path.c_str());
    g_autoptr(DbusmenuMenuitem) root = dbusmenu_from(*item->view.menu, item->on_menu);
    dbusmenu_server_set_root(item->menu, root);
  } else {
    // Unrefs the server and sets it to null, so Menu reports "/" again.
    g_clear_object(&item->menu);
  }
  if (!item->watch) {
    // Registers now, and again whenever the watcher (re)appears.
    item->watch = g_bus_watch_name_on_connection(g_bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, register_with_watcher,
                                                 nullptr, item, nullptr);
  } else {
    // Updates only signal changes, while a new item is registered through the watch callback
    // above.
    emit_item(*item, "NewTitle");
    emit_item(*item, "NewIcon");
    emit_item(*item, "NewToolTip");
    if (status_changed) emit_item(*item, "NewStatus", g_variant_new("(s)", view.visible ? "Active" : "Passive"));
  }
  return {};
}

void tray_remove_icon(ResourceId rid) {
  auto it = g_items.find(rid);
  if (it == g_items.end()) return;
  TrayItem* item = it->second;
  g_items.erase(it);
  // Hosts drop a passive item; the object then leaves the bus.
  emit_item(*item, "NewStatus", g_variant_new("(s)", "Passive"));
  // The watch and the bus object both carry the item pointer, so they are dropped before the item
  // is deleted.
  g_bus_unwatch_name(item->watch);
  g_dbus_connection_unregister_object(g_bus, item->object);
  g_clear_object(&item->menu);
  remove_icon_file(item->icon, true);
  delete item;
}

}  // namespace fw
