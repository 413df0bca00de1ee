// The Linux backend's windows: the GTK window with its web view, and the queries and
// actions the framework's Window and AppHandle offer on them.
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdlib>

#include "base/guarded.h"
#include "framework/gtk/app_state.h"
#include "framework/gtk/own_page_script.h"
#include "framework/gtk/window_state_gtk.h"

namespace fw {

// The handle keeps only the shared app state and the label, and each query below looks the label
// up again. A handle therefore outlives its window and from then on answers as if the window were
// gone.
Window::Window(std::shared_ptr<AppState> app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}

bool Window::is_visible() const {
  // Runs on the main thread and waits for the answer, because GTK widgets are touched only there.
  // A window that has been removed reads as not visible.
  return on_main_sync([&] {
    const auto* w = app_->find(label_);
    return w && gtk_widget_get_visible(w->window);
  });
}

bool Window::is_minimized() const {
  return on_main_sync([&] {
    const auto* w = app_->find(label_);
    if (!w) return false;
    // The GdkWindow is null until the widget is realised, so an unrealised window counts as not
    // minimised.
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

bool Window::is_focused() const {
  return on_main_sync([&] {
    const auto* w = app_->find(label_);
    return w && gtk_window_is_active(GTK_WINDOW(w->window));
  });
}

tl::expected<std::uint64_t, std::string> Window::native_handle() const {
  return on_main_sync([&]() -> tl::expected<std::uint64_t, std::string> {
    const auto* w = app_->find(label_);
    // The checks run in order: the window is gone, then it has no GdkWindow yet, then the display
    // is not X11. Only after all three pass is the XID widened to 64 bits.
    if (!w) return tl::unexpected("the window " + label_ + " no longer exists");
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    if (!gdk) return tl::unexpected(std::string("the window is not realised yet"));
    if (!GDK_IS_X11_WINDOW(gdk)) return tl::unexpected(std::string("the window has no X11 id (not an X11 display)"));
    return static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk));
  });
}

void Window::eval(std::string script) const {
  // Queued without waiting, so the app pointer and label are copied into the task. The script runs
  // only if a window with this label still exists when the main loop reaches the task.
  post_main([app = app_, label = label_, script = std::move(script)] {
    if (const auto* w = app->find(label)) evaluate_in_own_content(w->view, script);
  });
}

void Window::print() const {
  post_main([app = app_, label = label_] {
    const auto* w = app->find(label);
    if (!w) return;
    // g_autoptr drops this reference to the print operation when the task ends, after the dialog
    // call has returned.
    g_autoptr(WebKitPrintOperation) op = webkit_print_operation_new(w->view);
    webkit_print_operation_run_dialog(op, GTK_WINDOW(w->window));
  });
}

WindowGeometry Window::geometry() const {
  return on_main_sync([&] {
    const auto* w = app_->find(label_);
    // A closed window gives a default-constructed geometry rather than an error.
    return w ? read_window_geometry(GTK_WINDOW(w->window)) : WindowGeometry{};
  });
}

void Window::restore_geometry(const GeometryRestore& restore) const {
  // Waits for the main thread, so the restore has been applied before the call returns. A missing
  // window is skipped without an error.
  on_main_sync([&] {
    if (const auto* w = app_->find(label_)) apply_window_geometry(GTK_WINDOW(w->window), restore);
  });
}

std::vector<ScreenRect> Window::monitors() const {
  return on_main_sync([&] {
    const auto* w = app_->find(label_);
    return w ? display_monitors(GTK_WINDOW(w->window)) : std::vector<ScreenRect>{};
  });
}

// ---------------------------------------------------------------------------------------
// AppHandle

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  // Only existence is checked here. The returned handle still looks the label up on each call, so
  // a window closed after this check just makes later calls see it missing.
  bool exists = on_main_sync([&] { return state_->find(label) != nullptr; });
  if (!exists) return std::nullopt;
  return Window(state_, std::string(label));
}

void AppHandle::emit(std::string_view event, nlohmann::json payload) const {
  // The dispatch script is built once, on the calling thread. The same text is then evaluated in
  // every window present when the task runs.
  post_main([state = state_, script = own_document_script(dispatch_script(names().ipc_object, event, payload))] {
    for (const auto& [label, entry] : state->windows) evaluate_own_document_script(entry.view, script);
  });
}

void AppHandle::exit(int code) const {
  // The exit happens on the main thread, inside the queued task, not in the caller.
  post_main([code] { std::exit(code); });
}

// Read straight from the shared state, without a trip through the main thread.
const AppConfig& AppHandle::config() const { return state_->context.configuration; }

std::vector<std::string> AppHandle::window_labels() const {
  return on_main_sync([&] {
    std::vector<std::string> labels;
    // Labels come in the map's iteration order.
    for (const auto& [label, entry] : state_->windows) labels.push_back(label);
    return labels;
  });
}

EventRegistry& AppHandle::events() const { return state_->events; }

tl::expected<void, std::string> AppHandle::tray_show(ResourceId rid, const TrayView& view, TrayEvent on_event,
                                                     MenuActivated on_menu) const {
  // The callbacks are moved inside the main-thread call, which the caller waits on, so capturing
  // them by reference is enough.
  return on_main_sync([&] { return tray_show_icon(rid, view, std::move(on_event), std::move(on_menu)); });
}

void AppHandle::tray_remove(ResourceId rid) const {
  on_main_sync([&] { tray_remove_icon(rid); });
}

namespace {

// Returns FALSE for any key pressed without Control, so the key reaches the web view as usual.
// Each press moves the zoom by 0.1 within 0.3 to 5.0: from 4.95, plus gives 5.0; from 0.35, minus
// gives 0.3; Control+0 resets to 1.0.
gboolean on_zoom_key(GtkWidget*, GdkEventKey* event, gpointer view_ptr) {
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  auto* view = static_cast<WebKitWebView*>(view_ptr);
  double zoom = webkit_web_view_get_zoom_level(view);
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add: webkit_web_view_set_zoom_level(view, std::min(zoom + 0.1, 5.0)); return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract: webkit_web_view_set_zoom_level(view, std::max(zoom - 0.1, 0.3)); return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0: webkit_web_view_set_zoom_level(view, 1.0); return TRUE;
    default: return FALSE;
  }
}

GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
  // The pixbuf reads the pixels in place, so the RGBA bytes are copied to the heap. The destroy
  // function deletes that copy when the pixbuf is freed.
  auto* copy = new Bytes(icon.rgba);
  // Four bytes per pixel with alpha, so a 32 by 32 icon has a row stride of 128.
  return gdk_pixbuf_new_from_data(
      copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width), static_cast<int>(icon.height),
      static_cast<int>(icon.width * 4), [](guchar*, gpointer p) { delete static_cast<Bytes*>(p); }, copy);
}

