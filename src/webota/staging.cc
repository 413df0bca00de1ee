#include "webota/staging.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/bind_executor.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/ascii.h"
#include "base/crypto.h"
#include "base/mutex.h"
#include "framework/assets.h"
#include "framework/runtime.h"
#include "platform/files.h"
#include "webota/bundle_service.h"
#include "webota/state.h"
#include "webota/store.h"
#include "webota/web_ota.h"

namespace orvo {

namespace {

namespace fs = std::filesystem;
using Result = tl::expected<std::string, std::string>;

std::string system_error(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return std::string(what) + " " + path.string() + ": " + ec.message();
}

void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

fs::path staging_dir(const fs::path& dir, const std::string& id) { return dir / "b" / fs::path(id + ".part"); }

// A file of an older bundle: its bundle folder and its path inside it.
struct ReusableFile {
  fs::path root;
  std::string path;
};

// Hash → file on disk, from the current bundle first, then the previous one; within a
// bundle the first file met for a hash wins.
std::map<std::string, ReusableFile> reuse_index(const fs::path& dir, const State& state) {
  std::map<std::string, ReusableFile> index;
  for (const auto* id : {&state.current, &state.previous}) {
    if (!*id) continue;
    auto root = bundle_dir(dir, **id);
    auto m = read_bundle_manifest(dir, **id);
    if (!root || !m) continue;
    for (const auto& [path, entry] : m->files) index.try_emplace(entry.h, ReusableFile{*root, path});
  }
  return index;
}

// The name a manifest path gives its file inside the bundle folder: its asset key without
// the leading "/" ("./a" and "a" name one file).
std::string name_in_tree(std::string_view path) { return fw::make_asset_key(path).substr(1); }

// The files of a manifest that share one content: its hash, size and paths, in order.
struct Content {
  std::string h;
  std::uint64_t size = 0;          // as the manifest gives it
  std::vector<std::string> paths;  // never empty
  // The paths this content is written to: each of `paths` that is the last, in manifest
  // order, of the paths that name its file. Of paths that name one file ("./a" and "a")
  // only the last is written, so that file holds the later path's content whatever order
  // the lanes end in. May be empty: the content is then only fetched and checked.
  std::vector<std::string> writes;
};

// Every distinct content of the manifest, in the order of its first path.
std::vector<Content> contents_of(const Manifest& manifest) {
  std::vector<std::string> names;  // each path's name in the tree, in manifest order
  names.reserve(manifest.files.size());
  for (const auto& [path, entry] : manifest.files) names.push_back(name_in_tree(path));
  std::map<std::string_view, std::size_t> last;  // name in the tree → the index of the last path naming it
  for (std::size_t i = 0; i < names.size(); ++i) last[names[i]] = i;
  std::vector<Content> contents;
  std::map<std::string, std::size_t> at;  // hash → index in `contents`
  std::size_t i = 0;
  for (const auto& [path, entry] : manifest.files) {
    auto [it, fresh] = at.try_emplace(entry.h, contents.size());
    if (fresh) contents.push_back(Content{entry.h, entry.s, {}, {}});
    Content& content = contents[it->second];
    content.paths.push_back(path);
    if (last.at(names[i]) == i) content.writes.push_back(path);
    ++i;
  }
  return contents;
}

// Checks every path before anything is written, then creates the folders of the tree.
tl::expected<void, std::string> make_folders(const Manifest& manifest, const fs::path& part) {
  for (const auto& [path, entry] : manifest.files)
    if (!bundle_path_allowed(path)) return tl::unexpected("bad path " + path);
  std::set<fs::path> folders;
  for (const auto& [path, entry] : manifest.files) folders.insert((part / fs::path(path)).parent_path());
  std::error_code ec;
  for (const auto& folder : folders) {
    fs::create_directories(folder, ec);
    if (ec) return tl::unexpected(system_error("cannot create the folder", folder, ec));
  }
  return {};
}

// The SHA-256 of the file's content as it is now, read in pieces; none when a read fails.
std::optional<std::string> content_hash(const platform::FileInside& file) {
  static thread_local std::vector<unsigned char> buffer(std::size_t{1} << 18);
  fw::Sha256 sha;
  if (!sha.ok()) return std::nullopt;
  for (std::uint64_t at = 0;;) {
    auto n = file.read_at(at, buffer.data(), buffer.size());
    if (!n) return std::nullopt;
    if (*n == 0) break;
    sha.update(buffer.data(), *n);
    at += *n;
  }
  const auto digest = sha.finish();
  return fw::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// Gives the further files of `content` (after its first, `first`, already written and
// checked) copies of it, cloned where the file system allows it.
tl::expected<void, std::string> copy_rest(const fs::path& part, const Content& content,
                                          const platform::FileInside& first) {
  for (std::size_t i = 1; i < content.writes.size(); ++i)
    if (auto copied = first.copy_as(part / fs::path(content.writes[i])); !copied)
      return tl::unexpected(std::move(copied.error().text));
  return {};
}

// Writes `bytes` as the files of `content`.
tl::expected<void, std::string> put_content(const fs::path& part, const Content& content, std::string_view bytes) {
  if (content.writes.empty()) return {};
  if (auto put = platform::write_new_file(part / fs::path(content.writes.front()), bytes); !put) return put;
  if (content.writes.size() == 1) return {};
  if (const auto first = platform::FileInside::open(part, content.writes.front()))
    return copy_rest(part, content, *first);
  for (std::size_t i = 1; i < content.writes.size(); ++i)
    if (auto put = platform::write_new_file(part / fs::path(content.writes[i]), bytes); !put) return put;
  return {};
}

// Gives the files of `content` copies of the file of an older bundle that holds it (read
// without following links). The copy is what is checked against the hash, so a change of
// the older file meanwhile cannot slip in; a copy that does not match goes again. False
// when no older file holds it (or it cannot be read).
tl::expected<bool, std::string> take_reused(const std::map<std::string, ReusableFile>& index, const fs::path& part,
                                            const Content& content) {
  auto it = index.find(content.h);
  if (it == index.end()) return false;
  auto file = platform::FileInside::open(it->second.root, it->second.path);
  if (!file) return false;
  if (content.writes.empty()) return content_hash(*file) == content.h;
  const fs::path to = part / fs::path(content.writes.front());
  if (auto copied = file->copy_as(to); !copied) {
    if (copied.error().unreadable) return false;
    return tl::unexpected(std::move(copied.error().text));
  }
  auto copy = platform::FileInside::open(part, content.writes.front());
  if (!copy || content_hash(*copy) != content.h) {
    std::error_code ec;
    fs::remove(to, ec);
    return false;
  }
  if (auto rest = copy_rest(part, content, *copy); !rest) return tl::unexpected(rest.error());
  return true;
}

// Gives the files of `content` the embedded file of one of its paths that holds it. False
// when none does.
tl::expected<bool, std::string> take_embedded(const fw::AssetProvider& builtin, const fs::path& part,
                                              const Content& content) {
  for (const auto& path : content.paths) {
    auto bytes = builtin.get("/" + path);
    if (!bytes || fw::sha256_hex(fw::text_view(*bytes)) != content.h) continue;
    if (auto put = put_content(part, content, fw::text_view(*bytes)); !put) return tl::unexpected(put.error());
    return true;
  }
  return false;
}

// The end of the download of `content`: checks the answer's bytes (or its failure) and
// the hash and writes the content's files.
std::optional<std::string> arrive(const tl::expected<fw::Bytes, std::string>& bytes, const fs::path& part,
                                  const Content& content) {
  if (!bytes) return bytes.error();
  if (fw::sha256_hex(fw::text_view(*bytes)) != content.h)
    return "file " + content.paths.front() + " did not match its hash";
  if (auto put = put_content(part, content, fw::text_view(*bytes)); !put) return put.error();
  return std::nullopt;
}

// The buffers of downloads already written, for the next downloads to be received into:
// their memory stays in place, so the client's driver thread copies each body into pages
// that are there already instead of faulting in fresh ones. The kept capacities add up to
// at most `most`.
class Buffers {
 public:
  explicit Buffers(std::uint64_t most) : most_(most) {}

  // The kept buffer that fits `size` most closely (else the largest one), or a new one.
  fw::Bytes take(std::uint64_t size) {
    std::lock_guard guard(lock_);
    if (kept_.empty()) return {};
    auto best = kept_.begin();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      const bool fits = it->capacity() >= size;
      const bool best_fits = best->capacity() >= size;
      if ((fits && (!best_fits || it->capacity() < best->capacity())) ||
          (!fits && !best_fits && it->capacity() > best->capacity()))
        best = it;
    }
    fw::Bytes buffer = std::move(*best);
    kept_.erase(best);
    bytes_ -= buffer.capacity();
    return buffer;
  }
  // Keeps `buffer` unless that would hold more than the most in all.
  void give(fw::Bytes buffer) {
    std::lock_guard guard(lock_);
    if (bytes_ + buffer.capacity() > most_) return;
    bytes_ += buffer.capacity();
    kept_.push_back(std::move(buffer));
  }

 private:
  const std::uint64_t most_;
  std::mutex lock_;
  std::vector<fw::Bytes> kept_;
  std::uint64_t bytes_ = 0;
};

// Syncs of the file system while downloads fill the tree: one starts on the blocking pool
// whenever `every` downloaded bytes have been written since the last one began and none is
// under way. Each makes durable what is written so far while the rest still arrives, so the sync
// that ends the staging finds little left to write. Their failures are left for that last
// sync to report.
struct EarlySyncs {
  EarlySyncs(fs::path part, std::uint64_t every) : part(std::move(part)), every(every) {}
  const fs::path part;
  const std::uint64_t every;
  fw::Mutex lock;
  std::uint64_t unsynced GUARDED_BY(lock) = 0;  // bytes written since the last sync began
  bool running GUARDED_BY(lock) = false;
};

// An eighth of the manifest's bytes, and no less than 4 MiB.
std::uint64_t early_sync_every(const std::vector<Content>& contents) {
  std::uint64_t total = 0;
  for (const auto& content : contents) total += content.size;
  return std::max(total / 8, std::uint64_t{4} << 20);
}

// `bytes` more have been written into the tree.
void wrote(const std::shared_ptr<EarlySyncs>& syncs, std::uint64_t bytes) {
  {
    fw::MutexLock guard(syncs->lock);
    syncs->unsynced += bytes;
    if (syncs->running || syncs->unsynced < syncs->every) return;
    syncs->running = true;
    syncs->unsynced = 0;
  }
  fw::runtime().post_blocking([syncs] {
    (void)platform::sync_file_system(syncs->part);
    fw::MutexLock guard(syncs->lock);
    syncs->running = false;
  });
}

// Several lanes fill one staging tree at once on the workers: each takes the next content
// not taken yet, from an older bundle, else the embedded set, else by requesting its
// download and going on to the next content, until none is left or one has failed. The
// update client has kUpdateConnections connections to the service; the further requests
// wait in the client, so each connection starts its next request as soon as an answer is
// in, without a round trip through a lane. A download's bytes are hashed and written on a
// worker as soon as they have arrived, while the other downloads go on. The staging awaits
// the end of every lane and download before anything referred to here goes.
//
// Contents in hand (taken and not yet written) are at most kInHand, and their sizes in the
// manifest add up to at most kBytesInHand unless one content alone is larger: a lane that
// cannot take the next content ends, and each download that ends starts a lane again.
constexpr std::size_t kLanes = 6;
constexpr std::size_t kInHand = 4 * static_cast<std::size_t>(kUpdateConnections);
constexpr std::uint64_t kBytesInHand = std::uint64_t{16} << 20;

struct Lanes {
  Lanes(const WebOta& ota, fw::http::Client& client, const std::string& base, const fs::path& part,
        const std::map<std::string, ReusableFile>& index, const std::vector<Content>& contents,
        const asio::any_io_executor& ex, std::size_t count)
      : ota(ota),
        client(client),
        base(base),
        part(part),
        index(index),
        contents(contents),
        ex(ex),
        ended(ex, 1),
        active(count),
        syncs(std::make_shared<EarlySyncs>(part, early_sync_every(contents))) {}

