// Sockets that a started program does not inherit: created and accepted close-on-exec in
// one step, so that a program started meanwhile (the restart, an opened file's handler)
// never holds them open.
#pragma once

#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace platform {

// A new IPv4 TCP socket, or the system's reason.
tl::expected<int, std::string> tcp4_socket();

// Accepts a connection waiting on `listener` as a blocking socket. None when a
// non-blocking listener has no connection waiting (or the call was interrupted). Fails with
// the system's reason.
tl::expected<std::optional<int>, std::string> accept_connection(int listener);

}  // namespace platform
