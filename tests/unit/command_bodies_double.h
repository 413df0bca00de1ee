// A recording stand-in for the seventeen command bodies, for the dispatcher's tests.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvo {
struct CommandBodies;
}

namespace orvo::test_support {

// The stand-ins, for orvo::dispatch_command_to.
const CommandBodies& double_bodies();

struct BodyCall {
  std::string body;
  std::optional<std::uint64_t> lines;
  std::string text;                    // ev or email
  std::optional<std::string> detail;
};

// Every body run so far, in order.
std::vector<BodyCall> body_calls();
void clear_body_calls();

// While held, the asynchronous "web_update_check" body waits before it replies.
void hold_update_check();
void release_update_check();

}  // namespace orvo::test_support
