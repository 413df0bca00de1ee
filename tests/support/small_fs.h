// A tmpfs of a given size mounted on a fresh folder for the life of the object: a real
// file system that fills up. Mounting needs root (CAP_SYS_ADMIN); where it is refused the
// object says why and the test skips.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "webota_fixture.h"

namespace orvo::test_support {

class SmallFileSystem {
 public:
  explicit SmallFileSystem(std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
      mounted_ = true;
    else
      why_not_ = "cannot mount a tmpfs of " + std::to_string(bytes) + " bytes on " + folder_.path().string() +
                 " (needs root): " + std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const fs::path& path() const { return folder_.path(); }

  // Fills what is left with a file of its own ("filler"); false when the file system took
  // it all (it is then not full).
  bool fill() const {
    std::FILE* f = std::fopen((path() / "filler").c_str(), "wb");
    if (!f) return true;  // not even an empty file fits
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::string block(4096, 'x');
    bool full = false;
    for (int i = 0; i < 1 << 20 && !full; ++i) full = std::fwrite(block.data(), 1, block.size(), f) != block.size();
    std::fclose(f);
    return full;
  }
  void unfill() const { fs::remove(path() / "filler"); }

 private:
  TempDir folder_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace orvo::test_support
