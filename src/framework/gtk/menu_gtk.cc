// The Linux backend's menus: GTK menu items made from the page's menu resources.
#include <memory>

#include "framework/gtk/app_state.h"
#include "framework/gtk/pixbuf_gtk.h"

namespace fw {

namespace {

// Per-item data for the activate handler. It lives as long as the signal connection and is deleted
// by the closure's destroy callback. All items filled by one fill_menu_shell call share one copy
// of the callback through on_activate.
struct Activation {
  std::shared_ptr<MenuActivated> on_activate;
  ResourceId rid = 0;
  MenuNode::Kind kind = MenuNode::Kind::item;
  std::string predefined;
  WebKitWebView* view = nullptr;  // weak: the menu lives inside the view's window
};

// Only these six predefined names map to a WebKit editing command; any other name gets nullptr,
// and then only the callback runs.
const char* editing_command(const std::string& predefined) {
  if (predefined == "undo") return WEBKIT_EDITING_COMMAND_UNDO;
  if (predefined == "redo") return WEBKIT_EDITING_COMMAND_REDO;
  if (predefined == "cut") return WEBKIT_EDITING_COMMAND_CUT;
  if (predefined == "copy") return WEBKIT_EDITING_COMMAND_COPY;
  if (predefined == "paste") return WEBKIT_EDITING_COMMAND_PASTE;
  if (predefined == "select_all") return WEBKIT_EDITING_COMMAND_SELECT_ALL;
  return nullptr;
}

// The editing command runs on the view before the callback is told. The callback receives the
// item's rid and, for check items only, its active state; every other item reports false.
void on_item_activate(GtkMenuItem* item, gpointer p) {
  auto* a = static_cast<Activation*>(p);
  // A menu bar entry that opens a submenu is no activation of its own.
  if (gtk_menu_item_get_submenu(item)) return;
  if (a->kind == MenuNode::Kind::predefined && a->view)
    if (const char* command = editing_command(a->predefined)) webkit_web_view_execute_editing_command(a->view, command);
  bool checked = GTK_IS_CHECK_MENU_ITEM(item) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
  // An empty callback is skipped, so an item without a target does nothing beyond its editing
  // command.
  if (*a->on_activate) (*a->on_activate)(a->rid, checked);
}

// Icon items put a 16-pixel-high image beside an accel label in a box, so the label can still show
// the accelerator. Submenu headers and plain items fall to the default case, which makes a
// mnemonic label.
GtkWidget* make_item(const MenuView& entry) {
  using Kind = MenuNode::Kind;
  switch (entry.kind) {
    case Kind::separator: return gtk_separator_menu_item_new();
    case Kind::check: {
      GtkWidget* item = gtk_check_menu_item_new_with_mnemonic(entry.text.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
      return item;
    }
    case Kind::icon: {
      GtkWidget* item = gtk_menu_item_new();
      GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
      if (entry.icon) {
        g_autoptr(GdkPixbuf) pixbuf = pixbuf_from_image(*entry.icon, 16);
        gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(pixbuf), FALSE, FALSE, 0);
      }
      GtkWidget* label = gtk_accel_label_new(entry.text.c_str());
      gtk_label_set_xalign(GTK_LABEL(label), 0);
      // Tying the label to the item makes it display whatever accelerators are later added to the
      // item.
      gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
      gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
      gtk_container_add(GTK_CONTAINER(item), box);
      return item;
    }
    default: return gtk_menu_item_new_with_mnemonic(entry.text.c_str());
  }
}

}  // namespace

// Recursive: each submenu gets a new GtkMenu on the same accel group and is filled by a nested
// call. Separators and submenu headers get no activate handler, and items are appended in the
// order of menu.children.
void fill_menu_shell(GtkMenuShell* shell, const MenuView& menu, const MenuActivated& on_activate, WebKitWebView* view,
                     GtkAccelGroup* accel) {
  auto shared = std::make_shared<MenuActivated>(on_activate);
  for (const auto& entry : menu.children) {
    GtkWidget* item = make_item(entry);
    gtk_widget_set_sensitive(item, entry.enabled);
    if (entry.kind == MenuNode::Kind::submenu) {
      GtkWidget* sub = gtk_menu_new();
      if (accel) gtk_menu_set_accel_group(GTK_MENU(sub), accel);
      fill_menu_shell(GTK_MENU_SHELL(sub), entry, on_activate, view, accel);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
    } else if (entry.kind != MenuNode::Kind::separator) {
      auto* a = new Activation{shared, entry.rid, entry.kind, entry.predefined, view};
      g_signal_connect_data(
          item, "activate", G_CALLBACK(on_item_activate), a,
          +[](gpointer p, GClosure*) { delete static_cast<Activation*>(p); }, G_CONNECT_DEFAULT);
      // An accelerator that fails to parse leaves key 0 and is ignored. With an accel group, the
      // key is bound to activate and shown. Without one, it is only drawn on the label, and only
      // when the item's child is an accel label, which icon items, with their box child, lack.
      if (entry.accelerator) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(entry.accelerator->c_str(), &key, &mods);
        if (key && accel)
          gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
        else if (key)
          if (auto* label = GTK_IS_BIN(item) ? gtk_bin_get_child(GTK_BIN(item)) : nullptr;
              label && GTK_IS_ACCEL_LABEL(label))
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
      }
    }
    gtk_menu_shell_append(shell, item);
  }
}

}  // namespace fw
