/*
 * Answers the large-icon size from the desktop scale and turns the best-fitting PNG of an icon
 * group into the colour and mask bitmaps that icon_group.h describes. load_icon picks an image
 * with best_fit, decodes it with a GdkPixbuf loader, scales it to the asked size and then copies
 * each pixel out in blue, green, red, alpha order.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <memory>

#include "platform/icon_group.h"

namespace platform {

std::pair<int, int> large_icon_size() {
  // The desktop's scale factor stands in for the display's DPI setting.
  int scale = 1;
  // A GDK_SCALE that atoi cannot read gives 0, and std::max lifts it to 1; GDK_SCALE=2 gives 64 ×
  // 64.
  if (const char* s = std::getenv("GDK_SCALE")) scale = std::max(1, std::atoi(s));
  return {32 * scale, 32 * scale};
}

namespace {
const IconImage* best_fit(std::span<const IconImage> group, int width, int height) {
  const IconImage* best = nullptr;
  // The larger side decides, so a 24 × 40 request looks for an image of at least 40 pixels.
  int want = std::max(width, height);
  for (const auto& image : group) {
    bool fits = image.size >= want;
    if (!best) {
      best = &image;
      continue;
    }
    bool best_fits = best->size >= want;
    // The smallest image that fits, else the largest of those that do not.
    const bool better = fits ? !best_fits || image.size < best->size : !best_fits && image.size > best->size;
    if (better) best = &image;
  }
  return best;
}
}  // namespace

tl::expected<IconBitmaps, std::string> load_icon(std::span<const IconImage> group, int width, int height) {
  const IconImage* image = best_fit(group, width, height);
  // best_fit yields null only for an empty group.
  if (!image) return tl::unexpected(std::string("the program carries no icon group"));

  std::unique_ptr<GdkPixbufLoader, decltype(&g_object_unref)> loader(gdk_pixbuf_loader_new_with_type("png", nullptr),
                                                                     g_object_unref);
  GError* error = nullptr;
  if (!loader || !gdk_pixbuf_loader_write(loader.get(), image->png, image->png_size, &error) ||
      !gdk_pixbuf_loader_close(loader.get(), &error)) {
    // The message is copied before g_error_free releases it.
    std::string why = error ? error->message : "the icon image cannot be decoded";
    if (error) g_error_free(error);
    return tl::unexpected(why);
  }
  // The decoded pixbuf belongs to the loader, so it is not released here; the scaled copy holds
  // its own reference.
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> scaled(
      gdk_pixbuf_scale_simple(decoded, width, height, GDK_INTERP_BILINEAR), g_object_unref);
  if (!scaled) return tl::unexpected(std::string("the icon image cannot be scaled"));

  const int channels = gdk_pixbuf_get_n_channels(scaled.get());
  const int stride = gdk_pixbuf_get_rowstride(scaled.get());
  const bool alpha = gdk_pixbuf_get_has_alpha(scaled.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(scaled.get());

  IconBitmaps out;
  out.color.resize(static_cast<std::size_t>(width) * height * 4);
  out.mask.resize(out.color.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      std::uint8_t* c = &out.color[(static_cast<std::size_t>(y) * width + x) * 4];
      // A pixbuf without alpha counts as fully opaque.
      std::uint8_t a = alpha ? p[3] : 255;
      c[0] = p[2];
      c[1] = p[1];
      c[2] = p[0];
      c[3] = a;
      // Any alpha above zero counts as opaque in the mask, so a pixel at alpha 1 is masked black.
      std::uint8_t m = a ? 0 : 255;
      std::uint8_t* k = &out.mask[(static_cast<std::size_t>(y) * width + x) * 4];
      k[0] = k[1] = k[2] = m;
      k[3] = 0;
    }
  }
  return out;
}

}  // namespace platform
