/*
 * Builds a minimal perfect hash over the asset keys: each key is hashed with seed 0 to pick a
 * bucket of about four keys, then buckets are handled largest first, and each gets the smallest
 * seed from 1 upward that sends all its members into empty, distinct slots of a table twice the
 * key count. Each filled slot stores the key's position in `keys` and every other slot keeps
 * kEmptySlot, so a key's slot follows from its seed-0 bucket and that bucket's seed.
 */
#include "asset_index.h"

#include <algorithm>
#include <numeric>
#include <string_view>

#include "shell/embedded_asset_data.h"

namespace orvo::tools {

tl::expected<AssetIndex, std::string> build_asset_index(const std::vector<std::string>& keys) {
  const std::size_t n = keys.size();
  // Key positions are stored in the slots, so they must stay below the kEmptySlot marker or a real
  // key could read as an empty slot.
  if (n >= kEmptySlot) return tl::unexpected(std::string("too many assets for a 32-bit index"));
  // Sorting views instead of copies brings equal keys side by side; equal keys hash alike under
  // every seed, so no seed could ever separate them and they are refused up front.
  std::vector<std::string_view> sorted(keys.begin(), keys.end());
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    return tl::unexpected("duplicate asset key " + std::string(*std::adjacent_find(sorted.begin(), sorted.end())));
  AssetIndex index;
  // Half-full slots and about four keys per bucket keep the seed search short.
  index.slots.assign(std::max<std::size_t>(1, 2 * n), kEmptySlot);
  // Both are rounded up and kept at least 1: for 10 keys this gives 20 slots and (10+3)/4 = 3
  // buckets; for 0 keys, 1 slot and 1 bucket, and the placing loop then stops at once on the empty
  // bucket.
  index.bucket_seeds.assign(std::max<std::size_t>(1, (n + 3) / 4), 0);
  const std::size_t slot_count = index.slots.size();
  const std::size_t bucket_count = index.bucket_seeds.size();

  std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
  for (std::uint32_t i = 0; i < n; ++i) buckets[asset_key_hash(keys[i], 0) % bucket_count].push_back(i);

  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  // Largest buckets go first while most slots are still free; the stable sort keeps equal-sized
  // buckets in bucket order, so the same keys always give the same seeds.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  constexpr std::uint32_t kMaxSeed = 1u << 24;
  std::vector<std::size_t> taken;
  for (std::size_t b : order) {
    const auto& members = buckets[b];
    // The order is by falling size, so the first empty bucket means every later one is empty too;
    // those buckets keep seed 0.
    if (members.empty()) break;
    bool placed = false;
    for (std::uint32_t seed = 1; seed < kMaxSeed && !placed; ++seed) {
      taken.clear();
      bool ok = true;
      for (std::uint32_t i : members) {
        std::size_t slot = asset_key_hash(keys[i], seed) % slot_count;
        // A slot is refused when an earlier bucket filled it or when another member of this same
        // bucket already chose it under the current seed.
        if (index.slots[slot] != kEmptySlot || std::find(taken.begin(), taken.end(), slot) != taken.end()) {
          ok = false;
          break;
        }
        taken.push_back(slot);
      }
      if (!ok) continue;
      // `taken` was filled in member order and, when `ok` holds, has one slot per member, so
      // taken[k] belongs to members[k].
      for (std::size_t k = 0; k < members.size(); ++k) index.slots[taken[k]] = members[k];
      index.bucket_seeds[b] = seed;
      placed = true;
    }
    // Reached only after every seed from 1 to 2^24 - 1 put some member on an occupied or repeated
    // slot.
    if (!placed) return tl::unexpected("no hash seed separates the keys of bucket " + std::to_string(b));
  }
  return index;
}

}  // namespace orvo::tools
