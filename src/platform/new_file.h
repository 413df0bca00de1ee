// Writing a file that must not exist yet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include <tl/expected.hpp>

namespace platform {

// Creates `file` (it must not exist, not even as a dangling symbolic link) and writes all
// of `content` into it. Answers false when the name is already taken, true when the file
// was written, or the file system's error text; a file that was created but could not be
// written completely is removed again.
tl::expected<bool, std::string> write_file_if_absent(const std::filesystem::path& file,
                                                     std::span<const std::uint8_t> content);

}  // namespace platform
