// The framework's own script, run at document start in every page's main frame: it holds
// the per-launch invoke key and carries the page's calls and the native side's events.
#pragma once

#include <string>

#include "framework/context.h"

namespace fw {
// The script for the launch's `invoke_key`, under the application's page names.
std::string ipc_init_script(const std::string& invoke_key, const PageNames& names);
}// namespace fw
