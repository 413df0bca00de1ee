/*
 * Runs the trial watchdog on a detached thread and wires it to the main window's state, real
 * sleeps and page reloads.
 */
#include "commands/trial_watchdog_app.h"

#include <system_error>
#include <thread>

#include "commands/reload_page.h"
#include "identity/app_handle.h"
#include "webota/trial_watchdog.h"
#include "webota/web_ota.h"

namespace orvo {

namespace {
std::optional<WindowState> main_window_state() {
  const fw::AppHandle* app = APP_HANDLE.get();
  if (!app) return std::nullopt;
  auto window = app->get_window("main");
  if (!window) return std::nullopt;
  // The three flags are read one after another, each call carried to the main thread by Window.
  return WindowState{window->is_visible(), window->is_minimized(), window->is_focused()};
}
}  // namespace

void trial_watchdog(std::uint64_t launch_gen) {
  WatchdogSeams seams{main_window_state, [](std::chrono::seconds s) { std::this_thread::sleep_for(s); },
                      [] { reload_main_page(); }};
  run_trial_watchdog(web_ota(), launch_gen, seams);
}

bool start_trial_watchdog(std::uint64_t launch_gen) {
  try {
    std::thread(trial_watchdog, launch_gen).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace orvo
