#include "commands/dispatcher.h"

#include <utility>

#include "commands/command_table.h"
#include "framework/runtime.h"

namespace orvo {

namespace {

// The task of an asynchronous command; it owns the call, and with it the arguments the
// body reads, until the body has ended.
asio::awaitable<void> run_task(DecodeArgs decode, AsyncBody body, fw::Invoke call) {
  auto args = decode(call);
  if (!args) {
    call.resolver.reject(args.error());
    co_return;
  }
  fw::Reply reply = co_await body(call, *args);
  call.resolver.respond(std::move(reply));
}

void run(const CommandRow& row, fw::Invoke& call) {
  if (const AsyncBody* body = std::get_if<AsyncBody>(&row.body)) {
    fw::runtime().spawn(run_task(row.decode, *body, std::move(call)));
    return;
  }
  auto args = row.decode(call);
  call.resolver.respond(args ? std::get<SyncBody>(row.body)(call, *args) : fw::Reply::fail(args.error()));
}

}  // namespace

bool dispatch_command(fw::Invoke&& call) { return dispatch_command_to(command_table(), std::move(call)); }

bool dispatch_command_to(std::span<const CommandRow> rows, fw::Invoke&& call) {
  // Names match byte for byte, their lengths first: a name with other case or extra
  // characters is no command.
  for (const CommandRow& row : rows) {
    if (row.name == call.command) {
      run(row, call);
      return true;
    }
  }
  return false;
}

}  // namespace orvo