// A window as its signals see it; on its way to closing, the plug-ins hear of it once.
struct ClosingWindow {
  // Weak, so signal callbacks that arrive after the app state is gone do nothing.
  std::weak_ptr<AppState> app;
  std::string label;
  // Makes the closing hook run once, even when both delete-event and the view's close signal fire.
  bool notified = false;
  // Hands the window, while it exists, to each plug-in's `hook` that is set. Called from
  // the toolkit's C callbacks: a plug-in's exception is written to the standard error
  // stream after `what`.
  void tell(std::function<void(const Window&)> Plugin::*hook, std::string_view what) const {
    auto s = app.lock();
    if (!s || !s->find(label)) return;
    Window handle(s, label);
    for (const auto& p : s->plugins)
      if (p.*hook) guarded_logged(what, [&] { (p.*hook)(handle); });
  }
  void notify() {
    if (notified) return;
    notified = true;
    tell(&Plugin::window_closing, "a plug-in's hook for a closing window");
  }
  // A close request: the plug-ins may hold it back until the page has heard of it. Returns
  // true when the window is to stay for now.
  bool hold_close() {
    auto s = app.lock();
    auto* w = s ? const_cast<WindowEntry*>(s->find(label)) : nullptr;
    // Once a plug-in has granted the close, the second gtk_window_close passes straight through.
    // While a plug-in is still deciding, further requests are swallowed.
    if (!w || w->close_granted) return false;
    if (w->close_pending) return true;
    Window handle(s, label);
    // The continuation captures the weak state and the label, not the entry, so calling it after
    // the window or app is gone does nothing. It also does nothing unless a close is still
    // pending, which makes repeated calls harmless.
    auto proceed = [weak = app, label = label] {
      auto state = weak.lock();
      auto* entry = state ? const_cast<WindowEntry*>(state->find(label)) : nullptr;
      if (!entry || !entry->close_pending) return;
      entry->close_pending = false;
      entry->close_granted = true;
      gtk_window_close(GTK_WINDOW(entry->window));
    };
    // The first plug-in that claims the request holds the close, and later plug-ins are not asked.
    for (const auto& p : s->plugins) {
      if (p.close_requested && p.close_requested(handle, proceed)) {
        w->close_pending = true;
        return true;
      }
    }
    return false;
  }
};

}  // namespace

