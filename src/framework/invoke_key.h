// The invoke key: the secret by which the IPC scheme knows the calls of the framework's
// own page script from any other request.
#pragma once

#include <string>

namespace fw {

// A new random invoke key: the hex text of 16 bytes (128 bits) from the system's random
// source, so that start-up needs no crypto library.
std::string make_invoke_key();

}  // namespace fw
