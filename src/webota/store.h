// The bundle store: the directory "b" with one directory per staged bundle, and the plain
// routines that name, test and prune bundles. `dir` is the web data directory; `builtin`
// is the embedded asset set. Nothing here locks, retries, journals or reports.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.h"
#include "webota/manifest.h"
#include "webota/state.h"

namespace orvo {

// What a segment of a path inside the store may be beyond a plain name. A segment never
// holds "/", "\", ":" or a NUL byte and is never "..".
struct SegmentRules {
  bool empty = false;  // "" (as between two "/")
  bool dot = false;    // "."
  bool orvo = false;   // a name beginning ".orvo", the store's own files
};

// Whether `segment` is a plain name under `rules`.
bool plain_segment(std::string_view segment, SegmentRules rules);

// Whether every "/"-separated segment of `path` is a plain name under `rules`.
bool plain_path(std::string_view path, SegmentRules rules);

// The directory of bundle `id` inside "b", or none when `id` is not one plain directory
// name (empty, ".", "..", or holding "/", "\", ":" or a NUL byte).
std::optional<std::filesystem::path> bundle_dir(const std::filesystem::path& dir, std::string_view id);

// The bundle's ".orvo-manifest.json", or none when it is absent or damaged.
std::optional<Manifest> read_bundle_manifest(const std::filesystem::path& dir, std::string_view id);

// "builtAt" of the embedded "/version.json"; 0 when it cannot be read.
std::uint64_t embedded_built_at(const fw::AssetProvider& builtin);

// The newest build number this installation knows: the embedded set's, and `current`'s
// and `trial`'s in `state`.
std::uint64_t active_version(const State& state, const fw::AssetProvider& builtin);

// Major, minor and patch; a missing or unreadable part counts 0.
std::array<std::uint64_t, 3> parse_version(std::string_view text);

// Whether SHELL_VERSION is at least `min_shell`.
bool shell_satisfies(std::string_view min_shell);

// Adds `id` once and keeps the list at 20 by dropping the oldest entry.
void mark_bad(std::vector<std::string>& bad, const std::string& id);

// Whether every file that the bundle's manifest lists is present as a regular file inside
// the bundle folder (no link on the way counts).
bool verify_bundle(const std::filesystem::path& dir, std::string_view id);

// Whether the bundle may be served: manifest readable, newer than the embedded set,
// runnable by this shell, complete.
bool bundle_usable(const std::filesystem::path& dir, const fw::AssetProvider& builtin, std::string_view id);

// The first usable of `current` and `previous`; nothing when neither is.
std::optional<std::string> first_usable_bundle(const std::filesystem::path& dir, const fw::AssetProvider& builtin,
                                               const State& state);

// Deletes every directory in "b" that `state` does not name and `also_keep` does not hold
// (the bundles being served); a ".part" directory stays when `check_runs()`, asked once it
// has been found, holds (a staging may be filling it). Plain files are never deleted.
void prune_bundles(const std::filesystem::path& dir, const State& state, const std::function<bool()>& check_runs,
                   const std::vector<std::string>& also_keep = {});

// "." and the lower-cased extension of the path's last component when it is made only of
// ASCII letters and digits; otherwise empty.
std::string bundle_file_suffix(std::string_view path);

}  // namespace orvo
