// A thread with a stack of a chosen size, for work that needs more than the default.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <tl/expected.hpp>

namespace platform {

// Runs `job` on a new thread named `name` (at most 15 characters) whose stack holds
// `stack_bytes`, and waits until it has ended; or the system's reason why no such thread
// could be started.
tl::expected<void, std::string> run_with_stack(std::size_t stack_bytes, const char* name, std::function<void()> job);

}  // namespace platform
