/*
 * Reads and applies a GTK toplevel's geometry and lists its display's monitors, all in GTK's
 * logical pixels. Reading adds the maximised and fullscreen flags only once the window is
 * realised. Applying changes only what the restore sets, in a fixed order that runs from
 * decorations to showing.
 */
#include "framework/gtk/window_state_gtk.h"

namespace fw {

WindowGeometry read_window_geometry(GtkWindow* window) {
  WindowGeometry g;
  gtk_window_get_size(window, &g.width, &g.height);
  gtk_window_get_position(window, &g.x, &g.y);
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
    GdkWindowState state = gdk_window_get_state(gdk);
    g.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    g.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  g.visible = gtk_widget_get_visible(GTK_WIDGET(window));
  g.decorated = gtk_window_get_decorated(window);
  return g;
}

void apply_window_geometry(GtkWindow* window, const GeometryRestore& restore) {
  // Each field is optional, and an unset one leaves that part of the window as it is.
  if (restore.decorated) gtk_window_set_decorated(window, *restore.decorated);
  if (restore.size) {
    // Before the window is shown this is its first size; afterwards it resizes it.
    gtk_window_set_default_size(window, restore.size->width, restore.size->height);
    gtk_window_resize(window, restore.size->width, restore.size->height);
  }
  if (restore.position) gtk_window_move(window, restore.position->x, restore.position->y);
  if (restore.maximized) {
    if (*restore.maximized)
      gtk_window_maximize(window);
    else
      gtk_window_unmaximize(window);
  }
  if (restore.fullscreen) {
    if (*restore.fullscreen)
      gtk_window_fullscreen(window);
    else
      gtk_window_unfullscreen(window);
  }
  // Showing comes last, so a window first shown by a restore appears with its size, position and
  // states already requested.
  if (restore.show) gtk_widget_show_all(GTK_WIDGET(window));
}

std::vector<ScreenRect> display_monitors(GtkWindow* window) {
  std::vector<ScreenRect> out;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (!display) return out;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
    // These rectangles are not scaled, unlike those from monitor_infos.
    out.push_back(ScreenRect{r.x, r.y, r.width, r.height});
  }
  return out;
}

}  // namespace fw
