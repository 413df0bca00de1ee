#include "shell/app_context.h"

#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "build_settings.h"
#include "shell/app_config.h"
#include "shell/capabilities.h"
#include "shell/permission_manifests.h"
#include "shell/window_icon.h"

namespace orvo {

fw::SemVer parse_semver(std::string_view text) {
  fw::SemVer v;
  std::string_view rest = text;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build_metadata = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    std::string_view number = i < 2 ? rest.substr(0, dot) : rest;
    if ((i < 2 && dot == std::string_view::npos) || number.empty() || (number.size() > 1 && number[0] == '0'))
      throw std::invalid_argument("not a semantic version: " + std::string(text));
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), *parts[i]);
    if (ec != std::errc() || end != number.data() + number.size())
      throw std::invalid_argument("not a semantic version: " + std::string(text));
    if (i < 2) rest = rest.substr(dot + 1);
  }
  if ((text.find('-') != std::string_view::npos && v.pre_release.empty()) ||
      (text.find('+') != std::string_view::npos && v.build_metadata.empty()))
    throw std::invalid_argument("not a semantic version: " + std::string(text));
  return v;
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
