/*
 * Builds the constant table of the page's own commands. Each row pairs a name with a decoder and a
 * body, both plain function pointers. The decoder reads the call's named arguments into one
 * CommandArgs, and the body reads only the members that decoder filled. Decoders return the first
 * argument error as text; synchronous bodies return a reply, asynchronous ones an awaitable.
 * command_table hands the rows out as a span over static storage.
 */
#include "commands/command_table.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "commands/command_bodies.h"
#include "framework/args.h"

namespace orvo {

namespace {

using Decoded = tl::expected<CommandArgs, std::string>;

// Used by commands whose body reads nothing, or reads the raw call (headers, payload, web view)
// itself.
Decoded no_arguments(const fw::Invoke&) { return CommandArgs{}; }

// "lines": absent or null gives 30; above 300 counts as 300.
Decoded web_log_arguments(const fw::Invoke& call) {
  auto lines = fw::arg_optional_u64(call, "lines");
  if (!lines) return tl::unexpected(lines.error());
  CommandArgs args;
  // value_or applies the default before std::min clamps, so the default is capped by the maximum
  // as well.
  args.lines = std::min(lines->value_or(kWebLogDefaultLines), kWebLogMaxLines);
  return args;
}

Decoded web_note_arguments(const fw::Invoke& call) {
  auto ev = fw::arg_text(call, "ev");
  if (!ev) return tl::unexpected(ev.error());
  auto detail = fw::arg_optional_text(call, "detail");
  if (!detail) return tl::unexpected(detail.error());
  CommandArgs args;
  args.ev = std::move(*ev);
  args.detail = std::move(*detail);
  return args;
}

Decoded web_ready_arguments(const fw::Invoke& call) {
  auto gen = fw::arg_u64(call, "gen");
  if (!gen) return tl::unexpected(gen.error());
  CommandArgs args;
  args.gen = *gen;
  return args;
}

// Required texts, decoded in the order given into their members.
using TextArg = std::pair<std::string_view, std::string CommandArgs::*>;
Decoded texts(const fw::Invoke& call, std::initializer_list<TextArg> wanted) {
  CommandArgs args;
  // Stops at the first key whose decoding fails and reads no later keys; with {email, reason}, a
  // failing email is the error even if reason is fine too.
  for (const auto& [key, member] : wanted) {
    auto text = fw::arg_text(call, key);
    if (!text) return tl::unexpected(text.error());
    // args.*member writes through the member pointer into this call's CommandArgs.
    args.*member = std::move(*text);
  }
  return args;
}

Decoded email_argument(const fw::Invoke& call) { return texts(call, {{"email", &CommandArgs::email}}); }

Decoded reason_argument(const fw::Invoke& call) { return texts(call, {{"reason", &CommandArgs::reason}}); }

Decoded email_reason_arguments(const fw::Invoke& call) {
  return texts(call, {{"email", &CommandArgs::email}, {"reason", &CommandArgs::reason}});
}

Decoded email_challenge_reason_arguments(const fw::Invoke& call) {
  return texts(
      call, {{"email", &CommandArgs::email}, {"challenge", &CommandArgs::challenge}, {"reason", &CommandArgs::reason}});
}

using Call = const fw::Invoke&;
using Args = const CommandArgs&;

// Each captureless lambda converts to the SyncBody or AsyncBody pointer named around it. That
// choice selects the variant alternative, which tells the dispatcher whether to run the body
// inline or as a task.
constexpr CommandRow kRows[] = {
    {"web_log", web_log_arguments, SyncBody([](Call, Args a) { return web_log_body(a.lines); })},
    {"web_note", web_note_arguments, SyncBody([](Call, Args a) { return web_note_body(a.ev, a.detail); })},
    {"save_file", no_arguments, SyncBody([](Call c, Args) { return save_file_body(c); })},
    {"net_fetch", no_arguments, AsyncBody([](Call c, Args) { return net_fetch_body(c.headers, c.payload); })},
    {"web_ready", web_ready_arguments, SyncBody([](Call, Args a) { return web_ready_body(a.gen); })},
    {"web_apply", no_arguments, SyncBody([](Call, Args) { return web_apply_body(); })},
    {"print_page", no_arguments, SyncBody([](Call c, Args) { return print_page_body(c); })},
    {"web_status", no_arguments, SyncBody([](Call, Args) { return web_status_body(); })},
    {"sa_key_sign", email_challenge_reason_arguments,
     AsyncBody([](Call c, Args a) { return sa_key_sign_body(c.webview.app, a.email, a.challenge, a.reason); })},
    {"verify_owner", reason_argument, AsyncBody([](Call, Args a) { return verify_owner_body(a.reason); })},
    {"sa_key_status", email_argument, SyncBody([](Call, Args a) { return sa_key_status_body(a.email); })},
    {"sa_key_create", email_reason_arguments,
     AsyncBody([](Call c, Args a) { return sa_key_create_body(c.webview.app, a.email, a.reason); })},
    {"sa_key_delete", email_argument, SyncBody([](Call, Args a) { return sa_key_delete_body(a.email); })},
    {"can_verify_owner", no_arguments, SyncBody([](Call, Args) { return can_verify_owner_body(); })},
    {"web_update_check", no_arguments, AsyncBody([](Call, Args) { return web_update_check_body(); })},
    {"google_desktop_ready", no_arguments, SyncBody([](Call, Args) { return google_desktop_ready_body(); })},
    {"google_desktop_sign_in", no_arguments, AsyncBody([](Call, Args) { return google_desktop_sign_in_body(); })},
};

}  // namespace

// The span covers all seventeen rows; their order matters only for a duplicate name, where the
// dispatcher takes the earlier row.
std::span<const CommandRow> command_table() { return kRows; }

}  // namespace orvo
