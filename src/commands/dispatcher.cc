#include "commands/dispatcher.h"

#include <algorithm>
#include <string_view>

#include "commands/command_bodies.h"
#include "framework/args.h"
#include "framework/runtime.h"
#include "webota/journal_commands.h"

namespace orvo {

namespace {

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
  return std::min(lines->value_or(kWebLogDefaultLines), kWebLogMaxLines);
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

namespace {

// One row for each command: its exact name and how the call reaches its body. A body that
// takes the call by value is given it (asynchronous bodies own it from then on); the others
// answer through the call's resolver.
struct Route {
  std::string_view name;
  bool (*run)(const CommandBodies&, fw::Invoke&);
};

constexpr Route kRoutes[] = {
    {"web_log", [](const CommandBodies& b, fw::Invoke& c) { return web_log(b, c); }},
    {"web_note", [](const CommandBodies& b, fw::Invoke& c) { return web_note(b, c); }},
    {"save_file", [](const CommandBodies& b, fw::Invoke& c) { return reply(c, b.save_file(c)); }},
    {"net_fetch", [](const CommandBodies& b, fw::Invoke& c) { return start(b.net_fetch(std::move(c))); }},
    {"web_ready", [](const CommandBodies& b, fw::Invoke& c) { return b.web_ready(std::move(c)), true; }},
    {"web_apply", [](const CommandBodies& b, fw::Invoke& c) { return b.web_apply(std::move(c)), true; }},
    {"print_page", [](const CommandBodies& b, fw::Invoke& c) { return reply(c, b.print_page(c)); }},
    {"web_status", [](const CommandBodies& b, fw::Invoke& c) { return reply(c, b.web_status()); }},
    {"sa_key_sign", [](const CommandBodies& b, fw::Invoke& c) { return start(b.sa_key_sign(std::move(c))); }},
    {"verify_owner", [](const CommandBodies& b, fw::Invoke& c) { return start(b.verify_owner(std::move(c))); }},
    {"sa_key_status", [](const CommandBodies& b, fw::Invoke& c) { return sa_key_status(b, c); }},
    {"sa_key_create", [](const CommandBodies& b, fw::Invoke& c) { return start(b.sa_key_create(std::move(c))); }},
    {"sa_key_delete", [](const CommandBodies& b, fw::Invoke& c) { return b.sa_key_delete(std::move(c)), true; }},
    {"can_verify_owner", [](const CommandBodies& b, fw::Invoke& c) { return reply(c, b.can_verify_owner()); }},
    {"web_update_check", [](const CommandBodies& b, fw::Invoke& c) { return start(b.web_update_check(std::move(c))); }},
    {"google_desktop_ready", [](const CommandBodies& b, fw::Invoke& c) { return reply(c, b.google_desktop_ready()); }},
    {"google_desktop_sign_in",
     [](const CommandBodies& b, fw::Invoke& c) { return start(b.google_desktop_sign_in(std::move(c))); }},
};

}  // namespace

bool dispatch_command_to(const CommandBodies& b, fw::Invoke&& call) {
  // Names match byte for byte: a name with other case or extra characters is no command.
  for (const Route& route : kRoutes) {
    if (route.name == call.command) return route.run(b, call);
  }
  return false;
}

}  // namespace orvo
