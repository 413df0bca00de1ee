/*
 * Creates and accepts TCP sockets with SOCK_CLOEXEC set in the same call, and turns errno into the
 * system's message text.
 */
#include "platform/sockets.h"

#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace platform {

tl::expected<int, std::string> tcp4_socket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return tl::unexpected(std::system_category().message(errno));
  return fd;
}

tl::expected<std::optional<int>, std::string> accept_connection(int listener) {
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) return fd;
  // A listener with nothing waiting, or an interrupted call, gives nullopt so the caller can try
  // again.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::nullopt;
  return tl::unexpected(std::system_category().message(errno));
}

}  // namespace platform
