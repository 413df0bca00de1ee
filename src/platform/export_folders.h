// The folders exported files are written to.
#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace platform {

// The user's download folder: XDG_DOWNLOAD_DIR from "user-dirs.dirs" in XDG_CONFIG_HOME
// (else HOME + "/.config"), else HOME + "/Downloads". It is not created here. Fails with
// "environment variable not found" when HOME is unset or empty, and with a text beginning
// "environment variable was not valid unicode: " when HOME is not UTF-8.
tl::expected<std::filesystem::path, std::string> download_dir();

// "ORVO previews" in the temporary folder, created with its missing parents (the folder
// itself private to the user). A failure to create it is not reported here: writing into it
// fails later. Fails when the folder exists but is a symbolic link or belongs to another
// user, so that nothing is written where someone else controls the files.
tl::expected<std::filesystem::path, std::string> previews_dir();

}  // namespace platform
