// The framework's nine core command groups (app, event, image, menu, path, resources,
// tray, webview, window), each a plug-in under its group's name. Every builder starts with
// them; the capability table decides which of their commands the page may call.
#pragma once

#include <vector>

#include "framework/app.h"

namespace fw::core {

std::vector<Plugin> core_plugins();

}  // namespace fw::core
