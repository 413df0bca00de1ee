// Program packages for the updater's tests: a per-user tree laid out as the packages are
// (src/platform/install_layout.h) with the packages' own launcher, whose program is a small
// shell script that prints its build when the library beside it is of the same build, packed
// as a .tar.gz the way the tar package is.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#ifndef ORVO_LAUNCHER
#error "ORVO_LAUNCHER must name the packages' launcher of the program (build/packaging/launchers/orvo)"
#endif

namespace orvo::test_support {

inline constexpr char kPrivateDir[] = "lib/app.orvovelmar.desktop";

// Writes <root>/bin/orvo (the launcher), <root>/lib/app.orvovelmar.desktop/current naming
// the version folder `version`, and in it the program, its library "liborvo_http.so" (which
// holds `build`) and the "tar" marker; `filler_bytes` of other files below share/. The
// program prints `build` when its library holds the same, else "<build> with the library
// <other build>". `build` defaults to `version`. Packs the tree's contents into `package`.
inline void make_tar_package(const std::filesystem::path& root, const std::filesystem::path& package,
                             const std::string& version, std::size_t filler_bytes = 0, std::string build = "") {
  namespace fs = std::filesystem;
  if (build.empty()) build = version;
  const fs::path private_dir = root / kPrivateDir;
  const fs::path folder = private_dir / version;
  fs::remove_all(root);
  fs::create_directories(root / "bin");
  fs::create_directories(folder);
  fs::create_directories(root / "share/orvo");
  fs::copy_file(ORVO_LAUNCHER, root / "bin/orvo");
  std::ofstream(private_dir / "current") << version << "\n";
  std::ofstream(folder / "orvo") << "#!/bin/sh\nlib=$(cat \"$(dirname \"$(readlink -f \"$0\")\")/liborvo_http.so\")\n"
                                 << "if [ \"$lib\" = '" << build << "' ]; then echo '" << build << "'; else echo \""
                                 << build << " with the library $lib\"; fi\n";
  const auto exec = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                    fs::perms::others_exec;
  fs::permissions(root / "bin/orvo", exec);
  fs::permissions(folder / "orvo", exec);
  std::ofstream(folder / "liborvo_http.so") << build;
  std::ofstream(folder / "package-kind") << "tar\n";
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
