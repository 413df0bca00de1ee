// The Linux backend's answers to the core groups' window and web view calls: the window's
// facts in physical pixels, the monitors, the pointer, the maximise toggle, the zoom, the
// inspector, scripts with a completion, and the menu bar.
#include "base/ascii.h"
#include "framework/gtk/app_state.h"
#include "framework/gtk/own_page_script.h"

namespace fw {

namespace {

// Negative values clamp to 0. A width of 800 at scale 2 gives 1600 physical pixels.
std::uint32_t physical(int logical, int scale) { return static_cast<std::uint32_t>(std::max(logical, 0) * scale); }
// Positions keep their sign, so a monitor at x -1920 at scale 1 stays at -1920.
std::int32_t physical_at(int logical, int scale) { return static_cast<std::int32_t>(logical * scale); }

// "dark" when the desktop prefers a dark theme (the GTK setting, or a theme named dark).
std::string desktop_theme(GtkWidget* widget) {
  GtkSettings* settings = gtk_widget_get_settings(widget);
  gboolean prefer_dark = FALSE;
  g_autofree gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  // The theme name is lowered and searched for "dark". A name such as "Adwaita-dark" therefore
  // reads as dark even when the preference flag is off.
  const std::string theme = ascii_lower(name ? name : "");
  return prefer_dark || theme.find("dark") != std::string::npos ? "dark" : "light";
}

MonitorInfo monitor_info(GdkMonitor* monitor, int index) {
  MonitorInfo m;
  const char* model = gdk_monitor_get_model(monitor);
  // Falls back to "monitor " plus the index when the model is missing or empty, so the second
  // monitor becomes "monitor 1".
  m.name = model && *model ? model : "monitor " + std::to_string(index);
  // GDK gives rectangles in logical pixels, and each one is multiplied by this monitor's own
  // scale.
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle r, work;
  gdk_monitor_get_geometry(monitor, &r);
  gdk_monitor_get_workarea(monitor, &work);
  m.size = {physical(r.width, scale), physical(r.height, scale)};
  m.position = {physical_at(r.x, scale), physical_at(r.y, scale)};
  m.work_area_size = {physical(work.width, scale), physical(work.height, scale)};
  m.work_area_position = {physical_at(work.x, scale), physical_at(work.y, scale)};
  m.scale_factor = scale;
  m.primary = gdk_monitor_is_primary(monitor);
  return m;
}

tl::expected<WindowEntry*, std::string> entry_of(const std::shared_ptr<AppState>& app, const std::string& label) {
  // The const_cast lets callers change the entry's flags and widgets, since the lookup returns a
  // const pointer.
  auto* w = const_cast<WindowEntry*>(app->find(label));
  if (!w) return tl::unexpected("the window \"" + label + "\" is closed");
  return w;
}

// Shared by a script's timeout and its completion, so that whichever comes first runs done exactly
// once.
struct ScriptDone {
  std::function<void()> done;
  guint timer = 0;
  void finish() {
    // An empty done means finish already ran, so the second caller returns here.
    if (!done) return;
    // Removes the timeout when the completion comes first. The timeout's own callback clears timer
    // before calling finish, so a source is never removed from inside itself.
    if (timer) g_source_remove(timer);
    timer = 0;
    // done is moved out and cleared before the call, so a finish reached again from inside the
    // callback finds nothing to do.
    auto call = std::move(done);
    done = nullptr;
    call();
  }
};

}  // namespace

std::optional<WindowFacts> Window::facts() const {
  return on_main_sync([&]() -> std::optional<WindowFacts> {
    const auto* w = app_->find(label_);
    if (!w) return std::nullopt;
    GtkWindow* gw = GTK_WINDOW(w->window);
    WindowFacts f;
    // Each size and position below is multiplied by the widget's scale factor, turning GTK's
    // logical pixels into physical ones.
    int scale = gtk_widget_get_scale_factor(w->window);
    f.scale_factor = scale;
    f.title = gtk_window_get_title(gw) ? gtk_window_get_title(gw) : "";
    int width = 0, height = 0;
    gtk_window_get_size(gw, &width, &height);
    f.inner_size = {physical(width, scale), physical(height, scale)};
    // Before the window is realised there is no frame to measure. The outer size then equals the
    // inner size, and the positions and state flags keep their defaults.
    f.outer_size = f.inner_size;
    if (GdkWindow* gdk = gtk_widget_get_window(w->window)) {
      int x = 0, y = 0;
      // The origin is the client area's top-left corner on screen, while the frame extents include
      // the window manager's decorations.
      gdk_window_get_origin(gdk, &x, &y);
      f.inner_position = {physical_at(x, scale), physical_at(y, scale)};
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      f.outer_position = {physical_at(frame.x, scale), physical_at(frame.y, scale)};
      f.outer_size = {physical(frame.width, scale), physical(frame.height, scale)};
      GdkWindowState state = gdk_window_get_state(gdk);
      f.always_on_top = state & GDK_WINDOW_STATE_ABOVE;
      f.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
      f.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
      f.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
    }
    f.closable = gtk_window_get_deletable(gw);
    f.decorated = gtk_window_get_decorated(gw);
    f.enabled = gtk_widget_get_sensitive(w->window);
    f.focused = gtk_window_is_active(gw);
    f.resizable = gtk_window_get_resizable(gw);
    // Reported maximizable only when the window is also resizable, the same check toggle_maximize
    // makes.
    f.maximizable = w->maximizable && f.resizable;
    f.minimizable = w->minimizable;
    f.visible = gtk_widget_get_visible(w->window);
    f.theme = desktop_theme(w->window);
    int vx = 0, vy = 0;
    // The view's offset inside the window, which moves down when a menu bar is packed above it.
    gtk_widget_translate_coordinates(GTK_WIDGET(w->view), w->window, 0, 0, &vx, &vy);
    f.webview_position = {physical_at(vx, scale), physical_at(vy, scale)};
    f.webview_size = {physical(gtk_widget_get_allocated_width(GTK_WIDGET(w->view)), scale),
                      physical(gtk_widget_get_allocated_height(GTK_WIDGET(w->view)), scale)};
    f.zoom = webkit_web_view_get_zoom_level(w->view);
    return f;
  });
}

std::vector<MonitorInfo> Window::monitor_infos() const {
  return on_main_sync([&] {
    std::vector<MonitorInfo> out;
    const auto* w = app_->find(label_);
    if (!w) return out;
    GdkDisplay* display = gtk_widget_get_display(w->window);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    // Null before the window is realised, in which case no monitor is marked current.
    GdkMonitor* current = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      MonitorInfo m = monitor_info(monitor, i);
      m.current = monitor == current;
      out.push_back(std::move(m));
    }
    return out;
  });
}

