/*
 * Assembles the framework's application context. app_identity parses the build's version string as
 * a semantic version. build_app_context combines that identity with the configuration, the
 * embedded assets, the window icon, the permission manifests and a capability table built from
 * those manifests. If the version does not parse or the table cannot be built, the caller gets an
 * error message instead of a context.
 */
#include "shell/app_context.h"

#include <cstdlib>
#include <string>

#include "build_settings.h"
#include "framework/plugins/semver.h"
#include "shell/app_config.h"
#include "shell/capabilities.h"
#include "shell/permission_manifests.h"
#include "shell/window_icon.h"

namespace orvo {

tl::expected<fw::AppIdentity, std::string> app_identity() {
  auto version = fw::parse_semver(SHELL_VERSION);
  if (!version) return tl::unexpected("not a semantic version: " + std::string(SHELL_VERSION));
  return fw::AppIdentity{"ORVO", std::move(*version), "", build::kDescription, "orvo-desktop"};
}

tl::expected<fw::AppContext, std::string> build_app_context(EmbeddedAssetTable assets) {
  // if constexpr removes this check entirely from builds that are not test builds.
  if constexpr (build::kTestBuild) {
    // Lets the tests see how start-up ends when the context cannot be built.
    if (const char* fail = std::getenv("ORVO_TEST_FAIL_CONTEXT"); fail && std::string(fail) == "1")
      return tl::unexpected(std::string("context creation failed on request of the test build"));
  }
  auto identity = app_identity();
  if (!identity) return tl::unexpected(std::move(identity.error()));
  fw::AppContext context;
  context.configuration = make_app_config();
  context.assets = std::make_unique<EmbeddedAssetTable>(std::move(assets));
  context.window_icon = load_window_icon();
  context.identity = std::move(*identity);
  context.manifests = permission_manifests();
  // Both reach the framework's access check inside the context.
  auto capabilities = capability_table(context.manifests);
  if (!capabilities) return tl::unexpected("the capability table cannot be built: " + capabilities.error());
  context.capabilities = std::move(*capabilities);
  return context;
}

}  // namespace orvo
