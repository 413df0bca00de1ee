// The watchdog of one trial launch: it counts the seconds in which the window "main" is in
// front of the user (visible, not minimised, focused; every second when the environment
// variable ORVO_TRIAL_ANY_WINDOW is exactly "1", read anew each second) and rolls the
// trial back after 90 of them. It ends without acting once the trial is confirmed or rolled
// back, or once `gen` has moved past the launch it guards (a later launch has its own
// watchdog). One plain detached thread per launch; nobody waits for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

struct WebOta;

// What the window "main" answers to the in-front queries.
struct WindowState {
  bool visible = false;
  bool minimized = false;
  bool focused = false;
};

// What the watchdog reaches outside itself; tests put a scripted window and clock here.
struct WatchdogSeams {
  std::function<std::optional<WindowState>()> main_window;  // none: no app or no window "main"
  std::function<void(std::chrono::seconds)> sleep;
  std::function<void()> reload_page;  // reloads the window "main" when there is one
};

// Whether the environment variable ORVO_TRIAL_ANY_WINDOW is exactly "1".
bool trial_any_window();

// Runs the watchdog for the trial launched at `launch_gen` of `ota` (null: delivery is
// absent, so it ends after its first second).
void run_trial_watchdog(const std::shared_ptr<WebOta>& ota, std::uint64_t launch_gen, const WatchdogSeams& seams);

}  // namespace orvo
