// The layout of a compiled-in asset set, shared by the build-time embedder (which emits
// it) and EmbeddedAssetTable (which reads it). Everything here is read-only data that lives
// for the whole process; nothing is allocated.
//
// Lookup is a two-level perfect hash computed at build time: a key's bucket is
// asset_key_hash(key, 0) % bucket_seeds.size(); its slot is
// asset_key_hash(key, bucket_seeds[bucket]) % slots.size(). The slot holds the index of the
// only entry that can carry the key (or kEmptySlot); one comparison settles the lookup.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace orvo {

struct EmbeddedAssetEntry {
  std::uint32_t key_offset;     // into EmbeddedAssetData::keys
  std::uint32_t key_length;
  std::uint64_t stream_offset;  // into EmbeddedAssetData::blob
  std::uint64_t stream_length;  // one complete brotli stream
  std::uint64_t size;           // the file's length, which the stream decodes to
};

struct EmbeddedPageHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

struct EmbeddedAssetData {
  std::span<const EmbeddedAssetEntry> entries;  // in ascending key order
  std::string_view keys;                        // every key, back to back
  std::span<const std::uint8_t> blob;           // the distinct streams, back to back
  std::span<const std::uint32_t> bucket_seeds;  // at least one
  std::span<const std::uint32_t> slots;         // at least one; kEmptySlot or an entry index
  std::span<const std::string_view> script_hashes;  // ascending byte order
  std::span<const EmbeddedPageHashes> page_hashes;  // extra hashes per page key
};

inline constexpr std::uint32_t kEmptySlot = 0xFFFFFFFFu;

// FNV-1a over the key, started from a seed-dependent basis and finished with a 64-bit mixer
// so that different seeds give independent-looking values.
constexpr std::uint64_t asset_key_hash(std::string_view key, std::uint32_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ (static_cast<std::uint64_t>(seed) * 0x9e3779b97f4a7c15ull);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace orvo
