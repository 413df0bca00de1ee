// Sockets that a started program does not inherit: created and accepted close-on-exec in
// one step, so that a program started meanwhile (the restart, an opened file's handler)
// never holds them open.
#pragma once

#include <optional>
#include <system_error>

#include <tl/expected.hpp>

namespace platform {

// A new IPv4 TCP socket.
tl::expected<int, std::error_code> tcp4_socket();

// Accepts a connection waiting on `listener` as a blocking socket. None when a
// non-blocking listener has no connection waiting (or the call was interrupted).
tl::expected<std::optional<int>, std::error_code> accept_connection(int listener);

}  // namespace platform
