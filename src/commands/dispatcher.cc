#include "commands/dispatcher.h"

#include <algorithm>
#include <string_view>

#include "commands/command_bodies.h"
#include "framework/args.h"
#include "framework/runtime.h"

namespace orvo {

namespace {

constexpr std::uint64_t kDefaultLogLines = 30;
constexpr std::uint64_t kMaxLogLines = 300;

// Starts an asynchronous body as a detached task; the task owns the call.
bool start(asio::awaitable<void> task) {
  fw::runtime().spawn(std::move(task));
  return true;
}

bool reply(const fw::Invoke& call, fw::Reply r) {
  call.resolver.respond(std::move(r));
  return true;
}

bool web_log(const CommandBodies& b, const fw::Invoke& call) {
  auto lines = decode_web_log_lines(call);
  if (!lines) return reply(call, fw::Reply::fail(lines.error()));
  return reply(call, b.web_log(*lines));
}

bool web_note(const CommandBodies& b, const fw::Invoke& call) {
  auto ev = fw::arg_text(call, "ev");
  if (!ev) return reply(call, fw::Reply::fail(ev.error()));
  auto detail = fw::arg_optional_text(call, "detail");
  if (!detail) return reply(call, fw::Reply::fail(detail.error()));
  return reply(call, b.web_note(*ev, *detail));
}

bool sa_key_status(const CommandBodies& b, const fw::Invoke& call) {
  auto email = fw::arg_text(call, "email");
  if (!email) return reply(call, fw::Reply::fail(email.error()));
  return reply(call, b.sa_key_status(*email));
}

}  // namespace

tl::expected<std::uint64_t, std::string> decode_web_log_lines(const fw::Invoke& call) {
  auto lines = fw::arg_optional_u64(call, "lines");
  if (!lines) return tl::unexpected(lines.error());
  return std::min(lines->value_or(kDefaultLogLines), kMaxLogLines);
}

const CommandBodies& command_bodies() {
  static constexpr CommandBodies kBodies{
      .web_log = web_log_body,
      .web_note = web_note_body,
      .save_file = save_file_body,
      .print_page = print_page_body,
      .web_status = web_status_body,
      .sa_key_status = sa_key_status_body,
      .can_verify_owner = can_verify_owner_body,
      .google_desktop_ready = google_desktop_ready_body,
      .web_ready = web_ready_body,
      .web_apply = web_apply_body,
      .sa_key_delete = sa_key_delete_body,
      .net_fetch = net_fetch_body,
      .web_update_check = web_update_check_body,
      .verify_owner = verify_owner_body,
      .sa_key_sign = sa_key_sign_body,
      .sa_key_create = sa_key_create_body,
      .google_desktop_sign_in = google_desktop_sign_in_body,
  };
  return kBodies;
}

bool dispatch_command(fw::Invoke&& call) { return dispatch_command_to(command_bodies(), std::move(call)); }

bool dispatch_command_to(const CommandBodies& b, fw::Invoke&& call) {
  const std::string_view name = call.command;
  switch (name.size()) {
    case 7:
      if (name == "web_log") return web_log(b, call);
      break;
    case 8:
      if (name == "web_note") return web_note(b, call);
      break;
    case 9:
      if (name == "save_file") return reply(call, b.save_file(call));
      if (name == "net_fetch") return start(b.net_fetch(std::move(call)));
      if (name == "web_ready") return b.web_ready(std::move(call)), true;
      if (name == "web_apply") return b.web_apply(std::move(call)), true;
      break;
    case 10:
      if (name == "print_page") return reply(call, b.print_page(call));
      if (name == "web_status") return reply(call, b.web_status());
      break;
    case 11:
      if (name == "sa_key_sign") return start(b.sa_key_sign(std::move(call)));
      break;
    case 12:
      if (name == "verify_owner") return start(b.verify_owner(std::move(call)));
      break;
    case 13:
      if (name == "sa_key_status") return sa_key_status(b, call);
      if (name == "sa_key_create") return start(b.sa_key_create(std::move(call)));
      if (name == "sa_key_delete") return b.sa_key_delete(std::move(call)), true;
      break;
    case 16:
      if (name == "can_verify_owner") return reply(call, b.can_verify_owner());
      if (name == "web_update_check") return start(b.web_update_check(std::move(call)));
      break;
    case 20:
      if (name == "google_desktop_ready") return reply(call, b.google_desktop_ready());
      break;
    case 22:
      if (name == "google_desktop_sign_in") return start(b.google_desktop_sign_in(std::move(call)));
      break;
    default: break;
  }
  return false;
}

}  // namespace orvo
