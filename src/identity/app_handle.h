// Process-wide cells that start-up fills in: the application handle and the native handle
// of the window "main".
#pragma once

#include <atomic>
#include <cstdint>

#include "base/once_cell.h"
#include "framework/app.h"

namespace orvo {

// The running application's handle; set by the setup hook.
inline OnceCell<fw::AppHandle> APP_HANDLE;

// The native handle of the window "main"; 0 until the setup hook stores it.
inline std::atomic<std::uint64_t> MAIN_WINDOW_HWND{0};

}  // namespace orvo
