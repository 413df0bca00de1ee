// The folders the shell keeps its data in, in this system's terms.
#pragma once

#include <filesystem>

namespace platform {

// The user's local application data: XDG_DATA_HOME, else HOME + "/.local/share", else a
// private (0700) folder under the temporary folder.
std::filesystem::path local_data_dir();

// The system's temporary folder: TMPDIR, else /tmp.
std::filesystem::path temp_dir();

// The folder that holds the running program (empty when the system cannot say).
std::filesystem::path program_dir();

}  // namespace platform
