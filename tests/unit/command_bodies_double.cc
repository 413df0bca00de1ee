#include "command_bodies_double.h"

#include <condition_variable>

#include "commands/command_table.h"
#include "framework/runtime.h"

namespace orvo::test_support {

namespace {
std::mutex mu;
std::condition_variable cv;
std::vector<BodyCall> calls;
bool held = false;

// Records the body's run with the arguments the dispatcher decoded for it.
void record(const fw::Invoke& call, const CommandArgs& args) {
  BodyCall c;
  c.body = call.command;
  if (call.command == "web_log") c.lines = args.lines;
  if (call.command == "web_ready") c.lines = args.gen;
  c.text = call.command == "web_note" ? args.ev : args.email;
  c.detail = args.detail;
  std::lock_guard lock(mu);
  calls.push_back(std::move(c));
}

// Every synchronous body: succeeds with its command's name.
fw::Reply sync_stand_in(const fw::Invoke& call, const CommandArgs& args) {
  record(call, args);
  return fw::Reply::ok(call.command);
}

// Every asynchronous body: "web_update_check" waits while held and answers "up to date",
// "net_fetch" answers three bytes, the others their command's name.
asio::awaitable<fw::Reply> async_stand_in(const fw::Invoke& call, const CommandArgs& args) {
  if (call.command == "web_update_check") {
    co_await fw::spawn_blocking([] {
      std::unique_lock lock(mu);
      cv.wait(lock, [] { return !held; });
      return 0;
    });
  }
  record(call, args);
  if (call.command == "net_fetch") {
    fw::Bytes bytes = {1, 2, 3};
    co_return fw::Reply::raw(std::move(bytes));
  }
  if (call.command == "web_update_check") co_return fw::Reply::ok("up to date");
  co_return fw::Reply::ok(call.command);
}
}  // namespace

std::span<const CommandRow> double_table() {
  static const std::vector<CommandRow> rows = [] {
    std::vector<CommandRow> rows(command_table().begin(), command_table().end());
    for (CommandRow& row : rows) {
      if (std::holds_alternative<SyncBody>(row.body))
        row.body = sync_stand_in;
      else
        row.body = async_stand_in;
    }
    return rows;
  }();
  return rows;
}

std::vector<BodyCall> body_calls() {
  std::lock_guard lock(mu);
  return calls;
}
void clear_body_calls() {
  std::lock_guard lock(mu);
  calls.clear();
}
void hold_update_check() {
  std::lock_guard lock(mu);
  held = true;
}
void release_update_check() {
  {
    std::lock_guard lock(mu);
    held = false;
  }
  cv.notify_all();
}

}  // namespace orvo::test_support
