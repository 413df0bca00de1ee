// The web data directory that the crash tests kill a program in, and what that program
// does: start (the pick), stage bundle N from the current bundle and the embedded set,
// launch it and then confirm or roll it back.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/crypto.h"
#include "webota/manifest.h"
#include "webota/state.h"
#include "webota_fixture.h"

namespace orvo::test_support {

inline constexpr std::uint64_t kCrashEmbeddedBuild = 50;

// "index.html" and `count` files below `folder`, their contents marked with `tag`.
inline std::map<std::string, std::string> crash_files(const std::string& tag, int count, const std::string& folder) {
  std::map<std::string, std::string> files{{"index.html", tag + " index"}};
  for (int i = 0; i < count; ++i)
    files[folder + "/" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".js"] = tag + " file " + std::to_string(i);
  return files;
}

inline Manifest crash_manifest(const std::map<std::string, std::string>& files, std::uint64_t built_at,
                               const std::string& commit) {
  Manifest m;
  m.v = 1;
  m.commit = commit;
  m.builtAt = built_at;
  m.minShell = "1.0.0";
  for (const auto& [path, content] : files) m.files[path] = FileEntry{fw::sha256_hex(content), content.size()};
  return m;
}

// The embedded set: version.json and the files of "emb" below "e".
inline std::unique_ptr<MemAssets> crash_embedded() {
  std::map<std::string, std::string> assets{{"/version.json", "{\"builtAt\":50}"}};
  for (const auto& [path, content] : crash_files("emb", 6, "e")) assets["/" + path] = content;
  return std::make_unique<MemAssets>(std::move(assets));
}

// Bundle N: the contents of the current bundle C under other paths (reused by hash) and
// files of the embedded set (taken by path); nothing is downloaded.
inline Manifest crash_new_bundle() {
  std::map<std::string, std::string> files;
  for (const auto& [path, content] : crash_files("cur", 10, "assets"))
    files[path == "index.html" ? path : "n/" + path] = content;
  for (const auto& [path, content] : crash_files("emb", 6, "e"))
    if (path != "index.html") files[path] = content;
  return crash_manifest(files, 300, "nnnnnnnnnnnn");
}

// Writes a complete bundle with real hashes; gives its id.
inline std::string write_crash_bundle(const std::filesystem::path& dir, const std::map<std::string, std::string>& files,
                                      std::uint64_t built_at, const std::string& commit) {
  Manifest m = crash_manifest(files, built_at, commit);
  const std::string id = version_id(m);
  for (const auto& [path, content] : files) put_file(dir / "b" / id / path, content);
  put_file(dir / "b" / id / ".orvo-manifest.json", manifest_json(m));
  return id;
}

// C current, P previous, nothing on trial.
inline void write_crash_start(const std::filesystem::path& dir) {
  State s;
  s.current = write_crash_bundle(dir, crash_files("cur", 10, "assets"), 100, "cccccccccccc");
  s.previous = write_crash_bundle(dir, crash_files("prev", 10, "assets"), 90, "pppppppppppp");
  write_state(dir, s);
}

}  // namespace orvo::test_support