  const WebOta& ota;
  fw::http::Client& client;
  const std::string& base;
  const fs::path& part;
  const std::map<std::string, ReusableFile>& index;
  const std::vector<Content>& contents;
  const asio::any_io_executor ex;
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> ended;  // the last one's end
  std::atomic<std::size_t> active;  // lanes and downloads not ended yet
  std::atomic<std::uint64_t> downloaded{0};
  const std::shared_ptr<EarlySyncs> syncs;
  Buffers buffers{kBytesInHand / 2};

  // The next content, now in hand; none when none is left, one has failed or the next one
  // does not fit in hand.
  const Content* take() {
    std::lock_guard guard(lock);
    if (failure || next == contents.size()) return nullptr;
    const Content& content = contents[next];
    if (in_hand == kInHand || (in_hand > 0 && content.size > kBytesInHand - bytes_in_hand)) return nullptr;
    ++next;
    ++in_hand;
    bytes_in_hand += std::min(content.size, kBytesInHand);
    return &content;
  }
  // `content` is written, or has failed.
  void put_down(const Content& content) {
    std::lock_guard guard(lock);
    --in_hand;
    bytes_in_hand -= std::min(content.size, kBytesInHand);
  }
  void fail(std::string text) {
    std::lock_guard guard(lock);
    if (!failure) failure = std::move(text);
  }
  std::optional<std::string> first_failure() {
    std::lock_guard guard(lock);
    return failure;
  }

