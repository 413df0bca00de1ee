#include "webota/bundle_assets.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <shared_mutex>
#include <utility>

#include "platform/files.h"
#include "webota/files.h"
#include "webota/journal.h"
#include "webota/store.h"
#include "webota/web_ota.h"

namespace orvo {

bool refused_asset_path(std::string_view path) {
  return path.empty() || !plain_path(path, {.empty = true, .dot = true});
}

// The lookup of `get` and `open`: `read` tries one file inside a root, `builtin` asks the
// embedded set; both answer something that tests false when nothing was found.
template <typename Read, typename Builtin>
auto BundleAssets::lookup(std::string_view key, Read read, Builtin builtin) const -> decltype(builtin()) {
  std::string_view path = key;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);

  const char* log = std::getenv("ORVO_ASSET_LOG");
  if (log && std::string_view(log) == "1") log_event_at(*ota_, "asset", {{"path", std::string(path)}});

  if (refused_asset_path(path)) return builtin();

  {
    std::shared_lock guard(ota_->served_roots.lock);
    const auto& roots = ota_->served_roots.value;
    for (const auto& root : roots) {
      // `path` has no leading "/" and no ".." segment, and no link is followed, so the
      // read stays inside `root`.
      if (auto found = read(root, path)) return found;
    }
    if (!roots.empty()) return {};
  }
  return builtin();
}

namespace {

// A bundle file served as it is read: its length is taken when it is opened, and a file
// that turns out shorter or longer than that fails its read instead of being served cut
// off or with bytes that were not there when it was opened. Reads smaller than a chunk
// (WebKit's are 8 KiB) are served from one chunk read ahead, so that a large file costs a
// system call per chunk, not per piece; larger reads go straight into the caller's buffer.
class BundleFileReader final : public fw::AssetReader {
 public:
  // Under the C library's mmap threshold, so the chunk's memory is reused between files.
  static constexpr std::size_t kChunk = 64 << 10;

  BundleFileReader(platform::FileInside file, std::uint64_t size) : file_(std::move(file)), size_(size) {}

  std::uint64_t size() const override { return size_; }

  std::optional<std::size_t> read(std::span<std::uint8_t> out) override {
    if (failed_) return std::nullopt;
    if (chunk_at_ == chunk_end_ && out.size() < kChunk && read_from_ < size_) {
      if (!chunk_) chunk_ = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size_ - read_from_));
      if (!fill({chunk_.get(), n})) return fail();
      chunk_at_ = 0;
      chunk_end_ = n;
    }
    if (chunk_at_ < chunk_end_) {
      const std::size_t n = std::min(out.size(), chunk_end_ - chunk_at_);
      std::memcpy(out.data(), chunk_.get() + chunk_at_, n);
      chunk_at_ += n;
      return n;
    }
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - read_from_));
    if (!fill(out.first(want))) return fail();
    if (want == 0) {
      std::uint8_t probe;
      auto more = file_.read_at(size_, &probe, 1);
      if (!more || *more != 0) return fail();  // longer than it was
    }
    return want;
  }

 private:
  // Reads exactly out.size() bytes from where the file was read up to.
  bool fill(std::span<std::uint8_t> out) {
    for (std::size_t got = 0; got < out.size();) {
      auto n = file_.read_at(read_from_, out.data() + got, out.size() - got);
      if (!n || *n == 0) return false;  // unreadable, or shorter than it was
      got += *n;
      read_from_ += *n;
    }
    return true;
  }

  std::optional<std::size_t> fail() {
    failed_ = true;
    return std::nullopt;
  }

  platform::FileInside file_;
  const std::uint64_t size_;
  std::uint64_t read_from_ = 0;  // the file's bytes read so far, into the chunk or the caller's buffer
  std::unique_ptr<std::uint8_t[]> chunk_;
  std::size_t chunk_at_ = 0, chunk_end_ = 0;  // the chunk's bytes not yet handed out
  bool failed_ = false;
};

std::unique_ptr<fw::AssetReader> open_bundle_file(const std::filesystem::path& root, std::string_view path) {
  auto file = platform::FileInside::open(root, path);
  if (!file) return nullptr;
  auto size = file->size();
  if (!size) return nullptr;
  return std::make_unique<BundleFileReader>(std::move(*file), *size);
}

}  // namespace

std::optional<fw::Bytes> BundleAssets::get(std::string_view key) const {
  return lookup(
      key,
      [](const std::filesystem::path& root, std::string_view path) -> std::optional<fw::Bytes> {
        auto reader = open_bundle_file(root, path);
        return reader ? fw::read_bytes(*reader) : std::nullopt;
      },
      [&] { return ota_->builtin->get(key); });
}

std::unique_ptr<fw::AssetReader> BundleAssets::open(std::string_view key) const {
  return lookup(key, open_bundle_file, [&] { return ota_->builtin->open(key); });
}

void BundleAssets::iter(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const {
  ota_->builtin->iter(visit);
}

std::vector<std::string> BundleAssets::script_hashes(std::string_view key) const {
  return ota_->builtin->script_hashes(key);
}

}  // namespace orvo
