/*
 * Serves the compiled-in asset set. find locates an entry with the two-level hash, and open wraps
 * the entry's brotli stream in a StreamReader that decodes on demand. get reads a whole file
 * through open, while iter and script_hashes read the compiled data directly. No state changes
 * after construction, and every open creates its own decoder.
 */
#include "shell/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace orvo {

const EmbeddedAssetEntry* EmbeddedAssetTable::find(std::string_view key) const {
  // Empty tables return early, which also keeps the modulo operations below from dividing by zero.
  if (data_.entries.empty() || data_.bucket_seeds.empty() || data_.slots.empty()) return nullptr;
  std::uint32_t seed = data_.bucket_seeds[asset_key_hash(key, 0) % data_.bucket_seeds.size()];
  std::uint32_t index = data_.slots[asset_key_hash(key, seed) % data_.slots.size()];
  // kEmptySlot, or any out-of-range value, is larger than every entry index and means no entry.
  if (index >= data_.entries.size()) return nullptr;
  const EmbeddedAssetEntry& entry = data_.entries[index];
  // Every key hashes to some slot, so a key outside the set can land on another entry's slot;
  // comparing the stored key rejects it.
  return key_of(entry) == key ? &entry : nullptr;
}

std::optional<std::span<const std::uint8_t>> EmbeddedAssetTable::stored(std::string_view key) const {
  const EmbeddedAssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  return stream_of(*entry);
}

namespace {

// Decodes one stored stream in pieces. The stream must decode to exactly `size` bytes and
// end with its input: a stream that fails, stops early, runs longer or carries bytes after
// its end is not a file.
class StreamReader final : public fw::AssetReader {
 public:
  // If the decoder instance cannot be created, state_ stays null and every read fails.
  StreamReader(std::span<const std::uint8_t> stream, std::uint64_t size)
      : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)),
        next_in_(stream.data()),
        avail_in_(stream.size()),
        size_(size) {}
  ~StreamReader() override {
    if (state_) BrotliDecoderDestroyInstance(state_);
  }
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  std::uint64_t size() const override { return size_; }

  std::optional<std::size_t> read(std::span<std::uint8_t> out) override {
    if (!state_ || failed_) return std::nullopt;
    // want never exceeds the bytes still owed. Example: size 10, produced 8 and a 4096-byte buffer
    // give want 2.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - produced_));
    std::uint8_t none;
    // When want is 0, the decoder gets a valid pointer with no room, so the call can still consume
    // the stream's end marker.
    std::uint8_t* next_out = want ? out.data() : &none;
    std::size_t avail_out = want;
    // With every byte out, one more call lets the decoder read the stream's end.
    while (result_ != BROTLI_DECODER_RESULT_SUCCESS) {
      result_ = BrotliDecoderDecompressStream(state_, &avail_in_, &next_in_, &avail_out, &next_out, nullptr);
      // Decoding repeats only while the decoder asks for more output and room remains; any other
      // result ends this read.
      if (result_ != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT || avail_out == 0) break;
    }
    std::size_t got = want - avail_out;
    produced_ += got;
    bool ended = result_ == BROTLI_DECODER_RESULT_SUCCESS;
    // A read fails on a decoder error, on a truncated stream, on a finished stream of the wrong
    // length or with trailing bytes, or when all `size` bytes are out and a zero-room call still
    // does not end the stream. failed_ keeps every later read failing.
    if (result_ == BROTLI_DECODER_RESULT_ERROR || result_ == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT ||
        (ended && (produced_ != size_ || avail_in_ != 0)) || (!ended && produced_ == size_ && want == 0)) {
      failed_ = true;
      return std::nullopt;
    }
    // Example for size 10 and a 10-byte buffer: the first read returns 10; the next has want 0,
    // lets the decoder reach the end, and returns 0.
    return got;
  }

 private:
  BrotliDecoderState* state_;
  const std::uint8_t* next_in_;
  std::size_t avail_in_;
  const std::uint64_t size_;
  std::uint64_t produced_ = 0;
  // Starting as NEEDS_MORE_OUTPUT makes the first read enter the decoding loop; after SUCCESS,
  // later reads skip it.
  BrotliDecoderResult result_ = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<fw::AssetReader> EmbeddedAssetTable::open(std::string_view key) const {
  const EmbeddedAssetEntry* entry = find(key);
  if (!entry) return nullptr;
  // Each call gets its own decoder over the shared stream, so readers of one key do not affect
  // each other.
  return std::make_unique<StreamReader>(stream_of(*entry), entry->size);
}

std::optional<fw::Bytes> EmbeddedAssetTable::get(std::string_view key) const {
  auto reader = open(key);
  if (!reader) return std::nullopt;
  return fw::read_bytes(*reader);
}

void EmbeddedAssetTable::iter(
    const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>& visit) const {
  for (const auto& entry : data_.entries) visit(key_of(entry), stream_of(entry));
}

std::vector<std::string> EmbeddedAssetTable::script_hashes(std::string_view key) const {
  // The global hashes come first. Then the hashes of every page record whose key matches are
  // appended, duplicates included.
  std::vector<std::string> out(data_.script_hashes.begin(), data_.script_hashes.end());
  for (const auto& page : data_.page_hashes)
    if (page.key == key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
  return out;
}

}  // namespace orvo
