// The framework's nine core command groups (app, event, image, menu, path, resources,
// tray, webview, window), each a plug-in under its group's name. An application's builder
// starts with them (builder()); the capability table decides which of their commands the
// page may call.
#pragma once

#include <vector>

#include "framework/app.h"

namespace fw::core {

std::vector<Plugin> core_plugins();

// A new builder whose first plug-ins are the core groups.
Builder builder();

}  // namespace fw::core
