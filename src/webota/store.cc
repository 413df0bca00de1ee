/*
 * Names, checks and prunes bundles kept as folders under "b". Each bundle id and each path inside
 * a bundle must pass `plain_segment`, which refuses any name that could leave the folder. A bundle
 * counts as usable only when its manifest reads, it is newer than the embedded set, this shell
 * meets its minimum and every listed file is present. Version numbers come from a bundle id's
 * leading digits or from "builtAt", and shell versions are compared as three numbers. Pruning
 * keeps the folders that `State` names.
 */
#include "webota/store.h"
#include "base/ascii.h"
#include "platform/files.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "base/strict_json.h"
#include "base/utf8.h"
#include "identity/identity.h"
#include "webota/files.h"

namespace orvo {

namespace {

namespace fs = std::filesystem;

}  // namespace

bool plain_segment(std::string_view segment, SegmentRules rules) {
  // The view spans four bytes, so it includes the NUL, which a plain literal would end at.
  if (segment.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
  // ".." is refused under every rule, before the `empty` and `dot` allowances are consulted.
  if (segment == "..") return false;
  if (segment.empty()) return rules.empty;
  if (segment == ".") return rules.dot;
  // Names beginning ".orvo" belong to the store itself, such as ".orvo-manifest.json"; only
  // `rules.orvo` admits them.
  return rules.orvo || !segment.starts_with(".orvo");
}

bool plain_path(std::string_view path, SegmentRules rules) {
  while (true) {
    // For "a//b" the middle segment is empty and passes only with `rules.empty`; a trailing "/"
    // likewise yields an empty last segment.
    const std::size_t end = path.find('/');
    if (!plain_segment(path.substr(0, end), rules)) return false;
    if (end == std::string_view::npos) return true;
    path.remove_prefix(end + 1);
  }
}

std::optional<fs::path> bundle_dir(const fs::path& dir, std::string_view id) {
  if (!plain_segment(id, {.orvo = true})) return std::nullopt;
  return dir / "b" / fs::path(std::string(id));
}

std::optional<Manifest> read_bundle_manifest(const fs::path& dir, std::string_view id) {
  auto root = bundle_dir(dir, id);
  if (!root) return std::nullopt;
  auto bytes = platform::read_file_inside(*root, ".orvo-manifest.json");
  if (!bytes) return std::nullopt;
  auto m = read_manifest(*bytes);
  if (!m) return std::nullopt;
  return std::move(*m);
}

std::uint64_t embedded_built_at(const fw::AssetProvider& builtin) {
  auto bytes = builtin.get("/version.json");
  if (!bytes) return 0;
  auto doc = fw::parse_strict_json(fw::text_view(*bytes));
  if (!doc || !doc->value.is_object()) return 0;
  auto it = doc->value.find("builtAt");
  if (it == doc->value.end() || !fw::is_non_negative_integer(*it)) return 0;
  return it->get<std::uint64_t>();
}

std::uint64_t active_version(const State& s, const fw::AssetProvider& builtin) {
  std::uint64_t n = embedded_built_at(builtin);
  for (const auto* id : {&s.current, &s.trial}) {
    if (!*id) continue;
    std::string_view text = **id;
    // Only the text before the first "-" counts: "1700-x" gives 1700. A head that is not decimal
    // counts 0 and so never lowers `n`.
    text = text.substr(0, text.find('-'));
    n = std::max(n, fw::parse_decimal_u64(text).value_or(0));
  }
  return n;
}

// Trims, then reads up to three pieces split at "." or "-". For example, " 1.2.3-beta" gives
// {1,2,3}, "2" gives {2,0,0] and "1.x.5" gives {1,0,5}; any fourth piece is ignored.
std::array<std::uint64_t, 3> parse_version(std::string_view text) {
  text = fw::trim_unicode_space(text);
  std::array<std::uint64_t, 3> out{0, 0, 0};
  std::size_t part = 0, start = 0;
  while (part < 3) {
    std::size_t end = text.find_first_of(".-", start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? end : end - start);
    out[part++] = fw::parse_decimal_u64(piece).value_or(0);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// The arrays compare element by element, so {1,10,0} is at least {1,9,9}.
bool shell_satisfies(std::string_view min_shell) { return parse_version(SHELL_VERSION) >= parse_version(min_shell); }

void mark_bad(std::vector<std::string>& bad, const std::string& id) {
  if (std::find(bad.begin(), bad.end(), id) == bad.end()) bad.push_back(id);
  // The size check runs after the add, so a new id on a full list of 20 drops the oldest entry. A
  // repeated id adds nothing and removes nothing.
  if (bad.size() >= 21) bad.erase(bad.begin());
}

bool verify_bundle(const fs::path& dir, std::string_view id) {
  auto root = bundle_dir(dir, id);
  if (!root) return false;
  auto m = read_bundle_manifest(dir, id);
  if (!m) return false;
  for (const auto& [path, entry] : m->files)
    if (!platform::regular_file_inside(*root, path)) return false;
  return true;
}

bool bundle_usable(const fs::path& dir, const fw::AssetProvider& builtin, std::string_view id) {
  auto m = read_bundle_manifest(dir, id);
  if (!m) return false;
  // A bundle no newer than the embedded set is never served, even when it is complete. The cheap
  // checks run before the walk over every file.
  if (m->builtAt <= embedded_built_at(builtin)) return false;
  if (!shell_satisfies(m->minShell)) return false;
  return verify_bundle(dir, id);
}

std::optional<std::string> first_usable_bundle(const fs::path& dir, const fw::AssetProvider& builtin,
                                               const State& state) {
  // `current` wins whenever it is usable; `previous` is tried only after it.
  for (const auto* id : {&state.current, &state.previous})
    if (*id && bundle_usable(dir, builtin, **id)) return *id;
  return std::nullopt;
}

namespace {

// Deletes the folders in "b" for which `drop(name)` holds; plain files stay, and a link is
// removed itself, never what it points to.
template <typename Drop>
void remove_bundle_dirs(const fs::path& dir, Drop drop) {
  std::error_code ec;
  fs::directory_iterator it(dir / "b", ec);
  if (ec) return;
  // An error while listing ends the sweep quietly; folders already removed stay removed.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    // `drop` is asked before the entry's type is known, so `check_runs` may also be asked for a
    // plain file ending ".part".
    if (!drop(entry.path().filename().string())) continue;
    std::error_code type_ec;
    // A link to a folder counts as a folder here; `remove_all` on the link then deletes the link
    // and not its target.
    if (!entry.is_directory(type_ec)) continue;
    std::error_code rm_ec;
    fs::remove_all(entry.path(), rm_ec);
  }
}

}  // namespace

void prune_bundles(const fs::path& dir, const State& state, const std::function<bool()>& check_runs,
                   const std::vector<std::string>& also_keep) {
  remove_bundle_dirs(dir, [&](const std::string& name) {
    if (state.names(name) || std::find(also_keep.begin(), also_keep.end(), name) != also_keep.end()) return false;
    // A ".part" folder survives only while `check_runs()` holds. Example: with no check running,
    // "123.part" is dropped as a leftover.
    return !(name.ends_with(".part") && check_runs());
  });
}

std::string bundle_file_suffix(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Without this test, ".." would yield the suffix ".".
  if (name == "..") return "";
  std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".htaccess" gives "" and "App.JS" gives
  // ".js".
  if (dot == std::string_view::npos || dot == 0) return "";
  const std::string_view ext = name.substr(dot + 1);
  for (char c : ext) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return "";
  }
  std::string suffix = ".";
  suffix += fw::ascii_lower(std::string(ext));
  return suffix;
}

}  // namespace orvo
