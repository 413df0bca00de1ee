#include "shell/window_icon.h"

#include <algorithm>

namespace orvo {

IconSource program_icon_source() {
  return {platform::large_icon_size,
          [](int w, int h) { return platform::load_icon(platform::icon_group_images(), w, h); }};
}

std::optional<fw::WindowIcon> load_window_icon(const IconSource& source) {
  auto [width, height] = source.large_icon_size();
  if (width <= 0) width = 32;
  if (height <= 0) height = 32;

  auto bitmaps = source.load(width, height);
  if (!bitmaps || !bitmaps->has_color) return std::nullopt;  // monochrome icons are not supported
  auto& rgba = bitmaps->color;
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  if (rgba.size() != pixels * 4) return std::nullopt;  // the pixel read failed

  // An icon without any alpha carries its transparency in the mask: opaque where black.
  bool no_alpha = true;
  for (std::size_t i = 0; i < pixels && no_alpha; ++i) no_alpha = rgba[i * 4 + 3] == 0;
  if (no_alpha) {
    const auto& mask = bitmaps->mask;
    const std::size_t n = std::min(pixels, mask.size() / 4);
    for (std::size_t i = 0; i < n; ++i) rgba[i * 4 + 3] = mask[i * 4] == 0 ? 255 : 0;
  }
  for (std::size_t i = 0; i < pixels; ++i) std::swap(rgba[i * 4], rgba[i * 4 + 2]);  // BGRA → RGBA

  return fw::WindowIcon{std::move(rgba), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

}  // namespace orvo
