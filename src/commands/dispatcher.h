// dispatch_command: the handler of the page's seventeen own commands.
//
// Takes the call over. Returns false, without replying, when the name (matched by its exact
// bytes) is none of the seventeen; the framework then answers fw::command_not_found.
// Otherwise returns true and exactly one reply goes back: synchronous commands decode their
// arguments, run their body and reply on the calling thread before this returns;
// asynchronous ones become detached tasks on the shared runtime (created on first use) that
// own the call, decode its arguments, run the body and reply when it ends. The first
// argument that fails to decode is the reply, and the body does not run.
#pragma once

#include <span>

#include "framework/invoke.h"

namespace orvo {

struct CommandRow;

bool dispatch_command(fw::Invoke&& call);

// dispatch_command over the given rows instead of the program's own.
bool dispatch_command_to(std::span<const CommandRow> rows, fw::Invoke&& call);

}  // namespace orvo
