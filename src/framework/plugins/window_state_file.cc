/*
 * Converts saved window states between the SavedWindows map and JSON text, reads and writes the
 * file, and decides what to save and restore. Parsing is lenient: each bad field is dropped alone,
 * and a size or position is kept only when both of its coordinates are valid. state_to_save and
 * restore_plan depend only on their arguments; window_state.cc calls them around
 * read_window_states and write_window_states.
 */
#include "framework/plugins/window_state_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/strict_json.h"
#include "platform/files.h"

namespace fw::plugins {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Accepts only integers within ±2^24 (16,777,216). A float such as 100.5, a string or an
// out-of-range number reads as absent.
std::optional<int> int_field(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  auto v = it->get<std::int64_t>();
  if (v < -(1 << 24) || v > (1 << 24)) return std::nullopt;  // no desktop is that large
  return static_cast<int>(v);
}

std::optional<bool> bool_field(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// A half pair leaves both values unset: {"width": 800} with no "height" gives no size.
SavedWindow parse_window(const json& o) {
  SavedWindow w;
  auto width = int_field(o, "width"), height = int_field(o, "height");
  if (width && height) w.size = Size{*width, *height};
  auto x = int_field(o, "x"), y = int_field(o, "y");
  if (x && y) w.position = Point{*x, *y};
  w.maximized = bool_field(o, "maximized");
  w.visible = bool_field(o, "visible");
  w.decorated = bool_field(o, "decorated");
  w.fullscreen = bool_field(o, "fullscreen");
  return w;
}

// Half-open rectangles: a window at x=1920 of width 100 does not overlap a monitor at x=0 of width
// 1920, since 1920 < 0+1920 fails.
bool overlaps(Point at, Size size, const ScreenRect& m) {
  return at.x < m.x + m.width && m.x < at.x + size.width && at.y < m.y + m.height && m.y < at.y + size.height;
}

}  // namespace

// Only set fields are written, so the file holds exactly what the flags saved. The replace handler
// puts U+FFFD for invalid UTF-8 in a label instead of letting dump throw.
std::string window_states_json(const SavedWindows& windows) {
  json out = json::object();
  for (const auto& [label, w] : windows) {
    json o = json::object();
    if (w.size) {
      o["width"] = w.size->width;
      o["height"] = w.size->height;
    }
    if (w.position) {
      o["x"] = w.position->x;
      o["y"] = w.position->y;
    }
    if (w.maximized) o["maximized"] = *w.maximized;
    if (w.visible) o["visible"] = *w.visible;
    if (w.decorated) o["decorated"] = *w.decorated;
    if (w.fullscreen) o["fullscreen"] = *w.fullscreen;
    out[label] = std::move(o);
  }
  return out.dump(2, ' ', false, json::error_handler_t::replace);
}

SavedWindows parse_window_states(std::string_view text) {
  SavedWindows out;
  auto parsed = read_json(text, {.byte_order_mark = true});
  // A parse failure or a non-object top level gives an empty map, so a damaged file only loses the
  // saved state.
  if (!parsed || !parsed->is_object()) return out;
  for (const auto& [label, value] : parsed->items())
    if (value.is_object()) out[label] = parse_window(value);
  return out;
}

SavedWindows read_window_states(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A missing or unreadable file reads as no windows.
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse_window_states(text);
}

tl::expected<void, std::string> write_window_states(const fs::path& file, const SavedWindows& windows) {
  // The folder is created first, and its error is returned unchanged.
  if (auto made = platform::make_private_dirs(file.parent_path()); !made) return made;
  fs::path tmp = file;
  tmp += ".tmp";
  return platform::replace_file(file, tmp, window_states_json(windows));
}

SavedWindow state_to_save(const WindowGeometry& now, const std::optional<SavedWindow>& before, std::uint32_t flags) {
  SavedWindow w;
  // When there is no earlier entry, the desktop-sized values are saved anyway. For example, a
  // window maximised at its first close saves the maximised size.
  const bool desktop_sized = now.maximized || now.fullscreen;
  if (flags & kSize) w.size = desktop_sized && before && before->size ? before->size : Size{now.width, now.height};
  if (flags & kPosition)
    w.position = desktop_sized && before && before->position ? before->position : Point{now.x, now.y};
  if (flags & kMaximized) w.maximized = now.maximized;
  if (flags & kVisible) w.visible = now.visible;
  if (flags & kDecorations) w.decorated = now.decorated;
  if (flags & kFullscreen) w.fullscreen = now.fullscreen;
  return w;
}

GeometryRestore restore_plan(const SavedWindow& saved, std::uint32_t flags, Size min_size,
                             const std::vector<ScreenRect>& monitors) {
  GeometryRestore plan;
  // A size of 0 or less is dropped, and otherwise each side is raised to the minimum: saved
  // 300×200 with minimum 400×0 restores 400×200.
  if ((flags & kSize) && saved.size && saved.size->width > 0 && saved.size->height > 0)
    plan.size = Size{std::max(saved.size->width, min_size.width), std::max(saved.size->height, min_size.height)};
  if ((flags & kPosition) && saved.position) {
    // Without a restored size, the minimum size serves as the extent for the on-screen test, each
    // side at least 1, so the window still covers an area that can overlap.
    Size extent = plan.size.value_or(Size{std::max(min_size.width, 1), std::max(min_size.height, 1)});
    bool on_screen = monitors.empty() || std::any_of(monitors.begin(), monitors.end(), [&](const ScreenRect& m) {
                       return overlaps(*saved.position, extent, m);
                     });
    if (on_screen) plan.position = saved.position;
  }
  if (flags & kMaximized) plan.maximized = saved.maximized;
  if (flags & kFullscreen) plan.fullscreen = saved.fullscreen;
  if (flags & kDecorations) plan.decorated = saved.decorated;
  // show is true only when kVisible is flagged and "visible" was saved as true.
  plan.show = (flags & kVisible) && saved.visible.value_or(false);
  return plan;
}

}  // namespace fw::plugins
