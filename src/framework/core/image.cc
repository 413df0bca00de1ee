// The image group: images from RGBA pixels, from image file bytes or from a file inside the
// application's folders; their pixels and size.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/args.h"
#include "framework/core/groups.h"
#include "framework/image_decode.h"

namespace fw::core {

namespace {

// The folders whose files from_path may read: the application's own.
constexpr const char* kReadableFolders[] = {"app_data",  "app_local_data", "app_config",
                                            "app_cache", "app_log",        "resources"};

// Compares whole path components, not text prefixes, so /data/app2/x is not inside /data/app.
// Empty components of the folder, as from a trailing separator, are skipped. Both paths should
// already be canonical for this comparison to mean anything.
bool inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (d->empty()) continue;  // a trailing separator
    if (f == file.end() || *f != *d) return false;
  }
  return true;
}

tl::expected<Bytes, std::string> read_readable_file(const Invoke& call, const std::string& path) {
  std::error_code ec;
  // canonical resolves symbolic links and ".." and fails for a file that does not exist. The
  // folder check therefore sees the file's real location, and a missing file is refused here with
  // the system's message.
  auto file = std::filesystem::canonical(path, ec);
  if (ec) return tl::unexpected("cannot read the image " + path + ": " + ec.message());
  bool allowed = false;
  std::string folders;
  // Every folder name goes into the refusal's list, even one whose base directory cannot be found.
  // Such a folder grants nothing and is skipped for the check.
  for (const char* name : kReadableFolders) {
    folders += (folders.empty() ? "" : ", ") + std::string(name);
    auto base = base_directory(*call.webview.app, name);
    if (!base) continue;
    // weakly_canonical resolves a folder that may not exist yet. An error or an empty result never
    // grants access; a single match among the six folders is enough.
    auto folder = std::filesystem::weakly_canonical(*base, ec);
    if (!ec && !folder.empty() && inside(file, folder)) allowed = true;
  }
  if (!allowed)
    return tl::unexpected("from_path reads images only inside the application's folders (" + folders + "): " + path +
                          " is outside them");
  // The canonical path is opened, not the text the page sent, so the file read is the one that
  // passed the check.
  std::ifstream in(file, std::ios::binary);
  if (!in) return tl::unexpected("cannot read the image " + path);
  std::ostringstream out;
  // The whole file is read into memory before decoding; this path sets no size limit.
  out << in.rdbuf();
  std::string text = out.str();
  return Bytes(text.begin(), text.end());
}

// A read or decode error passes through unchanged. On success the image is stored in the calling
// window's table and the call answers its new resource id.
Result store(Resources& resources, const Invoke& call, tl::expected<Image, std::string> image) {
  if (!image) return tl::unexpected(image.error());
  return resources.add(caller(call), std::move(*image));
}

}  // namespace

tl::expected<Image, std::string> image_arg(Resources& resources, const Invoke& call, std::string_view key) {
  auto rid = arg_u64(call, key);
  if (!rid) return tl::unexpected(rid.error());
  // The image is looked up only in the caller's own table, so an id from another window's table is
  // refused. A resource of another type is refused too, with the table's message on `key`.
  auto image = resources.table(caller(call)).get<Image>(*rid);
  if (!image)
    return tl::unexpected("invalid args `" + std::string(key) + "` for command `" + call.command +
                          "`: " + image.error());
  return **image;
}

Plugin image_group(std::shared_ptr<Resources> resources) {
  CommandMap c;
  c["new"] = [resources](Invoke& call) -> Result {
    auto rgba = arg_bytes(call, "rgba");
    if (!rgba) return tl::unexpected(rgba.error());
    auto width = arg_u64(call, "width");
    if (!width) return tl::unexpected(width.error());
    auto height = arg_u64(call, "height");
    if (!height) return tl::unexpected(height.error());
    // Each side must be 1 to 16384. That keeps the byte count small: 16384 × 16384 × 4 =
    // 1,073,741,824, so the product below cannot overflow 64 bits.
    if (*width == 0 || *height == 0 || *width > 16384 || *height > 16384)
      return tl::unexpected("invalid args `width` for command `" + call.command +
                            "`: an image is 1 to 16384 pixels wide and high");
    // The pixels must match the size exactly, four bytes per pixel. For example, 2x3 pixels need
    // 24 bytes, and 23 or 25 bytes are refused with both counts named.
    if (rgba->size() != *width * *height * 4)
      return tl::unexpected("invalid args `rgba` for command `" + call.command + "`: " + std::to_string(*width) + "x" +
                            std::to_string(*height) + " pixels need " + std::to_string(*width * *height * 4) +
                            " bytes, not " + std::to_string(rgba->size()));
    // Both sides are at most 16384 here, so the casts to 32 bits keep their values.
    return store(*resources, call,
                 Image{std::move(*rgba), static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height)});
  };
  c["from_bytes"] = [resources](Invoke& call) -> Result {
    auto bytes = arg_bytes(call, "bytes");
    if (!bytes) return tl::unexpected(bytes.error());
    return store(*resources, call, decode_image(*bytes));
  };
  c["from_path"] = [resources](Invoke& call) -> Result {
    auto path = arg_text(call, "path");
    if (!path) return tl::unexpected(path.error());
    // Unlike from_bytes, this command reads from disk, and only inside the application's folders.
    // Decoding happens after the file has passed that check.
    auto bytes = read_readable_file(call, *path);
    if (!bytes) return tl::unexpected(bytes.error());
    return store(*resources, call, decode_image(*bytes));
  };
  c["rgba"] = [resources](Invoke& call) -> Result {
    auto image = image_arg(*resources, call, "rid");
    if (!image) return tl::unexpected(image.error());
    return nlohmann::json(image->rgba);
  };
  c["size"] = [resources](Invoke& call) -> Result {
    auto image = image_arg(*resources, call, "rid");
    if (!image) return tl::unexpected(image.error());
    // Answers {"width", "height"} in pixels, as stored when the image was made.
    return size_json({image->width, image->height});
  };
  return group_plugin("image", std::move(c));
}

}  // namespace fw::core
