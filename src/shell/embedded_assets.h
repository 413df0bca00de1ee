// EmbeddedAssetTable: the web asset set compiled into the program, served as an asset
// provider. Keys are exact, case-sensitive asset keys ("/index.html"); every stored file is
// one brotli stream. The table refers only to compiled-in data: it costs no heap until a
// file is read, never changes, and may be read from any number of threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.h"
#include "shell/embedded_asset_data.h"

namespace orvo {

class EmbeddedAssetTable final : public fw::AssetProvider {
 public:
  explicit EmbeddedAssetTable(const EmbeddedAssetData& data) : data_(data) {}

  // Nothing to prepare.
  void prepare() override {}

  // Decompresses the file again on every call, into one buffer of the file's size; a
  // stream that does not decode to exactly that size counts as absent, like a key that is
  // not in the set.
  std::optional<fw::Bytes> get(std::string_view key) const override;

  // The file, decompressed piece by piece as it is read (a stream that turns out not to
  // decode to the stored size fails its read).
  std::unique_ptr<fw::AssetReader> open(std::string_view key) const override;

  // Every key once, in ascending key order, with its stored (compressed) stream; keys of
  // identical files share one stream.
  void iter(
      const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>& visit) const override;

  // The set's script hashes, then the page's own (none are compiled in); the same list for
  // every key, including keys that are not pages.
  std::vector<std::string> script_hashes(std::string_view key) const override;

  // The stored stream of a key, or nothing.
  std::optional<std::span<const std::uint8_t>> stored(std::string_view key) const;

  // The entry of a key, or null.
  const EmbeddedAssetEntry* find(std::string_view key) const;

  std::size_t size() const { return data_.entries.size(); }

 private:
  std::string_view key_of(const EmbeddedAssetEntry& e) const { return data_.keys.substr(e.key_offset, e.key_length); }
  std::span<const std::uint8_t> stream_of(const EmbeddedAssetEntry& e) const {
    return data_.blob.subspan(e.stream_offset, e.stream_length);
  }

  EmbeddedAssetData data_;
};

// The program's own set, generated at build time from the web build folder (defined in
// the library orvo_embedded_assets).
EmbeddedAssetData embedded_asset_data();

inline EmbeddedAssetTable embedded_asset_table() { return EmbeddedAssetTable(embedded_asset_data()); }

}  // namespace orvo
