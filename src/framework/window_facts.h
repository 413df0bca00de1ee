// What the core command groups read of a window, its web view and the display: plain
// records in physical pixels (logical pixels times the scale factor), no toolkit types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fw {

struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
};
struct PhysicalPosition {
  std::int32_t x = 0, y = 0;
};

struct MonitorInfo {
  std::string name;
  PhysicalSize size;
  PhysicalPosition position;
  PhysicalSize work_area_size;
  PhysicalPosition work_area_position;
  double scale_factor = 1;
  bool primary = false;
  bool current = false;  // the window is (mostly) on this monitor
};

struct WindowFacts {
  std::string title;
  PhysicalSize inner_size, outer_size;
  PhysicalPosition inner_position, outer_position;
  double scale_factor = 1;
  bool always_on_top = false, closable = true, decorated = true, enabled = true, focused = false, fullscreen = false,
       maximizable = true, maximized = false, minimizable = true, minimized = false, resizable = true, visible = false;
  std::string theme = "light";  // "light" or "dark", from the desktop's setting
  // The window's web view, relative to the window's content area.
  PhysicalPosition webview_position;
  PhysicalSize webview_size;
  double zoom = 1;
};

}  // namespace fw
