// The handler of the page's own commands.
#pragma once

#include "framework/invoke.h"

namespace orvo {

// Accepts one of the seventeen own commands (true: replied or a task will reply) or
// declines the call (false).
bool dispatch_command(fw::Invoke&& call);

}  // namespace orvo
