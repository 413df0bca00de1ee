// The framework's plug-ins as the application registers them.
#pragma once

#include <cstdint>
#include <string>

#include "framework/app.h"
#include "framework/plugins/update_reply.h"

namespace fw::plugins {

// HTTP requests from the page; the URLs it may reach come from the capability table. A
// call with a raw body has its arguments in the request header `names.fetch_header`.
Plugin http(const PageNames& names);
// Opening links and files, and its page script for links that target a new window, which
// calls through the page's IPC client `names.ipc_object`.
Plugin opener(const PageNames& names);

// Which window properties the window-state plug-in remembers.
enum StateFlags : std::uint32_t {
  kSize = 1 << 0,
  kPosition = 1 << 1,
  kMaximized = 1 << 2,
  kVisible = 1 << 3,
  kDecorations = 1 << 4,
  kFullscreen = 1 << 5,
  kAllStateFlags = 0x3F,
};
struct WindowStateSettings {
  std::string filename = ".window-state.json";
  std::uint32_t flags = kAllStateFlags;
};
// The window's geometry, saved and restored.
Plugin window_state(WindowStateSettings settings);
// Program updates (framework/plugins/updater.h).
Plugin updater(const updater::Settings& settings);
// Restarting the program.
Plugin process();

}  // namespace fw::plugins