void create_window(AppState& state, const WindowSettings& settings) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(settings.width), static_cast<int>(settings.height));
  // Minimum and maximum hints are set only when one of their sides is given. A missing side
  // becomes 0 for the minimum and G_MAXSHORT for the maximum, so min_width 400 alone gives a 400
  // by 0 minimum.
  GdkGeometry geometry{};
  int hints = 0;
  if (settings.min_width || settings.min_height) {
    geometry.min_width = static_cast<int>(settings.min_width.value_or(0));
    geometry.min_height = static_cast<int>(settings.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (settings.max_width || settings.max_height) {
    geometry.max_width = static_cast<int>(settings.max_width.value_or(G_MAXSHORT));
    geometry.max_height = static_cast<int>(settings.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), settings.decorations);
  gtk_window_set_deletable(GTK_WINDOW(window), settings.closable);
  if (settings.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  // The position is applied only when both coordinates are given.
  if (settings.x && settings.y)
    gtk_window_move(GTK_WINDOW(window), static_cast<int>(*settings.x), static_cast<int>(*settings.y));
  if (state.context.window_icon) {
    // The window takes its own reference to the pixbuf, so this one is released at the end of the
    // block.
    g_autoptr(GdkPixbuf) pixbuf = icon_pixbuf(*state.context.window_icon);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
  }

  g_autoptr(WebKitUserContentManager) ucm = page_content_manager(state);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.web_context, "user-content-manager", ucm,
                                   "is-controlled-by-automation", state.automation ? TRUE : FALSE, nullptr));
  // Every document the view shows is a new one, also one reached through the history: a
  // document kept in the back/forward cache would come back without the listeners that
  // ended when it was replaced.
  webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view), FALSE);
#ifdef ORVO_ALLOW_DEVTOOLS
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
#endif
  if (settings.zoom_hotkeys_enabled) g_signal_connect(window, "key-press-event", G_CALLBACK(on_zoom_key), view);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window), accel);
  g_object_unref(accel);  // the window holds it

  WindowEntry entry{window, view, box, nullptr, accel};
  entry.maximizable = settings.maximizable;
  entry.minimizable = settings.minimizable;
  // Any entry already stored under this label is replaced in the map.
  state.windows[settings.label] = entry;
  // One ClosingWindow is shared by all four signal handlers below. It is freed by the destroy
  // notify of the delete-event connection.
  auto* closing = new ClosingWindow{state.self, settings.label};
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* c = static_cast<ClosingWindow*>(p);
                     // The entry is removed first, so every later lookup of this label fails.
                     // Destroying any window then also quits the GTK main loop.
                     if (auto s = c->app.lock()) s->windows.erase(c->label);
                     gtk_main_quit();
                   }),
                   closing);
  // Closing by the window manager, and by the page (window.close(), or a WebDriver client),
  // first lets the plug-ins see the whole window; a close request by the user or the window
  // manager first reaches the page's listeners.
  g_signal_connect_data(
      window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
        auto* c = static_cast<ClosingWindow*>(p);
        // Returning TRUE stops GTK from closing the window while a plug-in holds it. FALSE lets
        // the default handler destroy it, once the closing hook has run.
        if (c->hold_close()) return TRUE;
        c->notify();
        return FALSE;
      }),
      closing, +[](gpointer p, GClosure*) { delete static_cast<ClosingWindow*>(p); }, G_CONNECT_DEFAULT);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer p) {
                     auto* c = static_cast<ClosingWindow*>(p);
                     // When the page closes itself, hold_close is skipped and the window is
                     // destroyed right away, after the closing hook.
                     c->notify();
                     if (auto s = c->app.lock())
                       if (const auto* w = s->find(c->label)) gtk_widget_destroy(w->window);
                   }),
                   closing);

  // Each new document of the view starts without the listeners of the one before.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                     // Committed fires once per navigation, as the new document replaces the old
                     // one.
                     if (event == WEBKIT_LOAD_COMMITTED)
                       static_cast<ClosingWindow*>(p)->tell(&Plugin::document_replaced,
                                                            "a plug-in's hook for a new document");
                   }),
                   closing);

  // Plug-ins get the handle after the entry is in the map, so it can already be queried, and
  // before the page starts loading.
  Window handle(state.self.lock(), settings.label);
  for (const auto& p : state.plugins)
    if (p.window_created) p.window_created(handle, settings, state.context.configuration);

  // A leading slash is dropped, so both "/index.html" and "index.html" become the origin followed
  // by "/index.html".
  std::string url = app_origin() + "/" + (settings.url.starts_with("/") ? settings.url.substr(1) : settings.url);
  webkit_web_view_load_uri(view, url.c_str());
  // A hidden window keeps its widgets unshown until something shows it, such as a geometry restore
  // with show set.
  if (settings.visible) gtk_widget_show_all(window);
}

}  // namespace fw
