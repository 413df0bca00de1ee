// Which package this copy of the program came from. Each package installs a one-word marker
// file, "deb", "rpm" or "tar", next to the program's private files:
// <prefix>/lib/<identifier>/package-kind, where the program itself is <prefix>/bin/<name>.
// A program run from a build folder has no marker.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The marker's path below the install prefix ("lib/<identifier>/package-kind").
std::filesystem::path package_kind_marker();

// The package kind of the running program, found relative to /proc/self/exe; nullopt when
// the marker is missing, unreadable or holds anything but one of the three words (a
// trailing line feed is allowed).
std::optional<std::string> installed_package_kind();

// The same for the program file `exe` (its folder's parent is taken as the prefix).
std::optional<std::string> package_kind_of(const std::filesystem::path& exe);

}  // namespace platform
