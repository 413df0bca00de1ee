// Files that hold secrets: their owner's alone from the moment they exist.
#pragma once

#include <cstdio>
#include <filesystem>

namespace orvo::tools {

// Creates `file` (mode 0600) and opens it for writing; none (errno tells why, EEXIST when
// the name is taken: an existing file is never replaced) when it cannot be created.
std::FILE* create_private_file(const std::filesystem::path& file);

}  // namespace orvo::tools
