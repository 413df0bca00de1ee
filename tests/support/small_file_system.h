// A small file system of its own for tests of a full disk: a tmpfs mounted on a fresh
// temporary folder (this needs root; `mounted()` is false, with the reason in `why_not()`,
// where it cannot be had) and unmounted again at the end. `fill()` takes all the room that
// is left, so that every further write of data fails with ENOSPC; `unfill()` gives it back.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace orvo::test_support {

class SmallFileSystem {
 public:
  // `options` as for mount -o, such as "size=4m".
  explicit SmallFileSystem(const std::string& options = "size=4m") {
    if (::mount("tmpfs", path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      why_not_ = "cannot mount a tmpfs (" + std::string(std::strerror(errno)) + "); this test needs root";
      return;
    }
    mounted_ = true;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path().c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return mount_point_.path(); }

  // Writes a filler file until the file system refuses more data; whether it then is full
  // (false when even the filler could not be made for another reason).
  bool fill() {
    const int fd = ::open((path() / ".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return errno == ENOSPC;
    static const char block[4096] = {};
    while (::write(fd, block, sizeof block) > 0) {
    }
    while (::write(fd, block, 1) > 0) {
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
  }

  void unfill() {
    std::error_code ec;
    std::filesystem::remove(path() / ".filler", ec);
  }

 private:
  TempDir mount_point_{"small-fs"};  // unmounted first, then removed
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace orvo::test_support
