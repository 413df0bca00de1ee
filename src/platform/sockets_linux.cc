#include "platform/sockets.h"

#include <sys/socket.h>

#include <cerrno>

namespace platform {

tl::expected<int, std::error_code> tcp4_socket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return tl::unexpected(std::error_code(errno, std::system_category()));
  return fd;
}

tl::expected<std::optional<int>, std::error_code> accept_connection(int listener) {
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) return fd;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::nullopt;
  return tl::unexpected(std::error_code(errno, std::system_category()));
}

}  // namespace platform
