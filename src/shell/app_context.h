// Assembly of the application context from the compiled-in configuration.
#pragma once

#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "framework/context.h"
#include "shell/embedded_assets.h"

namespace orvo {

// The package identity handed to the framework; fails with "not a semantic version: …"
// when SHELL_VERSION does not parse.
tl::expected<fw::AppIdentity, std::string> app_identity();

// Builds the context around the compiled-in asset set, with the permission manifests and
// the capability table. Fails when the version text does not parse or the capability
// table cannot be resolved; the window icon is simply absent when it cannot be loaded.
tl::expected<fw::AppContext, std::string> build_app_context(EmbeddedAssetTable assets);

}  // namespace orvo
