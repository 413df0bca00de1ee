// Shared libraries loaded while the program runs.
#pragma once

#include <string>

#include <tl/expected.hpp>

namespace fw {

// The symbol `name` of the shared library `file` (a file name the dynamic linker looks up,
// or a path), which is loaded with all its symbols bound now, for this caller alone, and
// stays loaded; or the dynamic linker's reason why either cannot be had.
tl::expected<void*, std::string> library_symbol(const char* file, const char* name);

}  // namespace fw
