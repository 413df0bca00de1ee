#include "shell/embedded_assets.h"

#include <brotli/decode.h>

namespace orvo {

std::optional<std::span<const std::uint8_t>> EmbeddedAssetTable::stored(std::string_view key) const {
  if (data_.entries.empty() || data_.bucket_seeds.empty() || data_.slots.empty()) return std::nullopt;
  std::uint32_t seed = data_.bucket_seeds[asset_key_hash(key, 0) % data_.bucket_seeds.size()];
  std::uint32_t index = data_.slots[asset_key_hash(key, seed) % data_.slots.size()];
  if (index >= data_.entries.size()) return std::nullopt;
  const EmbeddedAssetEntry& entry = data_.entries[index];
  if (key_of(entry) != key) return std::nullopt;
  return stream_of(entry);
}

std::optional<fw::Bytes> EmbeddedAssetTable::get(std::string_view key) const {
  auto stream = stored(key);
  if (!stream) return std::nullopt;

  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  fw::Bytes out;
  out.reserve(stream->size());
  const std::uint8_t* next_in = stream->data();
  std::size_t avail_in = stream->size();
  BrotliDecoderResult result;
  do {
    if (out.size() == out.capacity()) out.reserve(out.capacity() < 1024 ? 4096 : out.capacity() * 2);
    std::size_t used = out.size();
    out.resize(out.capacity());
    std::uint8_t* next_out = out.data() + used;
    std::size_t avail_out = out.size() - used;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.resize(out.size() - avail_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // A stream that stops early, fails, or carries bytes after its end is not a file.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

void EmbeddedAssetTable::iter(
    const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>& visit) const {
  for (const auto& entry : data_.entries) visit(key_of(entry), stream_of(entry));
}

std::vector<std::string> EmbeddedAssetTable::script_hashes(std::string_view key) const {
  std::vector<std::string> out(data_.script_hashes.begin(), data_.script_hashes.end());
  for (const auto& page : data_.page_hashes)
    if (page.key == key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
  return out;
}

}  // namespace orvo
