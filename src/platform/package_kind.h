// Which package this copy of the program came from. Each package installs a one-word marker
// file, "deb", "rpm" or "tar", beside the program in its version folder
// (<prefix>/lib/<identifier>/<version>/package-kind, see install_layout.h). A program run
// from a build folder has no marker.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The marker's name in the program's folder ("package-kind").
std::filesystem::path package_kind_marker();

// The package kind of the running program, found beside /proc/self/exe; nullopt when the
// marker is missing, unreadable or holds anything but one of the three words (a trailing
// line feed is allowed).
std::optional<std::string> installed_package_kind();

// The same for the program file `exe` (the marker is looked for in its folder).
std::optional<std::string> package_kind_of(const std::filesystem::path& exe);

}  // namespace platform
