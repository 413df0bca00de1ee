// The asset provider: where the application's own pages come from.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

using Bytes = std::vector<std::uint8_t>;

// Turns a path text into an asset key: taken from the root, "\" separates like "/",
// empty and "." segments dropped, ".." kept, no trailing "/"; the empty path is "/".
std::string make_asset_key(std::string_view path);

// Serves the files of the application's own origin. Implementations must be safe to call
// from any thread.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;

  // Called once on the main thread after the window "main" exists, before the setup hook.
  virtual void prepare() {}

  // The file's bytes for an asset key (see make_asset_key), or nothing.
  virtual std::optional<Bytes> get(std::string_view key) const = 0;

  // Every entry once: its key and its stored bytes (which may be compressed).
  virtual void iter(
      const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>& visit) const = 0;

  // The script hashes ("'sha256-…'") that apply to the page with this key.
  virtual std::vector<std::string> script_hashes(std::string_view key) const = 0;
};

}  // namespace fw
