/*
 * Reloads the page by evaluating a script in the window "main", found through the process-wide
 * application handle.
 */
#include "commands/reload_page.h"

#include "identity/app_handle.h"

namespace orvo {

void reload_page(const fw::Window& window) { window.eval("window.location.reload()"); }

bool reload_main_page() {
  const fw::AppHandle* app = APP_HANDLE.get();
  if (!app) return false;
  auto window = app->get_window("main");
  if (!window) return false;
  reload_page(*window);
  return true;
}

}  // namespace orvo
