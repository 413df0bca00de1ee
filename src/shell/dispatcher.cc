/*
 * Routes the page's own commands by name to their bodies. Names are switched on length first, and
 * then compared exactly. Commands whose arguments are decoded here are answered with reply. Bodies
 * that decode their own arguments take the call by move. Asynchronous bodies go to start, which
 * hands the task to the shared runtime. A name that matches nothing returns false and gets no
 * reply.
 */
#include "shell/dispatcher.h"

#include <algorithm>
#include <string_view>

#include "framework/args.h"
#include "framework/runtime.h"
#include "shell/command_bodies.h"

namespace orvo {

namespace {

constexpr std::uint64_t kDefaultLogLines = 30;
constexpr std::uint64_t kMaxLogLines = 300;

// Starts an asynchronous body as a detached task; the task owns the call.
bool start(asio::awaitable<void> task) {
  // The task now owns the call and replies itself, so acceptance is reported at once.
  fw::runtime().spawn(std::move(task));
  return true;
}

// Always true, because the reply has been sent.
bool reply(const fw::Invoke& call, fw::Reply r) {
  call.resolver.respond(std::move(r));
  return true;
}

bool web_log(const fw::Invoke& call) {
  auto lines = decode_web_log_lines(call);
  // A decoding failure becomes the reply, and the body is never run.
  if (!lines) return reply(call, fw::Reply::fail(lines.error()));
  return reply(call, web_log_body(*lines));
}

bool web_note(const fw::Invoke& call) {
  auto ev = fw::arg_text(call, "ev");
  if (!ev) return reply(call, fw::Reply::fail(ev.error()));
  // A missing detail gives an empty optional to the body; only a malformed one fails.
  auto detail = fw::arg_optional_text(call, "detail");
  if (!detail) return reply(call, fw::Reply::fail(detail.error()));
  return reply(call, web_note_body(*ev, *detail));
}

bool sa_key_status(const fw::Invoke& call) {
  auto email = fw::arg_text(call, "email");
  if (!email) return reply(call, fw::Reply::fail(email.error()));
  return reply(call, sa_key_status_body(*email));
}

}  // namespace

tl::expected<std::uint64_t, std::string> decode_web_log_lines(const fw::Invoke& call) {
  auto lines = fw::arg_optional_u64(call, "lines");
  if (!lines) return tl::unexpected(lines.error());
  // Example: no "lines" gives 30; 1000 is capped at 300; 0 stays 0.
  return std::min(lines->value_or(kDefaultLogLines), kMaxLogLines);
}

bool dispatch_command(fw::Invoke&& call) {
  const std::string_view name = call.command;
  // Only names of the same length are compared; "web_ready" (9 characters) is checked against four
  // names.
  switch (name.size()) {
    case 7:
      if (name == "web_log") return web_log(call);
      break;
    case 8:
      if (name == "web_note") return web_note(call);
      break;
    case 9:
      // Bodies that return a reply read the call by reference. The call is moved only into bodies
      // that reply themselves, and it is not touched after the move.
      if (name == "save_file") return reply(call, save_file_body(call));
      if (name == "net_fetch") return start(net_fetch_body(std::move(call)));
      // The comma operator reports acceptance after the body has replied through the resolver.
      if (name == "web_ready") return web_ready_body(std::move(call)), true;
      if (name == "web_apply") return web_apply_body(std::move(call)), true;
      break;
    case 10:
      if (name == "print_page") return reply(call, print_page_body(call));
      if (name == "web_status") return reply(call, web_status_body());
      break;
    case 11:
      if (name == "sa_key_sign") return start(sa_key_sign_body(std::move(call)));
      break;
    case 12:
      if (name == "verify_owner") return start(verify_owner_body(std::move(call)));
      break;
    case 13:
      if (name == "sa_key_status") return sa_key_status(call);
      if (name == "sa_key_create") return start(sa_key_create_body(std::move(call)));
      if (name == "sa_key_delete") return sa_key_delete_body(std::move(call)), true;
      break;
    case 16:
      if (name == "can_verify_owner") return reply(call, can_verify_owner_body());
      if (name == "web_update_check") return start(web_update_check_body(std::move(call)));
      break;
    case 20:
      if (name == "google_desktop_ready") return reply(call, google_desktop_ready_body());
      break;
    case 22:
      if (name == "google_desktop_sign_in") return start(google_desktop_sign_in_body(std::move(call)));
      break;
    default: break;
  }
  // An unknown name, including one whose length matches no case, is declined without a reply.
  return false;
}

}  // namespace orvo