std::optional<PhysicalPosition> Window::cursor_position() const {
  return on_main_sync([&]() -> std::optional<PhysicalPosition> {
    const auto* w = app_->find(label_);
    if (!w) return std::nullopt;
    GdkDisplay* display = gtk_widget_get_display(w->window);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    // The pointer's screen position in logical pixels, scaled by the window's factor rather than
    // by the factor of the monitor under the pointer.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    int scale = gtk_widget_get_scale_factor(w->window);
    return PhysicalPosition{physical_at(x, scale), physical_at(y, scale)};
  });
}

tl::expected<void, std::string> Window::toggle_maximize() const {
  return on_main_sync([&]() -> tl::expected<void, std::string> {
    auto w = entry_of(app_, label_);
    if (!w) return tl::unexpected(w.error());
    GtkWindow* gw = GTK_WINDOW((*w)->window);
    // A window that cannot be resized, or one created as not maximizable, gets an error rather
    // than being silently ignored.
    if (!gtk_window_get_resizable(gw) || !(*w)->maximizable)
      return tl::unexpected("the window \"" + label_ + "\" cannot be maximised");
    if (gtk_window_is_maximized(gw))
      gtk_window_unmaximize(gw);
    else
      gtk_window_maximize(gw);
    return {};
  });
}

tl::expected<void, std::string> Window::set_zoom(double zoom) const {
  return on_main_sync([&]() -> tl::expected<void, std::string> {
    auto w = entry_of(app_, label_);
    if (!w) return tl::unexpected(w.error());
    // The level goes to WebKit as given; the 0.3 to 5.0 bounds of the zoom keys do not apply here.
    webkit_web_view_set_zoom_level((*w)->view, zoom);
    return {};
  });
}

tl::expected<void, std::string> Window::toggle_devtools() const {
  return on_main_sync([&]() -> tl::expected<void, std::string> {
    auto w = entry_of(app_, label_);
    if (!w) return tl::unexpected(w.error());
#ifdef ORVO_ALLOW_DEVTOOLS
    WebKitWebInspector* inspector = webkit_web_view_get_inspector((*w)->view);
    // Whether the inspector is open is tracked in the entry's flag, not asked of the inspector,
    // and the flag flips after each call.
    if ((*w)->devtools_open)
      webkit_web_inspector_close(inspector);
    else
      webkit_web_inspector_show(inspector);
    (*w)->devtools_open = !(*w)->devtools_open;
    return {};
#else
    return tl::unexpected(std::string("the developer tools are disabled in this build"));
#endif
  });
}

