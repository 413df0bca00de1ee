// Sockets that a started program does not inherit: created and accepted close-on-exec in
// one step, so that a program started meanwhile (the restart, an opened file's handler)
// never holds them open.
#pragma once

#include <system_error>

#include <tl/expected.hpp>

namespace platform {

// A new IPv4 TCP socket.
tl::expected<int, std::error_code> tcp4_socket();

// Accepts a connection waiting on `listener` as a blocking socket. A non-blocking listener
// without a waiting connection fails with the system's "would block".
tl::expected<int, std::error_code> accept_connection(int listener);

}  // namespace platform
