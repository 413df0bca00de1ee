// The Linux backend's images: decoding through GdkPixbuf, and pixbufs for menus and icons.
#include <cstring>

#include "framework/gtk/pixbuf_gtk.h"
#include "framework/image_decode.h"

namespace fw {

// The whole buffer goes to the loader in one write, and then the loader is closed. The result is
// always 8-bit RGBA with rows packed at width × 4 bytes. Empty input is refused before any loader
// is made.
tl::expected<Image, std::string> decode_image(const Bytes& bytes) {
  if (bytes.empty()) return tl::unexpected(std::string("the image is empty"));
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
  g_autoptr(GError) error = nullptr;
  bool ok =
      gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) && gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    std::string why = error ? error->message : "the data is no image this system can read";
    // When the write failed, the && skipped the close, so the loader is closed here with its error
    // discarded; the message reported stays the write's.
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    return tl::unexpected("cannot decode the image: " + why);
  }
  // The loader keeps ownership of its pixbuf, so one with alpha gets an extra reference for rgba
  // to release. One without alpha is copied with an alpha channel added, so each pixel takes four
  // bytes.
  g_autoptr(GdkPixbuf) rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                               : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  Image image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
  int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  // Rows are copied one by one because the pixbuf's rowstride may exceed width × 4; each copy
  // takes only the pixel bytes, so any row padding is dropped.
  for (std::uint32_t y = 0; y < image.height; ++y)
    std::memcpy(image.rgba.data() + static_cast<std::size_t>(y) * image.width * 4,
                pixels + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(image.width) * 4);
  return image;
}

// `size` is the wanted height: width scales in proportion, so a 48×32 image at size 16 becomes
// 24×16, and a 1×100 one at size 16 gets width max(1, 0) = 1. The caller owns the returned
// reference.
GdkPixbuf* pixbuf_from_image(const Image& image, int size) {
  g_autoptr(GBytes) bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  g_autoptr(GdkPixbuf) pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  // A non-positive size, or a height already equal to it, returns the unscaled pixbuf itself.
  // Otherwise the scaled copy is returned and the unscaled one is released by its g_autoptr.
  if (size <= 0 || static_cast<int>(image.height) == size) return g_steal_pointer(&pixbuf);
  int width = std::max(1, static_cast<int>(image.width) * size / static_cast<int>(image.height));
  return gdk_pixbuf_scale_simple(pixbuf, width, size, GDK_INTERP_BILINEAR);
}

}  // namespace fw
