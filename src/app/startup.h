// Start-up: the process entry's one call, and the setup hook the framework calls once the
// window "main" exists.
#pragma once

#include <tl/expected.hpp>

#include "framework/app.h"

namespace orvo {

// Configures the framework, builds the context, starts web bundle delivery, builds the
// application and hands the main thread to the event loop. Never returns; a start-up
// failure ends the process with exit code 101.
[[noreturn]] void run();

// Publishes the application handle and the main window's native handle and starts the
// background work. Always succeeds.
tl::expected<void, std::string> setup_app(fw::App& app);

// The builder as start-up configures it.
fw::Builder make_builder();

}  // namespace orvo
