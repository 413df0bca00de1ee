#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform {

namespace {
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}
}  // namespace

std::filesystem::path temp_dir() {
  if (const char* t = env("TMPDIR")) return t;
  return "/tmp";
}

std::filesystem::path local_data_dir() {
  if (const char* x = env("XDG_DATA_HOME")) return x;
  if (const char* h = env("HOME")) return std::filesystem::path(h) / ".local" / "share";
  // No home: a folder of this user's own under the temporary folder.
  auto dir = temp_dir() / ("orvo-data-" + std::to_string(getuid()));
  ::mkdir(dir.c_str(), 0700);
  return dir;
}

std::filesystem::path program_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace platform
