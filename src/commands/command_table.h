// The page's seventeen own commands, one row each: the name, how the call's named arguments
// are decoded, and the body. The dispatcher decodes the arguments, runs the body and sends
// its reply, the same way for every row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "framework/invoke.h"

namespace orvo {

// The named arguments of the page's commands. A row's decoder fills the members of its own
// command's arguments; the others keep their empty values.
struct CommandArgs {
  std::uint64_t lines = 0;  // "web_log"
  std::uint64_t gen = 0;    // "web_ready"
  std::string ev;           // "web_note"
  std::optional<std::string> detail;
  std::string email;  // "sa_key_status", "sa_key_delete", "sa_key_sign", "sa_key_create"
  std::string challenge;
  std::string reason;  // "verify_owner", "sa_key_sign", "sa_key_create"
};

// Decodes a command's named arguments in their order; the first that fails gives the error.
using DecodeArgs = tl::expected<CommandArgs, std::string> (*)(const fw::Invoke& call);

// A body that answers on the calling thread.
using SyncBody = fw::Reply (*)(const fw::Invoke& call, const CommandArgs& args);
// A body that runs as a task on the shared runtime. The call and the arguments stay alive,
// held by the dispatcher's task, until the body has ended.
using AsyncBody = asio::awaitable<fw::Reply> (*)(const fw::Invoke& call, const CommandArgs& args);

struct CommandRow {
  std::string_view name;  // matched byte for byte
  DecodeArgs decode;
  std::variant<SyncBody, AsyncBody> body;
};

// The program's own rows.
std::span<const CommandRow> command_table();

}  // namespace orvo
