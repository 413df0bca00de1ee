#include "webota/staging.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "webota/bundle_service.h"
#include "webota/crypto.h"
#include "webota/files.h"
#include "webota/state.h"
#include "webota/state_change.h"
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

// Hash → file on disk, from the current bundle first, then the previous one; within a
// bundle the first file met for a hash wins.
std::map<std::string, fs::path> reuse_index(const fs::path& dir) {
  std::map<std::string, fs::path> index;
  State state = read_state(dir);
  for (const auto* id : {&state.current, &state.previous}) {
    if (!*id) continue;
    auto root = bundle_dir(dir, **id);
    auto m = read_bundle_manifest(dir, **id);
    if (!root || !m) continue;
    for (const auto& [path, entry] : m->files) index.try_emplace(entry.h, *root / fs::path(path));
  }
  return index;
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

tl::expected<void, std::string> commit_staged_locked(WebOta& ota, const std::string& id) {
  change_state_locked(ota, [&](State& state) {
    if (!ota.trial_running.load()) {
      state.trial = id;
      state.trial_launched = false;
    }
    return StateWrite::write_and_prune;
  });
  return {};
}

asio::awaitable<Result> stage_bundle(WebOta& ota, fw::http::Client& client, std::string base, Manifest manifest,
                                     std::string id) {
  const auto index = reuse_index(ota.dir);

  auto target = bundle_dir(ota.dir, id);
  if (!target) co_return tl::unexpected("the version id \"" + id + "\" cannot name a bundle folder");
  const fs::path part = ota.dir / "b" / fs::path(id + ".part");
  remove_tree(part);
  std::error_code ec;
  fs::create_directories(part, ec);
  if (ec) co_return tl::unexpected(system_error("cannot create the folder", part, ec));

  std::uint64_t downloaded = 0;
  for (const auto& [path, entry] : manifest.files) {
    if (!bundle_path_allowed(path)) co_return tl::unexpected("bad path " + path);

    std::optional<fw::Bytes> taken;
    if (auto it = index.find(entry.h); it != index.end()) {
      if (auto bytes = read_file(it->second); bytes && accepted(*bytes, entry)) taken.emplace(bytes->begin(), bytes->end());
    }
    if (!taken) {
      if (auto bytes = ota.builtin->get("/" + path); bytes && accepted(view(*bytes), entry)) taken = std::move(bytes);
    }
    if (!taken) {
      auto bytes = co_await fetch_bytes(client, bundle_file_url(base, entry.h, path));
      if (!bytes) co_return tl::unexpected(bytes.error());
      if (!accepted(view(*bytes), entry)) {
        remove_tree(part);
        co_return tl::unexpected("file " + path + " did not match its hash");
      }
      taken = std::move(*bytes);
      ++downloaded;
    }

    const fs::path file = part / fs::path(path);
    fs::create_directories(file.parent_path(), ec);
    if (ec) co_return tl::unexpected(system_error("cannot create the folder", file.parent_path(), ec));
    if (auto written = write_file_reporting(file, view(*taken)); !written) co_return tl::unexpected(written.error());
  }

  for (const auto& [path, entry] : manifest.files) {
    if (!fs::is_regular_file(part / fs::path(path), ec)) {
      remove_tree(part);
      co_return tl::unexpected("file " + path + " went missing before the set was finished");
    }
  }

  if (auto written = write_file_reporting(part / ".orvo-manifest.json", manifest_json(manifest)); !written)
    co_return tl::unexpected(written.error());

  remove_tree(*target);
  fs::rename(part, *target, ec);
  if (ec) co_return tl::unexpected(system_error("cannot rename the folder", part, ec));

  {
    std::lock_guard lock(ota.state_lock);
    (void)commit_staged_locked(ota, id);
  }
  co_return "staged " + id + " (" + std::to_string(downloaded) + " new files)";
}

}  // namespace orvo
