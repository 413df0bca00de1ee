/*
 * Answers stderr_is_terminal with POSIX isatty on standard error's descriptor.
 */
#include "terminal.h"

#include <unistd.h>

namespace orvo::tools {

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace orvo::tools
