// The program's command rows with recording stand-ins for their bodies, for the
// dispatcher's tests: the names and the argument decoding are the program's own.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvo {
struct CommandRow;
}

namespace orvo::test_support {

// The rows, for orvo::dispatch_command_to.
std::span<const CommandRow> double_table();

struct BodyCall {
  std::string body;
  std::optional<std::uint64_t> lines;  // lines or gen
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