void Window::run_script(std::string body, std::chrono::milliseconds limit, std::function<void()> done) const {
  post_main([app = app_, label = label_, body = std::move(body), limit, done = std::move(done)]() mutable {
    const auto* w = app->find(label);
    // With no window, or with a page that is not the app's own content, done is called at once so
    // the caller is never left waiting.
    if (!w || !shows_own_content(w->view)) {
      done();
      return;
    }
    auto* state = new ScriptDone{std::move(done)};
    // Whichever comes first finishes; the other finds nothing left to do. The record lives
    // until both the script's answer and the timer are gone.
    auto* shared = new std::shared_ptr<ScriptDone>(state);
    state->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
        [](gpointer p) -> gboolean {
          auto& s = *static_cast<std::shared_ptr<ScriptDone>*>(p);
          // Cleared first because returning G_SOURCE_REMOVE already removes this source, and
          // finish must not remove it a second time.
          s->timer = 0;
          s->finish();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<ScriptDone>(*shared),
        [](gpointer p) { delete static_cast<std::shared_ptr<ScriptDone>*>(p); });
    const std::string guarded = own_content_function_body(body);
    webkit_web_view_call_async_javascript_function(
        w->view, guarded.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer p) {
          auto* s = static_cast<std::shared_ptr<ScriptDone>*>(p);
          // Only the completion counts, not the script's value.
          [[maybe_unused]] g_autoptr(JSCValue) value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          (*s)->finish();
          // Deletes the completion's copy; the ScriptDone itself is freed once the timer's copy is
          // gone too.
          delete s;
        },
        shared);
  });
}

void Window::request_close() const {
  post_main([app = app_, label = label_] {
    // Goes through the window's delete-event, so plug-ins can still hold this close, unlike a
    // close started by the page.
    if (const auto* w = app->find(label)) gtk_window_close(GTK_WINDOW(w->window));
  });
}

tl::expected<void, std::string> Window::set_menu_bar(std::optional<MenuView> menu, MenuActivated on_activate) const {
  return on_main_sync([&]() -> tl::expected<void, std::string> {
    auto w = entry_of(app_, label_);
    if (!w) return tl::unexpected(w.error());
    // Any existing bar is destroyed first, so passing nullopt just removes the menu bar.
    if ((*w)->menu_bar) {
      gtk_widget_destroy((*w)->menu_bar);
      (*w)->menu_bar = nullptr;
    }
    if (!menu) return {};
    GtkWidget* bar = gtk_menu_bar_new();
    // The bar shares the window's accelerator group, so its shortcuts work in this window; popup
    // menus get no group.
    fill_menu_shell(GTK_MENU_SHELL(bar), *menu, on_activate, (*w)->view, (*w)->accel);
    // Packed at the start of the box, which puts it above the view that was packed at the end.
    gtk_box_pack_start(GTK_BOX((*w)->box), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
    (*w)->menu_bar = bar;
    return {};
  });
}

tl::expected<void, std::string> Window::popup_menu(MenuView menu, std::optional<PhysicalPosition> at,
                                                   MenuActivated on_activate) const {
  return on_main_sync([&]() -> tl::expected<void, std::string> {
    auto w = entry_of(app_, label_);
    if (!w) return tl::unexpected(w.error());
    GdkWindow* gdk = gtk_widget_get_window((*w)->window);
    if (!gdk || !gtk_widget_get_visible((*w)->window))
      return tl::unexpected("the window \"" + label_ + "\" is not shown, so nothing can pop up on it");
    int scale = gtk_widget_get_scale_factor((*w)->window);
    GdkRectangle rect{0, 0, 1, 1};
    if (at) {
      // The given position is physical and relative to the window, and dividing by the scale gives
      // GTK's logical pixels. For example, (300, 200) at scale 2 becomes (150, 100).
      rect.x = at->x / scale;
      rect.y = at->y / scale;
    } else {
      GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      // Without a position, the menu opens at the pointer relative to the window. With no pointer,
      // it stays at the window's top-left corner.
      if (pointer) gdk_window_get_device_position(gdk, pointer, &rect.x, &rect.y, nullptr);
    }
    GtkWidget* popup = gtk_menu_new();
    fill_menu_shell(GTK_MENU_SHELL(popup), menu, on_activate, (*w)->view, nullptr);
    // The window owns the menu: it goes with the window at the latest.
    gtk_menu_attach_to_widget(GTK_MENU(popup), (*w)->window, nullptr);
    // Each popup is built fresh and destroyed after it closes, so none of it stays on the window.
    g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                       // Destroyed once the activation (emitted after "deactivate") has run.
                       g_idle_add(
                           [](gpointer p) -> gboolean {
                             gtk_widget_destroy(GTK_WIDGET(p));
                             return G_SOURCE_REMOVE;
                           },
                           shell);
                     }),
                     nullptr);
    gtk_widget_show_all(popup);
    // Anchors the menu's top-left corner to the 1 by 1 rectangle at the chosen point.
    gtk_menu_popup_at_rect(GTK_MENU(popup), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    return {};
  });
}

}  // namespace fw
