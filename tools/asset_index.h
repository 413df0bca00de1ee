// Build-time construction of the perfect-hash index of an embedded asset set (the layout
// is described in shell/embedded_asset_data.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace orvo::tools {

struct AssetIndex {
  std::vector<std::uint32_t> bucket_seeds;
  std::vector<std::uint32_t> slots;  // kEmptySlot or the position of the key in `keys`
};

// Finds a seed per bucket so that every key lands in a slot of its own. The keys must be
// distinct. Fails only when no seed up to a large bound separates a bucket.
tl::expected<AssetIndex, std::string> build_asset_index(const std::vector<std::string>& keys);

}  // namespace orvo::tools
