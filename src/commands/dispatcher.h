// dispatch_command: the handler of the page's seventeen own commands.
//
// Takes the call over. Returns false, without replying, when the name (matched by its exact
// bytes) is none of the seventeen; the framework then answers fw::command_not_found.
// Otherwise returns true and exactly one reply goes back: synchronous commands reply on the
// calling thread before this returns; asynchronous ones become detached tasks on the shared
// runtime (created on first use) that own the call and reply when they end. Arguments the
// dispatcher decodes are decoded before the body runs; the first that fails is the reply.
#pragma once

#include <cstdint>

#include <tl/expected.hpp>

#include "framework/invoke.h"

namespace orvo {

bool dispatch_command(fw::Invoke&& call);

struct CommandBodies;

// dispatch_command over the given bodies instead of the program's own.
bool dispatch_command_to(const CommandBodies& bodies, fw::Invoke&& call);

// "web_log"'s "lines": absent or null gives 30; above 300 counts as 300.
tl::expected<std::uint64_t, std::string> decode_web_log_lines(const fw::Invoke& call);

}  // namespace orvo
