// Starting the running program once more: the same executable with the same arguments and
// environment, as a new process.
#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace platform {

// The program file this process was started from, as it was named when the process
// started (before an update could replace it); empty when it cannot be known.
std::filesystem::path program_path();

// Starts a new instance of this program: in an installed copy the program of the version
// folder in use (after an update, the new program), else the file at program_path(), else
// the running image itself; the caller ends itself.
tl::expected<void, std::string> relaunch_self();

}  // namespace platform
