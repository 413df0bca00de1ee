// Decoding of image files (PNG, ICO, JPEG and the other formats the toolkit reads) into
// RGBA pixels. Implemented by the backend.
#pragma once

#include <tl/expected.hpp>

#include "framework/resource_table.h"

namespace fw {

tl::expected<Image, std::string> decode_image(const Bytes& bytes);

}  // namespace fw
