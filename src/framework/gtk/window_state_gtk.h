// The GTK side of window geometry: read a toplevel's geometry, apply a restore, list the
// display's monitors. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <vector>

#include "framework/window_geometry.h"

namespace fw {

WindowGeometry read_window_geometry(GtkWindow* window);
void apply_window_geometry(GtkWindow* window, const GeometryRestore& restore);
std::vector<ScreenRect> display_monitors(GtkWindow* window);

}  // namespace fw
