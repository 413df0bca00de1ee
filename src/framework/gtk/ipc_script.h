// The framework's own script, run at document start in every page's main frame: it holds
// the per-launch invoke key and carries the page's calls and the native side's events.
#pragma once

#include <string>

namespace fw {
std::string ipc_init_script(const std::string& invoke_key);
}
