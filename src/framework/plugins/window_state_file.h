// The window-state plug-in's file and rules, without any toolkit: the JSON layout of
// ".window-state.json", what is saved when a window closes, and what of a saved state may
// be restored onto a window.
//
// Layout: one JSON object keyed by window label; each value an object with the saved
// properties ("width", "height", "x", "y", "maximized", "visible", "decorated",
// "fullscreen"), only those the flags select.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "framework/plugins/plugins.h"
#include "framework/window_geometry.h"

namespace fw::plugins {

// A window's saved properties; only those present in the file are set.
struct SavedWindow {
  std::optional<Size> size;
  std::optional<Point> position;
  std::optional<bool> maximized, visible, decorated, fullscreen;
  bool operator==(const SavedWindow&) const = default;
};
using SavedWindows = std::map<std::string, SavedWindow>;

// The text of the file and back. Reading skips a window whose entry is not an object and a
// property of the wrong type; a text that is not a JSON object, or is nested deeper than
// kMaxJsonDepth levels, reads as no windows.
std::string window_states_json(const SavedWindows& windows);
SavedWindows parse_window_states(std::string_view text);

// The whole file: missing or damaged reads as no windows. Writing creates the folder and
// replaces the file whole (through "<file>.tmp").
SavedWindows read_window_states(const std::filesystem::path& file);
tl::expected<void, std::string> write_window_states(const std::filesystem::path& file, const SavedWindows& windows);

// What to save of a window as it is now. While it is maximised or full screen its size and
// position are those of the desktop, not the user's: the previously saved ones are kept.
SavedWindow state_to_save(const WindowGeometry& now, const std::optional<SavedWindow>& before, std::uint32_t flags);

// What to restore of a saved state: only flagged properties; a size is raised to the
// window's minimum size (and a zero or negative size is dropped); a position is dropped when
// the window at that place would not overlap any monitor (with no monitor known, it is
// kept); a saved "visible" of true shows the window, false never hides it.
GeometryRestore restore_plan(const SavedWindow& saved, std::uint32_t flags, Size min_size,
                             const std::vector<ScreenRect>& monitors);

}  // namespace fw::plugins
