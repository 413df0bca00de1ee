// Program packages for the updater's tests: a per-user tree whose program is a small shell
// script that prints its version, packed as a .tar.gz the way the tar package is laid out.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace orvo::test_support {

// Writes <root>/bin/orvo (prints `version`), the "tar" marker and `filler_bytes` of other
// files below share/, and packs the tree's contents into `package`.
inline void make_tar_package(const std::filesystem::path& root, const std::filesystem::path& package,
                             const std::string& version, std::size_t filler_bytes = 0) {
  namespace fs = std::filesystem;
  fs::remove_all(root);
  fs::create_directories(root / "bin");
  fs::create_directories(root / "lib/app.orvovelmar.desktop");
  fs::create_directories(root / "share/orvo");
  std::ofstream(root / "bin/orvo") << "#!/bin/sh\necho " << version << "\n";
  fs::permissions(root / "bin/orvo", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  std::ofstream(root / "lib/app.orvovelmar.desktop/package-kind") << "tar\n";
  for (std::size_t i = 0; filler_bytes > 0 && i < 8; ++i)
    std::ofstream(root / "share/orvo" / ("part-" + std::to_string(i))) << std::string(filler_bytes / 8, char('a' + i));
  std::string cmd = "tar -czf '" + package.string() + "' -C '" + root.string() + "' .";
  if (std::system(cmd.c_str()) != 0) std::abort();
}

// What the program prints when run, or "" when it does not run or fails.
inline std::string program_output(const std::filesystem::path& program) {
  std::FILE* p = popen(("'" + program.string() + "' 2>/dev/null").c_str(), "r");
  if (!p) return "";
  std::array<char, 64> buf{};
  std::string out;
  while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
  return pclose(p) == 0 ? out : "";
}

}  // namespace orvo::test_support
