/*
 * Provides the in-memory asset reader and the helpers that drain any reader into one buffer.
 * BlockReader serves an owned AssetBlock, either in copied pieces through read or handed over
 * whole through take_block while nothing has been read. read_whole tries that handover before
 * copying. The default AssetProvider::open copies get()'s bytes into a block and wraps it in such
 * a reader.
 */
#include "framework/assets.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace fw {

namespace {

class BlockReader final : public AssetReader {
 public:
  explicit BlockReader(AssetBlock block) : block_(std::move(block)) {}
  std::uint64_t size() const override { return block_.size; }
  std::optional<std::size_t> read(std::span<std::uint8_t> out) override {
    // offset_ grows by at most the remainder, so the subtraction cannot underflow, and at the end
    // n is 0.
    std::size_t n = std::min(out.size(), block_.size - offset_);
    if (n) std::memcpy(out.data(), block_.data.get() + offset_, n);
    offset_ += n;
    return n;
  }
  std::optional<AssetBlock> take_block() override {
    // After the handover the moved-from block holds null data, so a second call also gives
    // nothing.
    if (offset_ != 0 || !block_.data) return std::nullopt;
    return std::move(block_);
  }

 private:
  AssetBlock block_;
  std::size_t offset_ = 0;
};

}  // namespace

AssetBlock AssetBlock::allocate(std::size_t size) {
  // std::malloc(0) may answer null, which would look like failure, so at least one byte is
  // requested.
  auto* p = static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(size, 1)));
  if (!p) throw std::bad_alloc();
  AssetBlock block;
  block.data.reset(p);
  block.size = size;
  return block;
}

std::unique_ptr<AssetReader> block_reader(AssetBlock block) { return std::make_unique<BlockReader>(std::move(block)); }

namespace {

// Fills `out`, which has the reader's size, and checks that the reader ends there.
bool read_into(AssetReader& reader, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    auto n = reader.read(out.subspan(done));
    if (!n || *n == 0) return false;
    done += *n;
  }
  std::uint8_t probe;
  // A one-byte probe past the stated size confirms the reader ends there; a reader that yields
  // more than size() makes the whole read fail.
  auto more = reader.read({&probe, 1});
  return more && *more == 0;
}

}  // namespace

std::optional<AssetBlock> read_whole(AssetReader& reader) {
  if (auto block = reader.take_block()) return block;
  AssetBlock block = AssetBlock::allocate(static_cast<std::size_t>(reader.size()));
  if (!read_into(reader, {block.data.get(), block.size})) return std::nullopt;
  return block;
}

std::optional<Bytes> read_bytes(AssetReader& reader) {
  Bytes out(static_cast<std::size_t>(reader.size()));
  if (!read_into(reader, out)) return std::nullopt;
  return out;
}

std::unique_ptr<AssetReader> AssetProvider::open(std::string_view key) const {
  auto bytes = get(key);
  if (!bytes) return nullptr;
  AssetBlock block = AssetBlock::allocate(bytes->size());
  if (!bytes->empty()) std::memcpy(block.data.get(), bytes->data(), bytes->size());
  return block_reader(std::move(block));
}

std::string make_asset_key(std::string_view path) {
  std::string key;
  key.reserve(path.size() + 1);
  std::size_t i = 0;
  // The <= lets the last segment, which ends at path.size(), be handled; e.g. "a//./b\c" gives
  // segments a, empty, ".", b and c, and so "/a/b/c".
  while (i <= path.size()) {
    std::size_t end = i;
    while (end < path.size() && path[end] != '/' && path[end] != '\\') ++end;
    std::string_view segment = path.substr(i, end - i);
    if (!segment.empty() && segment != ".") {
      key += '/';
      key += segment;
    }
    i = end + 1;
  }
  if (key.empty()) key.push_back('/');
  return key;
}

}  // namespace fw
