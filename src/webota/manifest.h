// The signed list of a web bundle's files, its strict reader and its compact written form
// (".orvo-manifest.json"), and the bundle version id made from it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace orvo {

// Both records name their fields after the manifest's JSON keys, written in field order.
struct FileEntry {
  std::string h;       // SHA-256 of the file, 64 lower-case hexadecimal digits
  std::uint64_t s = 0;  // size in bytes, carried along
  bool operator==(const FileEntry&) const = default;
};

struct Manifest {
  std::uint32_t v = 0;
  std::string commit;
  std::uint64_t builtAt = 0;
  std::string minShell;
  std::map<std::string, FileEntry> files;  // bundle-relative "/"-separated path → entry
  bool operator==(const Manifest&) const = default;
};

// Reads a manifest (object or array form); tests form only, not `v` or "index.html".
tl::expected<Manifest, std::string> read_manifest(std::string_view bytes);

// Compact JSON, keys in field order, no final newline.
std::string manifest_json(const Manifest& m);

// `builtAt`, "-", and the first 9 characters of `commit`.
std::string version_id(const Manifest& m);

}  // namespace orvo
