// Commands that only the test build answers, so that the end-to-end tests can see each
// reply form of the page IPC and whether a refused call reached any handler.
#pragma once

#include "framework/invoke.h"

namespace orvo {

// Wraps the command handler: "__test_echo" answers its payload and headers as JSON,
// "__test_bytes" its raw payload as bytes, "__test_emit" sends {event, payload} to every
// page, "__test_fail" fails with "requested failure",
// "__test_calls" the number of "__test_" calls that reached the handler; anything else goes on.
fw::InvokeHandler with_test_commands(fw::InvokeHandler next);

}  // namespace orvo
