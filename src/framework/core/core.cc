/*
 * Builds the nine core group plug-ins and passes them, in a fixed order, to a new builder. The
 * image, menu, resources and tray groups share one Resources object.
 */
#include "framework/core/core.h"

#include "framework/core/groups.h"

namespace fw::core {

std::vector<Plugin> core_plugins() {
  auto resources = std::make_shared<Resources>();
  return {app_group(),           event_group(),   image_group(resources),
          menu_group(resources), path_group(),    resources_group(resources),
          tray_group(resources), webview_group(), window_group()};
}

Builder builder() {
  Builder b;
  for (auto& group : core_plugins()) b.plugin(std::move(group));
  return b;
}

}  // namespace fw::core
