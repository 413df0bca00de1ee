/*
 * Creates the file exclusively, requesting mode 0600, so a taken name fails with EEXIST, then
 * wraps the descriptor in a FILE.
 */
#include "private_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orvo::tools {

std::FILE* create_private_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    // close may overwrite errno, so fdopen's reason is saved and restored.
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return f;
}

}  // namespace orvo::tools
