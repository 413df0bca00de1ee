// A window's geometry as the backend reads and restores it: plain records, no toolkit types.
#pragma once

#include <optional>

namespace fw {

// Size is the window's content size, position its top-left corner on the desktop, in
// logical pixels.
struct WindowGeometry {
  int x = 0, y = 0;
  int width = 0, height = 0;
  bool maximized = false, visible = true, decorated = true, fullscreen = false;
  bool operator==(const WindowGeometry&) const = default;
};

// One monitor's area on the desktop.
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct Size {
  int width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// What to change on a window; absent fields stay as they are.
struct GeometryRestore {
  std::optional<Size> size;
  std::optional<Point> position;
  std::optional<bool> maximized, fullscreen, decorated;
  bool show = false;  // show the window (restoring never hides one)
};

}  // namespace fw
