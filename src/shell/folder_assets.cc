/*
 * Serves assets from a folder on disk. get maps a key to a file below root_ and reads it whole;
 * iter walks root_ recursively and reports each readable regular file as "/" plus its relative
 * path.
 */
#include "shell/folder_assets.h"

#include <fstream>
#include <iterator>

namespace orvo {

namespace {
std::optional<fw::Bytes> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return fw::Bytes(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

std::optional<fw::Bytes> FolderAssets::get(std::string_view key) const {
  // A key containing "/.." is refused before it is joined to the root.
  if (key.find("/..") != std::string_view::npos) return std::nullopt;
  // relative_path removes the leading "/" so that the join appends to root_ instead of replacing
  // it.
  auto path = root_ / std::filesystem::path(std::string(key)).relative_path();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return read_file(path);
}

void FolderAssets::iter(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const {
  std::error_code ec;
  // An iteration error ends the walk quietly, and files that cannot be opened are skipped.
  for (auto it = std::filesystem::recursive_directory_iterator(root_, ec); !ec && it != decltype(it)(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    if (auto bytes = read_file(it->path()))
      visit("/" + std::filesystem::relative(it->path(), root_).generic_string(), *bytes);
  }
}

}  // namespace orvo
