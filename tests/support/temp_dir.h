// A folder of its own for a test or a benchmark under the system's temporary folder.
#pragma once

#include <errno.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace orvo::test_support {

// A fresh folder "orvo-<label>-XXXXXX" (the label defaults to the program's name, so that a
// folder left behind by a killed run says whose it is), removed with everything in it when
// the holder goes, also when the test has failed. A folder that cannot be made throws, so
// that no test runs on a path that is not its own.
class TempDir {
 public:
  explicit TempDir(std::string_view label = program_invocation_short_name) {
    std::string name = (std::filesystem::temp_directory_path() / "orvo-").string();
    name.append(label).append("-XXXXXX");
    if (!::mkdtemp(name.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + name);
    path_ = name;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace orvo::test_support
