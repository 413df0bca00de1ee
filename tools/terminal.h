// Whether a tool writes to a person or to a file.
#pragma once

namespace orvo::tools {

// Whether the standard error stream is a terminal.
bool stderr_is_terminal();

}  // namespace orvo::tools
