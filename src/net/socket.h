// The sockets of the HTTP module's transfers.
#pragma once

namespace fw::http {

// A new socket of `family`, `type` and `protocol` that a started program does not inherit
// (close-on-exec from its creation): its descriptor, or -1 with errno telling why.
int open_private_socket(int family, int type, int protocol);

}  // namespace fw::http
