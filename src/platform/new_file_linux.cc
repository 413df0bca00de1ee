/*
 * Creates a file exclusively and writes all of the content, telling a taken name apart from a real
 * failure.
 */
#include "platform/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {
std::string error_text(const std::filesystem::path& file, int err) {
  return "cannot write " + file.string() + ": " + std::strerror(err);
}
}  // namespace

tl::expected<bool, std::string> write_file_if_absent(const std::filesystem::path& file,
                                                     std::span<const std::uint8_t> content) {
  // O_EXCL together with O_CREAT fails with EEXIST on any existing name, a dangling link included,
  // and O_NOFOLLOW keeps a link from being followed.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return tl::unexpected(error_text(file, errno));
  }
  std::size_t done = 0;
  int err = 0;
  while (done < content.size()) {
    // write may write fewer bytes than asked, so the loop carries on from `done`; an interrupted
    // write is retried.
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // An interrupted close is not treated as a failure; any earlier write error takes precedence
  // over a close error.
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) {
    ::unlink(file.c_str());
    return tl::unexpected(error_text(file, err));
  }
  return true;
}

}  // namespace platform
