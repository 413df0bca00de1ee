// Images as GdkPixbufs and back.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "framework/resource_table.h"

namespace fw {

// A new pixbuf holding a copy of `image`, scaled to `size` pixels high when not 0.
GdkPixbuf* pixbuf_from_image(const Image& image, int size = 0);

}  // namespace fw
