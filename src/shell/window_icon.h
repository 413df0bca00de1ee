// The window's default icon, read from the program's own icon group.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "framework/context.h"
#include "platform/icon_group.h"

namespace orvo {

// Where the icon comes from; replaceable so that tests can hand in their own bitmaps.
struct IconSource {
  std::function<std::pair<int, int>()> large_icon_size;
  std::function<tl::expected<platform::IconBitmaps, std::string>(int width, int height)> load;
};

// The program's icon group through the platform's icon layer.
IconSource program_icon_source();

// The icon at the system's large-icon size (32 where the system reports none), as RGBA
// pixels; nothing when it cannot be loaded.
std::optional<fw::WindowIcon> load_window_icon(const IconSource& source = program_icon_source());

}  // namespace orvo
