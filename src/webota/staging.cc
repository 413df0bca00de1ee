#include "webota/staging.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/files.h"
#include "webota/bundle_service.h"
#include "webota/crypto.h"
#include "webota/files.h"
#include "webota/state.h"
#include "webota/store.h"
#include "webota/web_ota.h"

namespace orvo {

namespace {

namespace fs = std::filesystem;
using Result = tl::expected<std::string, std::string>;

std::string_view view(const fw::Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

bool accepted(std::string_view bytes, const FileEntry& entry) { return sha256_hex(bytes) == entry.h; }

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

// Syncs every folder of the staging tree, so that the names of the files written into it
// are on disk before the rename that publishes it.
tl::expected<void, std::string> sync_tree(const fs::path& part) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(part, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      if (auto synced = platform::sync_dir(it->path()); !synced) return synced;
  }
  if (ec) return tl::unexpected(system_error("cannot list the folder", part, ec));
  return platform::sync_dir(part);
}

// Steps 3 to 6 of staging: fills `part` with every file of the manifest and its
// ".orvo-manifest.json". Gives the number of downloaded files.
asio::awaitable<tl::expected<std::uint64_t, std::string>> fill_staging_dir(
    WebOta& ota, fw::http::Client& client, const std::string& base, const Manifest& manifest, const fs::path& part,
    const std::map<std::string, ReusableFile>& index) {
  std::uint64_t downloaded = 0;
  std::error_code ec;
  for (const auto& [path, entry] : manifest.files) {
    if (!bundle_path_allowed(path)) co_return tl::unexpected("bad path " + path);

    std::optional<fw::Bytes> taken;
    if (auto it = index.find(entry.h); it != index.end()) {
      if (auto bytes = platform::read_file_inside(it->second.root, it->second.path); bytes && accepted(*bytes, entry))
        taken.emplace(bytes->begin(), bytes->end());
    }
    if (!taken) {
      if (auto bytes = ota.builtin->get("/" + path); bytes && accepted(view(*bytes), entry)) taken = std::move(bytes);
    }
    if (!taken) {
      auto bytes = co_await fetch_bytes(client, bundle_file_url(base, entry.h, path));
      if (!bytes) co_return tl::unexpected(bytes.error());
      if (!accepted(view(*bytes), entry)) co_return tl::unexpected("file " + path + " did not match its hash");
      taken = std::move(*bytes);
      ++downloaded;
    }

    const fs::path file = part / fs::path(path);
    fs::create_directories(file.parent_path(), ec);
    if (ec) co_return tl::unexpected(system_error("cannot create the folder", file.parent_path(), ec));
    if (auto written = platform::write_file_synced(file, view(*taken)); !written)
      co_return tl::unexpected(written.error());
  }

  for (const auto& [path, entry] : manifest.files) {
    if (!platform::regular_file_inside(part, path))
      co_return tl::unexpected("file " + path + " went missing before the set was finished");
  }

  if (auto written = platform::write_file_synced(part / ".orvo-manifest.json", manifest_json(manifest)); !written)
    co_return tl::unexpected(written.error());
  if (auto synced = sync_tree(part); !synced) co_return tl::unexpected(synced.error());
  co_return downloaded;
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
