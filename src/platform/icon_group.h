// The program's icon group, made at build time from icons/group-*.png, and the icon layer
// that answers the system's large-icon size and an icon's colour and mask bitmaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace platform {

struct IconImage {
  int size;  // width and height in pixels
  const unsigned char* png;
  std::size_t png_size;
};

// The six PNG images of the icon group (16, 24, 32, 48, 64 and 256 pixels).
std::span<const IconImage> icon_group_images();

// The system's large-icon size (width, height); values of 0 or less mean "not known".
std::pair<int, int> large_icon_size();

// An icon's two bitmaps, each width × height pixels of 4 bytes (blue, green, red, alpha),
// top row first. `has_color` is false for a monochrome icon.
struct IconBitmaps {
  bool has_color = true;
  std::vector<std::uint8_t> color;
  std::vector<std::uint8_t> mask;  // black (0) where the icon is opaque, white elsewhere
};

// Loads the group image that best fits width × height and scales it to that size.
tl::expected<IconBitmaps, std::string> load_icon(std::span<const IconImage> group, int width, int height);

}  // namespace platform
