// Installing a verified program package over this copy of the program.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace platform {

// Replaces the per-user install below `prefix` with the tree of a tar package (.tar.gz,
// the tree of the prefix itself, or that tree inside one top-level folder). The package is
// unpacked into `staging` (a folder on the same file system as `prefix`, removed first if
// it exists), every file and folder is synced, and then each file is renamed into place,
// the program `program` (relative to the tree, e.g. "bin/orvo") last. Each rename is
// atomic and the program's is the last step, so a process killed at any moment leaves
// either the old or the new program, whole; a later install clears what a killed one left
// in `staging`. A running program keeps the files it has open or mapped. Files of the old
// install that the package does not hold are left in place.
tl::expected<void, std::string> install_tar_package(const std::filesystem::path& package,
                                                    const std::filesystem::path& prefix,
                                                    const std::filesystem::path& staging,
                                                    const std::filesystem::path& program);

// Hands a "deb" (dpkg -i) or "rpm" (rpm -U) package to the system's package manager
// through `pkexec`, which asks for authorisation. Errors say why it could not be done:
// no pkexec, authorisation refused or cancelled, or the package manager's own failure.
tl::expected<void, std::string> install_system_package(std::string_view kind, const std::filesystem::path& package,
                                                       const std::filesystem::path& pkexec = "/usr/bin/pkexec");

}  // namespace platform
