// Starting the running program once more: the same executable with the same arguments and
// environment, as a new process.
#pragma once

#include <string>

#include <tl/expected.hpp>

namespace platform {

// Starts a new instance of this program (on Linux /proc/self/exe); the caller ends itself.
tl::expected<void, std::string> relaunch_self();

}  // namespace platform
