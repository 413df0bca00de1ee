// The asset provider: where the application's own pages come from.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace fw {

// Turns a path text into an asset key: taken from the root, "\" separates like "/",
// empty and "." segments dropped, ".." kept, no trailing "/"; the empty path is "/".
std::string make_asset_key(std::string_view path);

// A heap block from std::malloc, owned: the form in which a served asset's bytes are handed
// on without another copy (its new owner frees it with std::free).
struct AssetBlock {
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, Free> data;
  std::size_t size = 0;

  // A block of `size` bytes, not zeroed (the allocation of 0 bytes is 1 byte).
  static AssetBlock allocate(std::size_t size);
};

// One asset as it is served: its exact length first, then its bytes in order, in pieces of
// the caller's choosing. Used by one thread at a time.
class AssetReader {
 public:
  virtual ~AssetReader() = default;

  // The asset's length in bytes.
  virtual std::uint64_t size() const = 0;

  // Fills `out` with the next bytes and answers how many: fewer than out.size() only when
  // the end is reached, 0 once everything was read; nothing when the rest cannot be made.
  virtual std::optional<std::size_t> read(std::span<std::uint8_t> out) = 0;

  // The whole asset as one block, when the reader holds it so and nothing was read yet.
  virtual std::optional<AssetBlock> take_block() { return std::nullopt; }
};

// A reader over a block it owns.
std::unique_ptr<AssetReader> block_reader(AssetBlock block);

// Reads everything of `reader` into one block (nothing when a read fails or the reader
// does not end at its size).
std::optional<AssetBlock> read_whole(AssetReader& reader);

// The same into Bytes (allocated once, at the reader's size).
std::optional<Bytes> read_bytes(AssetReader& reader);

// Serves the files of the application's own origin. Implementations must be safe to call
// from any thread.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;

  // Called once on the main thread after the window "main" exists, before the setup hook.
  virtual void prepare() {}

  // The file's bytes for an asset key (see make_asset_key), or nothing.
  virtual std::optional<Bytes> get(std::string_view key) const = 0;

  // The same file opened for serving, or nothing. The default reads it whole with get();
  // providers override it to hand the bytes on without a copy or in pieces.
  virtual std::unique_ptr<AssetReader> open(std::string_view key) const;

  // Every entry once: its key and its stored bytes (which may be compressed).
  virtual void iter(
      const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>& visit) const = 0;

  // The script hashes ("'sha256-…'") that apply to the page with this key.
  virtual std::vector<std::string> script_hashes(std::string_view key) const = 0;
};

}  // namespace fw
