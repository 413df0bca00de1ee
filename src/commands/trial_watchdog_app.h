// The trial watchdog (webota/trial_watchdog.h) as the program runs it: over WEB_OTA, the
// window "main" of APP_HANDLE and real one-second sleeps.
#pragma once

#include <cstdint>

namespace orvo {

// The body of the thread that "web_apply" and the setup hook start for the trial launched
// at `launch_gen`.
void trial_watchdog(std::uint64_t launch_gen);

// Starts trial_watchdog(launch_gen) on a plain detached thread. False when no thread can
// be started: the trial then runs unguarded in this process and, never confirmed, is
// judged at the next start.
bool start_trial_watchdog(std::uint64_t launch_gen);

}  // namespace orvo
