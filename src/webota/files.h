// Whole-file reads and writes that report failure instead of throwing. Reads that must not
// follow links and writes that must last are in platform/files.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "framework/assets.h"

namespace orvo {

// The bytes of a regular file (links followed), or none when it is missing, is not a
// regular file or cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// The same, read into one block of the file's size.
std::optional<fw::AssetBlock> read_file_block(const std::filesystem::path& path);

// Creates or truncates the file and writes `bytes`. A failure names the file and the
// system's reason, as in "cannot write /x/y: Permission denied".
tl::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace orvo
