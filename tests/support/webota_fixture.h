// Test fixtures of web bundle delivery: a temporary web data directory, in-memory
// embedded sets and bundles written into "b".
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/assets.h"
#include "temp_dir.h"
#include "webota/manifest.h"
#include "webota/state.h"

namespace orvo::test_support {

namespace fs = std::filesystem;

inline fw::Bytes bytes_of(std::string_view s) { return fw::Bytes(s.begin(), s.end()); }
inline std::string text_of(const fw::Bytes& b) { return std::string(b.begin(), b.end()); }

inline void put_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// The file's bytes; empty when it cannot be read.
inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size < 0) return {};
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// An embedded set held in memory, keyed like the real one ("/index.html").
class MemAssets : public fw::AssetProvider {
 public:
  explicit MemAssets(std::map<std::string, std::string> files = {}) : files_(std::move(files)) {}
  std::optional<fw::Bytes> get(std::string_view key) const override {
    auto it = files_.find(std::string(key));
    if (it == files_.end()) return std::nullopt;
    return bytes_of(it->second);
  }
  void iter(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const override {
    for (const auto& [k, v] : files_)
      visit(k, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()));
  }
  std::vector<std::string> script_hashes(std::string_view key) const override {
    return {"'sha256-" + std::string(key) + "'"};
  }

 private:
  std::map<std::string, std::string> files_;
};

// An embedded set whose "/version.json" carries `built_at`.
inline std::unique_ptr<MemAssets> embedded_set(std::uint64_t built_at) {
  return std::make_unique<MemAssets>(std::map<std::string, std::string>{
      {"/index.html", "embedded index"}, {"/version.json", "{\"builtAt\":" + std::to_string(built_at) + "}"}});
}

struct BundleSpec {
  std::uint64_t built_at = 100;
  std::string commit = "abcdef0123456789";
  std::string min_shell = "1.0.0";
  std::map<std::string, std::string> files = {{"index.html", "bundle index"}};
  bool write_files = true;  // false leaves the listed files out (an incomplete bundle)
};

// Stages a complete bundle in `dir`/b/<version id>; gives the id.
inline std::string make_bundle(const fs::path& dir, const BundleSpec& spec) {
  Manifest m;
  m.v = 1;
  m.commit = spec.commit;
  m.builtAt = spec.built_at;
  m.minShell = spec.min_shell;
  for (const auto& [path, content] : spec.files) m.files[path] = FileEntry{std::string(64, '0'), content.size()};
  std::string id = version_id(m);
  fs::path root = dir / "b" / id;
  fs::create_directories(root);
  if (spec.write_files)
    for (const auto& [path, content] : spec.files) put_file(root / path, content);
  put_file(root / ".orvo-manifest.json", manifest_json(m));
  return id;
}

// A State naming these bundles; the trial is launched when `trial_launched` is set.
inline State state_of(std::optional<std::string> current, std::optional<std::string> previous = std::nullopt,
                      std::optional<std::string> trial = std::nullopt, bool trial_launched = false,
                      std::vector<std::string> bad = {}, std::optional<std::string> last_bad_reason = std::nullopt) {
  State s;
  s.current = std::move(current);
  s.previous = std::move(previous);
  s.trial = std::move(trial);
  s.trial_launched = trial_launched;
  s.bad = std::move(bad);
  s.last_bad_reason = std::move(last_bad_reason);
  return s;
}

// The folders in `dir`/b, by name.
inline std::set<std::string> bundle_folders(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir / "b", ec))
    if (e.is_directory()) names.insert(e.path().filename().string());
  return names;
}

}  // namespace orvo::test_support
