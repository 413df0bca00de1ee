// The compiled-in permission catalogue: one manifest for the framework's core, one for each
// of its core command groups and one for each plug-in the program registers.
#pragma once

#include <map>
#include <string>

#include "framework/context.h"

namespace orvo {

// The command of the core app group that reports the framework's own version.
inline constexpr char kFrameworkVersionCommand[] = "fw_version";

// The manifests by key ("core", "core:app", …, "window-state"). For every command c of a
// manifest there is an entry "allow-<c>" allowing only c and "deny-<c>" refusing only c
// (c with "_" written as "-"); the opener also has "allow-default-urls", which allows no
// command and widens the URLs it may open.
std::map<std::string, fw::PermissionManifest> permission_manifests();

}  // namespace orvo
