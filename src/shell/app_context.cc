#include "shell/app_context.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "build_settings.h"
#include "framework/semver.h"
#include "shell/app_config.h"
#include "shell/capabilities.h"
#include "shell/permission_manifests.h"
#include "shell/window_icon.h"

namespace orvo {

fw::SemVer parse_semver(std::string_view text) {
  auto v = fw::parse_semver(text);
  if (!v) throw std::invalid_argument("not a semantic version: " + std::string(text));
  return *v;
}

fw::AppIdentity app_identity() {
  return {"ORVO", parse_semver(SHELL_VERSION), "", build::kDescription, "orvo-desktop"};
}

fw::AppContext build_app_context(EmbeddedAssetTable assets) {
  if constexpr (build::kTestBuild) {
    // Lets the tests see how start-up ends when the context cannot be built.
    if (const char* fail = std::getenv("ORVO_TEST_FAIL_CONTEXT"); fail && std::string(fail) == "1")
      throw std::runtime_error("context creation failed on request of the test build");
  }
  fw::AppContext context;
  context.configuration = make_app_config();
  context.assets = std::make_unique<EmbeddedAssetTable>(std::move(assets));
  context.window_icon = load_window_icon();
  context.identity = app_identity();
  context.manifests = permission_manifests();
  // Both reach the framework's access check inside the context.
  auto capabilities = capability_table(context.manifests);
  if (!capabilities) throw std::runtime_error("the capability table cannot be built: " + capabilities.error());
  context.capabilities = std::move(*capabilities);
  return context;
}

}  // namespace orvo
