// Assembly of the application context from the compiled-in configuration.
#pragma once

#include <memory>

#include "framework/context.h"
#include "shell/embedded_assets.h"

namespace orvo {

// The package identity handed to the framework.
fw::AppIdentity app_identity();

// Builds the context around the compiled-in asset set, with the permission manifests and
// the capability table. Fails only by throwing (the version text does not parse, the
// capability table cannot be resolved); the window icon is simply absent when it cannot be loaded.
fw::AppContext build_app_context(EmbeddedAssetTable assets);

// Parses "major.minor.patch[-pre][+build]"; throws std::invalid_argument otherwise.
fw::SemVer parse_semver(std::string_view text);

}  // namespace orvo
