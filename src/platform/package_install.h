// Installing a verified program package over this copy of the program.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/install_layout.h"

namespace platform {

// Replaces the per-user install below `prefix` (laid out as install_layout.h describes) with
// the tree of a tar package (.tar.gz, the tree of the prefix itself, or that tree inside one
// top-level folder). The package is unpacked into the staging folder kStagingFolder in
// the prefix's private_dir() (removed first if it exists) and checked: regular files and folders
// only (a link, device, FIFO or socket refuses the package), each placed by its own
// relative name and given the mode 0755 or 0644; `program` (relative to the tree, e.g.
// "bin/orvo") an executable file, and the version folder that the tree's "current" names
// holding the program of the same name. Everything is synced, then the files outside bin/
// are renamed into place, the version folder goes in whole beside the one in use, "current"
// is switched to it by one rename, and the files of bin/ follow, `program` last. A process
// killed at any moment thus leaves a launcher that starts either the old program with its
// old libraries or the new one with its new ones. A failed or refused install removes
// the staging folder and the version folder it placed; a successful one also removes the version
// folders other than the old and the new one. A running program keeps its own folder
// until remove_install_leftovers at the next start. Files of the old install that the
// package does not hold are left in place.
tl::expected<void, std::string> install_tar_package(const std::filesystem::path& package,
                                                    const std::filesystem::path& prefix,
                                                    const std::filesystem::path& program);

// What a killed or finished per-user install leaves beside the running copy: its staging
// folder, and the version folders of the program `program_name` other than the running one
// and the one "current" names. Removed as far as it can be; nothing is reported.
void remove_install_leftovers(const InstalledCopy& running, const std::string& program_name);

// Hands a "deb" (dpkg -i) or "rpm" (rpm -U) package to the system's package manager
// through `pkexec`, which asks for authorisation. Errors say why it could not be done:
// no pkexec, authorisation refused or cancelled, or the package manager's own failure.
tl::expected<void, std::string> install_system_package(std::string_view kind, const std::filesystem::path& package,
                                                       const std::filesystem::path& pkexec = "/usr/bin/pkexec");

}  // namespace platform
