// Where an installed copy keeps its files below its prefix (/usr, or ~/.local for the
// per-user archive):
//
//   bin/<name>                      a launcher: starts lib/<identifier>/<current>/<name>
//   lib/<identifier>/current        one line, the name of the version folder in use
//   lib/<identifier>/<version>/     the program, the bundle publisher, their libraries
//                                   (found through the run path $ORIGIN), the web
//                                   extension and the package-kind marker
//
// The program and the libraries it loads lie in one folder, so that a per-user update can
// put a whole new folder beside the old one and switch to it by replacing "current" with
// one rename: whatever moment the update is stopped at, the launcher starts a program whose
// libraries are its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// "lib/<identifier>", below the prefix.
std::filesystem::path private_dir();

// The name of the file in private_dir() that names the version folder in use.
inline constexpr char kCurrentFile[] = "current";

// The folder in private_dir() where a per-user update unpacks its package.
inline constexpr char kStagingFolder[] = "update-staging";

// The version folder named by `<private>/current`: a single plain name ("1.2.1"; letters,
// digits and "._+-", not "." or ".."), or none when the file is missing, unreadable or
// names anything else.
std::optional<std::string> current_version_folder(const std::filesystem::path& private_folder);

// An installed copy, found from its program file.
struct InstalledCopy {
  std::filesystem::path prefix;       // <prefix>
  std::filesystem::path private_dir;  // <prefix>/lib/<identifier>
  std::filesystem::path version_dir;  // <prefix>/lib/<identifier>/<version>, holding the program
};

// The copy whose program is `program` (links resolved): none unless the file lies at
// <prefix>/lib/<identifier>/<version>/<name>.
std::optional<InstalledCopy> installed_copy(const std::filesystem::path& program);

// The program to start for `program` now: in an installed copy the same name in the version
// folder that "current" names (after an update, the new program); else `program` itself.
std::filesystem::path current_program(const std::filesystem::path& program);

}  // namespace platform
