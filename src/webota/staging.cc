#include "webota/staging.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/bind_executor.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/files.h"
#include "webota/bundle_service.h"
#include "webota/crypto.h"
#include "webota/state.h"
#include "webota/store.h"
#include "webota/web_ota.h"

namespace orvo {

namespace {

namespace fs = std::filesystem;
using Result = tl::expected<std::string, std::string>;

std::string_view view(const fw::Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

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
std::map<std::string, ReusableFile> reuse_index(const fs::path& dir) {
  std::map<std::string, ReusableFile> index;
  State state = read_state(dir);
  for (const auto* id : {&state.current, &state.previous}) {
    if (!*id) continue;
    auto root = bundle_dir(dir, **id);
    auto m = read_bundle_manifest(dir, **id);
    if (!root || !m) continue;
    for (const auto& [path, entry] : m->files) index.try_emplace(entry.h, ReusableFile{*root, path});
  }
  return index;
}

// The files of a manifest that share one content: its hash and their paths, in order.
struct Content {
  std::string h;
  std::vector<std::string> paths;  // never empty
};

// Every distinct content of the manifest, in the order of its first path.
std::vector<Content> contents_of(const Manifest& manifest) {
  std::vector<Content> contents;
  std::map<std::string, std::size_t> at;  // hash → index in `contents`
  for (const auto& [path, entry] : manifest.files) {
    auto [it, fresh] = at.try_emplace(entry.h, contents.size());
    if (fresh) contents.push_back(Content{entry.h, {}});
    contents[it->second].paths.push_back(path);
  }
  return contents;
}

// Checks every path before anything is written, then creates the folders of the tree.
tl::expected<void, std::string> make_folders(const Manifest& manifest, const fs::path& part) {
  for (const auto& [path, entry] : manifest.files)
    if (!bundle_path_allowed(path)) return tl::unexpected("bad path " + path);
  std::error_code ec;
  for (const auto& [path, entry] : manifest.files) {
    const fs::path folder = (part / fs::path(path)).parent_path();
    fs::create_directories(folder, ec);
    if (ec) return tl::unexpected(system_error("cannot create the folder", folder, ec));
  }
  return {};
}

// The file of the staging tree at `path`, with no name left there: a new file never writes
// through a name that two manifest paths share ("a" and "./a"), which may be a second name
// of an older bundle's file.
fs::path fresh_name(const fs::path& part, const std::string& path) {
  fs::path file = part / fs::path(path);
  std::error_code ec;
  fs::remove(file, ec);
  return file;
}

// Gives the further files of `content` (after the first, already written) its `bytes`,
// sharing the first file where the file system allows it.
tl::expected<void, std::string> share_rest(const fs::path& part, const Content& content, std::string_view bytes) {
  const auto first = platform::FileInside::open(part, content.paths.front());
  for (std::size_t i = 1; i < content.paths.size(); ++i) {
    const fs::path to = fresh_name(part, content.paths[i]);
    auto put = first ? first->share_as(to, bytes) : platform::write_new_file(to, bytes);
    if (!put) return put;
  }
  return {};
}

// Writes `bytes` as the files of `content`.
tl::expected<void, std::string> put_content(const fs::path& part, const Content& content, std::string_view bytes) {
  if (auto put = platform::write_new_file(fresh_name(part, content.paths.front()), bytes); !put) return put;
  return share_rest(part, content, bytes);
}

// Gives the files of `content` the file of an older bundle that still holds it (read
// without following links, checked against the hash), shared where the file system
// allows it. False when no older file holds it.
tl::expected<bool, std::string> take_reused(const std::map<std::string, ReusableFile>& index, const fs::path& part,
                                            const Content& content) {
  auto it = index.find(content.h);
  if (it == index.end()) return false;
  auto file = platform::FileInside::open(it->second.root, it->second.path);
  auto bytes = file ? file->read() : std::nullopt;
  if (!bytes || sha256_hex(*bytes) != content.h) return false;
  if (auto put = file->share_as(fresh_name(part, content.paths.front()), *bytes); !put)
    return tl::unexpected(put.error());
  if (auto rest = share_rest(part, content, *bytes); !rest) return tl::unexpected(rest.error());
  return true;
}

// Gives the files of `content` the embedded file of one of its paths that holds it. False
// when none does.
tl::expected<bool, std::string> take_embedded(const fw::AssetProvider& builtin, const fs::path& part,
                                              const Content& content) {
  for (const auto& path : content.paths) {
    auto bytes = builtin.get("/" + path);
    if (!bytes || sha256_hex(view(*bytes)) != content.h) continue;
    if (auto put = put_content(part, content, view(*bytes)); !put) return tl::unexpected(put.error());
    return true;
  }
  return false;
}

// Fills the staging tree from older bundles and the embedded set; gives the contents that
// neither holds.
tl::expected<std::vector<Content>, std::string> take_local(const WebOta& ota, const Manifest& manifest,
                                                           const fs::path& part,
                                                           const std::map<std::string, ReusableFile>& index) {
  std::vector<Content> missing;
  for (auto& content : contents_of(manifest)) {
    auto taken = take_reused(index, part, content);
    if (taken && !*taken) taken = take_embedded(*ota.builtin, part, content);
    if (!taken) return tl::unexpected(taken.error());
    if (!*taken) missing.push_back(std::move(content));
  }
  return missing;
}

constexpr std::size_t kParallelDownloads = 6;

// Each download's end: none, or the text of its failure.
using Arrivals = asio::experimental::concurrent_channel<void(asio::error_code, std::optional<std::string>)>;

// The end of the download of `content` from `url`: checks the answer and the hash and
// writes the content's files.
std::optional<std::string> arrive(fw::http::Result response, const std::string& url, const fs::path& part,
                                  const Content& content) {
  auto bytes = response_bytes(std::move(response), url);
  if (!bytes) return bytes.error();
  if (sha256_hex(view(*bytes)) != content.h) return "file " + content.paths.front() + " did not match its hash";
  if (auto put = put_content(part, content, view(*bytes)); !put) return put.error();
  return std::nullopt;
}

// Starts the download of `content`; its bytes are hashed and written as soon as they have
// arrived, on the executor `ex` (the workers), while other downloads go on.
void start_download(fw::http::Client& client, const asio::any_io_executor& ex,
                    const std::shared_ptr<Arrivals>& arrivals, const std::string& base, const fs::path& part,
                    const Content& content) {
  fw::http::Request request;
  request.url = bundle_file_url(base, content.h, content.paths.front());
  auto done = [arrivals, url = request.url, part, content](fw::http::Result response) {
    arrivals->try_send(asio::error_code{}, arrive(std::move(response), url, part, content));
  };
  client.async_fetch(std::move(request), asio::bind_executor(ex, std::move(done)));
}

// Downloads `missing`, several at once on the client's pool of kept-alive connections.
// After the first failure no further download starts; those in flight are awaited. Gives
// the first failure.
asio::awaitable<std::optional<std::string>> download_all(fw::http::Client& client, const std::string& base,
                                                         const fs::path& part, const std::vector<Content>& missing) {
  const auto ex = co_await asio::this_coro::executor;
  // Each download sends once, and at most kParallelDownloads are in flight: a send never
  // waits. Shared, so that no download can outlive it.
  const auto arrivals = std::make_shared<Arrivals>(ex, kParallelDownloads);
  std::optional<std::string> failure;
  std::size_t next = 0;
  std::size_t in_flight = 0;
  while (true) {
    for (; !failure && next < missing.size() && in_flight < kParallelDownloads; ++next, ++in_flight)
      start_download(client, ex, arrivals, base, part, missing[next]);
    if (in_flight == 0) break;
    std::optional<std::string> failed = co_await arrivals->async_receive(asio::use_awaitable);
    --in_flight;
    if (!failure) failure = std::move(failed);
  }
  co_return failure;
}

// Checks that every file is in place, then writes ".orvo-manifest.json" and makes the
// whole tree durable, so that once the rename that publishes it is on disk, so is the tree.
tl::expected<void, std::string> finish_tree(const Manifest& manifest, const fs::path& part) {
  for (const auto& [path, entry] : manifest.files) {
    if (!platform::regular_file_inside(part, path))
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
  auto missing = take_local(ota, manifest, part, index);
  if (!missing) co_return tl::unexpected(missing.error());
  std::optional<std::string> failed = co_await download_all(client, base, part, *missing);
  if (failed) co_return tl::unexpected(*failed);
  if (auto finished = finish_tree(manifest, part); !finished) co_return tl::unexpected(finished.error());
  co_return missing->size();
}

}  // namespace

bool bundle_path_allowed(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    std::string_view seg = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (seg.empty() || seg == ".." || seg.substr(0, 5) == ".orvo") return false;
    if (seg.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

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
  // A trial launched in this process stays until it is confirmed or rolled back; the new
  // bundle then goes with the prune that follows and a later check offers it again.
  if (!(state.trial && state.trial_launched)) {
    state.trial = id;
    state.trial_launched = false;
  }
  return {};
}

asio::awaitable<Result> stage_bundle(WebOta& ota, fw::http::Client& client, std::string base, Manifest manifest,
                                     std::string id) {
  const auto index = reuse_index(ota.dir);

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
  tl::expected<void, std::string> committed;
  ota.change_state([&](State& state) {
    committed = commit_staged(ota, id, state);
    return committed ? StateWrite::write_and_prune : StateWrite::none;
  });
  if (!committed) {
    remove_tree(part);
    co_return tl::unexpected(committed.error());
  }
  co_return "staged " + id + " (" + std::to_string(*filled) + " new files)";
}

}  // namespace orvo
