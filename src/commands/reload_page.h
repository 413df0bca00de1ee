// Makes the page load itself again (and so from the bundle now served).
#pragma once

#include "framework/app.h"

namespace orvo {

// Evaluates "window.location.reload()" in the window's web view.
void reload_page(const fw::Window& window);

// Reloads the window "main" through APP_HANDLE; false while there is no application
// handle or no such window.
bool reload_main_page();

}  // namespace orvo
