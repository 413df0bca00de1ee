/*
 * Setting SOCK_CLOEXEC in the socket call itself means the descriptor is never open without the
 * flag.
 */
#include "net/socket.h"

#include <sys/socket.h>

namespace fw::http {

int open_private_socket(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }

}  // namespace fw::http