 private:
  std::mutex lock;
  std::size_t next = 0;  // the next content to take
  std::size_t in_hand = 0;
  std::uint64_t bytes_in_hand = 0;
  std::optional<std::string> failure;  // the first failure
};

void run_lane(const std::shared_ptr<Lanes>& lanes);

// Requests the download of `content`, which is in hand; once its bytes are written (or it
// has failed) a lane goes on.
void download(const std::shared_ptr<Lanes>& lanes, const Content& content) {
  fw::http::Request request;
  request.url = bundle_file_url(lanes->base, content.h, content.paths.front());
  // A body longer than the manifest's size cannot match: it fails at its first byte too
  // many instead of being held whole for the hash.
  request.max_body = content.size;
  auto done = [lanes, url = request.url, &content](fw::http::Result response) {
    auto bytes = response_bytes(std::move(response), url);
    if (auto failed = arrive(bytes, lanes->part, content))
      lanes->fail(std::move(*failed));
    else
      wrote(lanes->syncs, content.size);
    if (bytes) lanes->buffers.give(std::move(*bytes));
    lanes->downloaded.fetch_add(1);
    lanes->put_down(content);
    run_lane(lanes);
  };
  lanes->active.fetch_add(1);
  lanes->client.async_fetch_into(std::move(request), lanes->buffers.take(content.size),
                                 asio::bind_executor(lanes->ex, std::move(done)));
}

// Takes contents while there are any to take.
void run_lane(const std::shared_ptr<Lanes>& lanes) {
  while (const Content* content = lanes->take()) {
    auto taken = take_reused(lanes->index, lanes->part, *content);
    if (taken && !*taken) taken = take_embedded(*lanes->ota.builtin, lanes->part, *content);
    if (taken && !*taken) {
      download(lanes, *content);
      continue;
    }
    if (taken)
      wrote(lanes->syncs, content->size);
    else
      lanes->fail(taken.error());
    lanes->put_down(*content);
  }
  if (lanes->active.fetch_sub(1) == 1) lanes->ended.try_send(asio::error_code{}, true);
}

// Checks that every file is in place, reached without any link (one walk of the tree),
// then writes ".orvo-manifest.json" and makes the whole tree durable, so that once the
// rename that publishes it is on disk, so is the tree.
tl::expected<void, std::string> finish_tree(const Manifest& manifest, const fs::path& part) {
  const std::set<std::string> present = platform::regular_files_below(part);
  for (const auto& [path, entry] : manifest.files) {
    if (!present.contains(name_in_tree(path)))
      return tl::unexpected("file " + path + " went missing before the set was finished");
  }
  if (auto written = platform::write_new_file(part / ".orvo-manifest.json", manifest_json(manifest)); !written)
    return written;
  return platform::sync_file_system(part);
}

// Steps 3 to 6 of staging: fills `part` with every file of the manifest and its
// ".orvo-manifest.json". Gives the number of contents downloaded.
asio::awaitable<tl::expected<std::uint64_t, std::string>> fill_staging_dir(
    WebOta& ota, fw::http::Client& client, const std::string& base, const Manifest& manifest, const fs::path& part,
    const std::map<std::string, ReusableFile>& index) {
  if (auto made = make_folders(manifest, part); !made) co_return tl::unexpected(made.error());
  const std::vector<Content> contents = contents_of(manifest);
  const auto ex = co_await asio::this_coro::executor;
  const std::size_t lane_count = std::min(kLanes, contents.size());
  const auto lanes = std::make_shared<Lanes>(ota, client, base, part, index, contents, ex, lane_count);
  if (lane_count > 0) {
    for (std::size_t i = 0; i < lane_count; ++i) asio::post(ex, [lanes] { run_lane(lanes); });
    co_await lanes->ended.async_receive(asio::use_awaitable);
  }
  if (auto failure = lanes->first_failure()) co_return tl::unexpected(std::move(*failure));
  if (auto finished = finish_tree(manifest, part); !finished) co_return tl::unexpected(finished.error());
  co_return lanes->downloaded.load();
}

// Removes the folder of bundle `id` when neither "state.json" nor the served bundles name
// it; left alone when the file cannot be read (the next start prunes it).
void drop_unrecorded(WebOta& ota, const std::string& id) {
  ota.change_state([&](State& state) {
    const std::vector<std::string> served = ota.served_ids();
    const bool named = state.names(id) || std::find(served.begin(), served.end(), id) != served.end();
    if (!named) remove_tree(ota.dir / "b" / fs::path(id));
    return StateWrite::none;
  });
}

}  // namespace

bool bundle_path_allowed(std::string_view path) { return plain_path(path, {.dot = true}); }

tl::expected<void, std::string> commit_staged(WebOta& ota, const std::string& id, State& state) {
  auto target = bundle_dir(ota.dir, id);
  if (!target) return tl::unexpected("the version id \"" + id + "\" cannot name a bundle folder");
  const fs::path part = staging_dir(ota.dir, id);
  // The rename and the record happen in one change of `State`, so no prune (which runs
  // in a change too) can come between them and delete the new folder.
  remove_tree(*target);
  std::error_code ec;
  fs::rename(part, *target, ec);
  if (ec) return tl::unexpected(system_error("cannot rename the folder", part, ec));
  if (auto synced = platform::sync_dir(ota.dir / "b"); !synced) return synced;
  // A trial launched in this process stays until it is confirmed or rolled back: one that
  // runs (its launch may have failed to reach the file) or one the file records as
  // launched (its launch may not have set the flag yet). The new bundle then goes with the
  // prune that follows and a later check offers it again.
  if (!ota.trial_running.load() && !(state.trial && state.trial_launched)) {
    state.trial = id;
    state.trial_launched = false;
  }
  return {};
}

asio::awaitable<Result> stage_bundle(WebOta& ota, fw::http::Client& client, std::string base, Manifest manifest,
                                     std::string id, State state) {
  const auto index = reuse_index(ota.dir, state);

  if (!bundle_dir(ota.dir, id)) co_return tl::unexpected("the version id \"" + id + "\" cannot name a bundle folder");
  const fs::path part = staging_dir(ota.dir, id);
  remove_tree(part);
  std::error_code ec;
  fs::create_directories(part, ec);
  if (ec) co_return tl::unexpected(system_error("cannot create the folder", part, ec));

  // A staging that fails leaves no ".part" folder behind.
  auto filled = co_await fill_staging_dir(ota, client, base, manifest, part, index);
  if (!filled) {
    remove_tree(part);
    co_return tl::unexpected(filled.error());
  }
  std::optional<tl::expected<void, std::string>> committed;  // set once the last step ran
  auto changed = ota.change_state([&](State& state) {
    committed = commit_staged(ota, id, state);
    return *committed ? StateWrite::write_and_prune : StateWrite::none;
  });
  if (committed && !*committed) {
    remove_tree(part);
    co_return tl::unexpected(committed->error());
  }
  if (!changed) {
    // "state.json" could not be read (the folder is still "b/<id>.part") or not be written
    // (it is "b/<id>", and nothing records it): no bundle is staged, and its folder goes
    // unless what the file holds now names it.
    if (committed)
      drop_unrecorded(ota, id);
    else
      remove_tree(part);
    co_return tl::unexpected(changed.error());
  }
  co_return "staged " + id + " (" + std::to_string(*filled) + " new files)";
}

}  // namespace orvo
