// The shell's version, alone in its file: the test build also links the program at a higher
// version (ORVO_SHELL_VERSION), which its update tests serve as an update.
#include "shell/app_config.h"

#ifndef ORVO_SHELL_VERSION
#define ORVO_SHELL_VERSION "1.2.1"
#endif

namespace orvo {
const char* const SHELL_VERSION = ORVO_SHELL_VERSION;
}
