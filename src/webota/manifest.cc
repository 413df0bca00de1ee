/*
 * Parses a bundle manifest from JSON through the strict reader, which records repeated keys, and
 * writes it back in compact form. `read_manifest` gets the five top-level values through `fields`,
 * checks each with `unsigned_field` or `text_field`, and reads every file record with
 * `read_entry`, which uses the same helpers. Any check that fails stops the read and returns one
 * message of the form "struct R: …"; a file record's message also names its path. `manifest_json`
 * emits the keys in field order, and `version_id` builds the short bundle id from `builtAt` and
 * `commit`.
 */
#include "webota/manifest.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "base/utf8.h"

namespace orvo {

namespace {

using json = nlohmann::json;
using Fail = tl::unexpected<std::string>;

// Builds the shared message for a field of the wrong kind, e.g. "struct FileEntry: field `s` must
// be an unsigned 64-bit integer".
Fail wrong(std::string_view record, std::string_view field, std::string_view want) {
  return Fail("struct " + std::string(record) + ": field `" + std::string(field) + "` must be " + std::string(want));
}

tl::expected<std::uint64_t, std::string> unsigned_field(const json& v, std::string_view record, std::string_view field,
                                                        std::uint64_t max) {
  // The bound is compared only after the value is known to be a non-negative integer, so
  // `get<std::uint64_t>` never sees a negative or fractional number. Only a 32-bit `max` gets the
  // 32-bit wording.
  if (!fw::is_non_negative_integer(v) || v.get<std::uint64_t>() > max)
    return wrong(
        record, field,
        max == std::numeric_limits<std::uint32_t>::max() ? "an unsigned 32-bit integer" : "an unsigned 64-bit integer");
  return v.get<std::uint64_t>();
}

tl::expected<std::string, std::string> text_field(const json& v, std::string_view record, std::string_view field) {
  if (!v.is_string()) return wrong(record, field, "a string");
  return v.get<std::string>();
}

// Gives the values of `keys` from an object (all required, each at most once) or an
// array of exactly that many values.
tl::expected<std::vector<const json*>, std::string> fields(const fw::StrictJson& doc, const json& v,
                                                           std::string_view record,
                                                           const std::vector<std::string>& keys) {
  // In `out`, the value for `keys[i]` is at index `i` in both forms, so callers index by key
  // position.
  std::vector<const json*> out;
  if (v.is_object()) {
    for (const auto& k : keys) {
      // The parsed object keeps only one value for a key, so a repeat is caught through the strict
      // document and not through `v`.
      if (doc.has_duplicate(v, k)) return Fail("struct " + std::string(record) + ": duplicate field `" + k + "`");
      auto it = v.find(k);
      if (it == v.end()) return Fail("struct " + std::string(record) + ": missing field `" + k + "`");
      out.push_back(&*it);
    }
    return out;
  }
  // The array form is positional. Its length must equal the key count exactly, and its elements
  // are not checked here.
  if (v.is_array()) {
    if (v.size() != keys.size())
      return Fail("struct " + std::string(record) + ": expected an array of " + std::to_string(keys.size()) +
                  " elements, got " + std::to_string(v.size()));
    for (const auto& e : v) out.push_back(&e);
    return out;
  }
  return Fail("struct " + std::string(record) + ": expected an object or an array");
}

tl::expected<FileEntry, std::string> read_entry(const fw::StrictJson& doc, const json& v) {
  auto f = fields(doc, v, "FileEntry", {"h", "s"});
  if (!f) return Fail(f.error());
  FileEntry e;
  auto h = text_field(*(*f)[0], "FileEntry", "h");
  if (!h) return Fail(h.error());
  e.h = std::move(*h);
  auto s = unsigned_field(*(*f)[1], "FileEntry", "s", std::numeric_limits<std::uint64_t>::max());
  if (!s) return Fail(s.error());
  e.s = *s;
  return e;
}

}  // namespace

tl::expected<Manifest, std::string> read_manifest(std::string_view bytes) {
  auto doc = fw::parse_strict_json(bytes);
  if (!doc) return Fail(doc.error().text);
  const json& root = doc->value;
  auto f = fields(*doc, root, "Manifest", {"v", "commit", "builtAt", "minShell", "files"});
  if (!f) return Fail(f.error());
  Manifest m;
  auto v = unsigned_field(*(*f)[0], "Manifest", "v", std::numeric_limits<std::uint32_t>::max());
  if (!v) return Fail(v.error());
  // This narrowing cast cannot truncate, because `unsigned_field` has already rejected anything
  // above the 32-bit maximum.
  m.v = static_cast<std::uint32_t>(*v);
  auto commit = text_field(*(*f)[1], "Manifest", "commit");
  if (!commit) return Fail(commit.error());
  m.commit = std::move(*commit);
  auto built = unsigned_field(*(*f)[2], "Manifest", "builtAt", std::numeric_limits<std::uint64_t>::max());
  if (!built) return Fail(built.error());
  m.builtAt = *built;
  auto min_shell = text_field(*(*f)[3], "Manifest", "minShell");
  if (!min_shell) return Fail(min_shell.error());
  m.minShell = std::move(*min_shell);
  const json& files = *(*f)[4];
  // Only the object form is accepted for `files`; an array here fails, unlike the records.
  if (!files.is_object()) return wrong("Manifest", "files", "an object of paths");
  // A path given twice keeps its later entry (the reader already kept the later value),
  // but a repeated key inside either entry is still a failure.
  for (const auto& [path, entry] : files.items()) {
    auto e = read_entry(*doc, entry);
    if (!e) return Fail(e.error() + " (file \"" + path + "\")");
    m.files[path] = std::move(*e);
  }
  return m;
}

std::string manifest_json(const Manifest& m) {
  nlohmann::ordered_json files = nlohmann::ordered_json::object();
  // The paths are distinct and in order already: each is appended, without the search
  // through every earlier path that insertion by key makes.
  auto& entries = files.get_ref<nlohmann::ordered_json::object_t&>();
  entries.reserve(m.files.size());
  for (const auto& [path, e] : m.files) {
    nlohmann::ordered_json entry;
    entry["h"] = e.h;
    entry["s"] = e.s;
    // Calling the underlying vector's `emplace_back` skips the linear duplicate-key search that
    // `ordered_map` makes. The keys of a `std::map` are unique, so that search is unneeded.
    entries.Container::emplace_back(path, std::move(entry));
  }
  nlohmann::ordered_json o;
  o["v"] = m.v;
  o["commit"] = m.commit;
  o["builtAt"] = m.builtAt;
  o["minShell"] = m.minShell;
  o["files"] = std::move(files);
  // Invalid UTF-8 in a path or string is written as U+FFFD rather than throwing; `false` keeps
  // non-ASCII characters unescaped.
  return o.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string version_id(const Manifest& m) {
  // The prefix counts characters, not bytes. For example, builtAt 42 and commit "abcdef0123456"
  // give "42-abcdef012".
  return std::to_string(m.builtAt) + "-" + std::string(fw::utf8_prefix(m.commit, 9));
}

}  // namespace orvo
