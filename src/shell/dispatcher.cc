#include "shell/dispatcher.h"

namespace orvo {

bool dispatch_command(fw::Invoke&&) { return false; }

}  // namespace orvo
