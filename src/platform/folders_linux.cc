#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

namespace {

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

// A folder named by the environment counts only when its path is absolute: a relative one
// would mean a different folder after every change of the working folder.
const char* absolute_env(const char* name) {
  const char* v = env(name);
  return (v && v[0] == '/') ? v : nullptr;
}

// The folder of this user's own under the temporary folder, used when there is no home.
std::filesystem::path fallback_data_dir() { return temp_dir() / ("orvo-data-" + std::to_string(getuid())); }

std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::filesystem::path temp_dir() {
  if (const char* t = absolute_env("TMPDIR")) return t;
  return "/tmp";
}

std::filesystem::path local_data_dir() {
  if (const char* x = absolute_env("XDG_DATA_HOME")) return x;
  if (const char* h = env("HOME")) return std::filesystem::path(h) / ".local" / "share";
  auto dir = fallback_data_dir();
  ::mkdir(dir.c_str(), 0700);
  return dir;
}

tl::expected<std::filesystem::path, std::string> usable_local_data_dir() {
  auto dir = local_data_dir();
  if (dir != fallback_data_dir()) return dir;
  // The temporary folder is shared with every other user: anyone may have made this name
  // first, as a folder of their own or as a link. Only a folder of this user's own that
  // nobody else can enter is used (the link itself is looked at, never followed).
  const std::string advice = "; remove it, or set HOME or XDG_DATA_HOME to a folder of your own";
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return tl::unexpected("the data folder " + dir.string() + " cannot be created: " + std::strerror(errno) +
                          "; set HOME or XDG_DATA_HOME to a folder of your own");
  if (S_ISLNK(st.st_mode)) return tl::unexpected("the data folder " + dir.string() + " is a symbolic link" + advice);
  if (!S_ISDIR(st.st_mode)) return tl::unexpected("the data folder " + dir.string() + " is not a folder" + advice);
  if (st.st_uid != getuid())
    return tl::unexpected("the data folder " + dir.string() + " belongs to another user (uid " +
                          std::to_string(st.st_uid) + ")" + advice);
  if ((st.st_mode & 07777) != 0700)
    return tl::unexpected("the data folder " + dir.string() + " has the mode " + octal_mode(st.st_mode) +
                          ", not 0700, so other users may reach it" + advice);
  return dir;
}

std::filesystem::path program_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace platform
