#include "webota/bundle_assets.h"

#include <algorithm>
#include <cstdlib>
#include <shared_mutex>

#include "platform/files.h"
#include "webota/files.h"
#include "webota/journal.h"
#include "webota/store.h"
#include "webota/web_ota.h"

namespace orvo {

bool refused_asset_path(std::string_view path) {
  return path.empty() || !plain_path(path, {.empty = true, .dot = true});
}

// The lookup of `get` and `open`: `read` tries one file inside a root, `builtin` asks the
// embedded set; both answer something that tests false when nothing was found.
template <typename Read, typename Builtin>
auto BundleAssets::lookup(std::string_view key, Read read, Builtin builtin) const -> decltype(builtin()) {
  std::string_view path = key;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);

  const char* log = std::getenv("ORVO_ASSET_LOG");
  if (log && std::string_view(log) == "1") log_event_at(*ota_, "asset", {{"path", std::string(path)}});

  if (refused_asset_path(path)) return builtin();

  {
    std::shared_lock guard(ota_->served_roots.lock);
    const auto& roots = ota_->served_roots.value;
    for (const auto& root : roots) {
      // `path` has no leading "/" and no ".." segment, and no link is followed, so the
      // read stays inside `root`.
      if (auto found = read(root, path)) return found;
    }
    if (!roots.empty()) return {};
  }
  return builtin();
}

std::optional<fw::Bytes> BundleAssets::get(std::string_view key) const {
  return lookup(
      key,
      [](const std::filesystem::path& root, std::string_view path) -> std::optional<fw::Bytes> {
        auto bytes = platform::read_file_inside(root, path);
        if (!bytes) return std::nullopt;
        return fw::Bytes(bytes->begin(), bytes->end());
      },
      [&] { return ota_->builtin->get(key); });
}

std::unique_ptr<fw::AssetReader> BundleAssets::open(std::string_view key) const {
  return lookup(
      key,
      [](const std::filesystem::path& root, std::string_view path) -> std::unique_ptr<fw::AssetReader> {
        auto bytes = platform::read_file_inside(root, path);
        if (!bytes) return nullptr;
        fw::AssetBlock block = fw::AssetBlock::allocate(bytes->size());
        std::copy(bytes->begin(), bytes->end(), block.data.get());
        return fw::block_reader(std::move(block));
      },
      [&] { return ota_->builtin->open(key); });
}

void BundleAssets::iter(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const {
  ota_->builtin->iter(visit);
}

std::vector<std::string> BundleAssets::script_hashes(std::string_view key) const {
  return ota_->builtin->script_hashes(key);
}

}  // namespace orvo
