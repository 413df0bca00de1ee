// The folders the shell keeps its data in, in this system's terms.
#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace platform {

// The user's local application data: XDG_DATA_HOME, else HOME + "/.local/share", else a
// private (0700) folder under the temporary folder, created when missing. A relative
// XDG_DATA_HOME counts as unset.
std::filesystem::path local_data_dir();

// local_data_dir(), checked once at start-up: the folder under the temporary folder is used
// only when it is a folder (not a link) of this user's own with the mode 0700; otherwise
// the error says what is wrong with it.
tl::expected<std::filesystem::path, std::string> usable_local_data_dir();

// The system's temporary folder: TMPDIR when it is an absolute path, else /tmp.
std::filesystem::path temp_dir();

// The folder that holds the running program (empty when the system cannot say).
std::filesystem::path program_dir();

}  // namespace platform
