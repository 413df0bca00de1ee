// The asset providers that `start_web_ota` puts in the application context.
//
// `BundleAssets` answers a key from the directories in `served_roots`, tried in order, and
// from the embedded set while no bundle is served. A key that could leave a bundle
// directory or name the store's own files (empty, a ".." segment, a segment beginning
// ".orvo", a backslash, ":" or a NUL byte) never reaches the disk: the embedded set
// answers it. While a bundle is served, a file it lacks is not taken from the embedded
// set. With ORVO_ASSET_LOG=1 every lookup is journalled as "asset".
//
// `NoAssets` holds nothing; it stands in the context while the embedded set is moved.
#pragma once

#include <memory>

#include "framework/assets.h"

namespace orvo {

struct WebOta;

class BundleAssets : public fw::AssetProvider {
 public:
  explicit BundleAssets(std::shared_ptr<WebOta> ota) : ota_(std::move(ota)) {}

  std::optional<fw::Bytes> get(std::string_view key) const override;
  // The same lookup, for serving: a bundle's file is read from disk and the embedded set's
  // decompressed as it is read. A bundle file's length is the one it had when it was
  // opened; one that is shorter or longer by the time it is read fails its read.
  std::unique_ptr<fw::AssetReader> open(std::string_view key) const override;
  // Only the embedded set is listed, also while a bundle is served.
  void iter(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const override;
  std::vector<std::string> script_hashes(std::string_view key) const override;

 private:
  template <typename Read, typename Builtin>
  auto lookup(std::string_view key, Read read, Builtin builtin) const -> decltype(builtin());

  std::shared_ptr<WebOta> ota_;
};

class NoAssets : public fw::AssetProvider {
 public:
  std::optional<fw::Bytes> get(std::string_view) const override { return std::nullopt; }
  std::unique_ptr<fw::AssetReader> open(std::string_view) const override { return nullptr; }
  void iter(const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {}
  std::vector<std::string> script_hashes(std::string_view) const override { return {}; }
};

// Whether a key's path (leading "/" removed) must not be read from a bundle directory.
bool refused_asset_path(std::string_view path);

}  // namespace orvo
