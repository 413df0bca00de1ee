// The program's grant to the page, and the capability table the framework's access check
// resolves from it and the permission manifests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "framework/context.h"

namespace orvo {

// A permission taken into a capability: "<manifest key>:<entry or set>", for example
// "core:default" or "process:allow-restart", with URL scope values that limit every
// command it allows.
struct CapabilityPermission {
  std::string identifier;
  std::vector<nlohmann::json> scope_allow;
};

// What the page in the windows matching `window` may call.
struct Capability {
  std::string window;
  std::vector<CapabilityPermission> permissions;
};

// The program's one capability, for the window "main": the default sets of the core groups,
// of the HTTP (limited to the maker's web origin and the development server on
// localhost:5199), opener, updater and window-state plug-ins, the process plug-in's
// restart, and the web view group's zoom.
Capability main_capability();

// Resolves capabilities into the table. Every command a permission allows gets one grant
// for local content under "plugin:<group or plug-in>|<command>" (core groups without
// their "core:" prefix); a permission carrying scope values gives its commands a command
// scope of their own, numbered from 1 in resolution order; a permission that allows no
// command but carries scope values widens its plug-in's global scope. Fails when a
// permission names no manifest, entry or set.
tl::expected<fw::CapabilityTable, std::string> resolve_capabilities(
    const std::map<std::string, fw::PermissionManifest>& manifests, const std::vector<Capability>& capabilities);

// The table of the program's capability over `manifests`.
tl::expected<fw::CapabilityTable, std::string> capability_table(
    const std::map<std::string, fw::PermissionManifest>& manifests);

}  // namespace orvo
