// The bodies of the page's seventeen own commands, as the dispatcher calls them. The
// modules declare the bodies of their commands beside the code those call; the bodies that
// need the running application are declared here and defined in this module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "framework/invoke.h"
#include "native/google_sign_in.h"
#include "native/net_fetch.h"
#include "native/owner_consent.h"
#include "native/sa_key.h"
#include "shell/save_file.h"
#include "webota/journal_commands.h"

namespace orvo {

// Synchronous; the dispatcher sends the reply they return.
fw::Reply print_page_body(const fw::Invoke& call);
fw::Reply web_status_body();

// Synchronous; they decode their own arguments and reply through the call's resolver.
void web_ready_body(fw::Invoke&& call);
void web_apply_body(fw::Invoke&& call);

// An asynchronous task on the shared runtime; it owns its call and replies once.
asio::awaitable<void> web_update_check_body(fw::Invoke call);

// The seventeen bodies as the dispatcher reaches them; tests put recording stand-ins here.
struct CommandBodies {
  // Synchronous; the dispatcher has decoded their arguments and sends the reply they return.
  fw::Reply (*web_log)(std::uint64_t lines);
  fw::Reply (*web_note)(const std::string& ev, const std::optional<std::string>& detail);
  fw::Reply (*save_file)(const fw::Invoke& call);
  fw::Reply (*print_page)(const fw::Invoke& call);
  fw::Reply (*web_status)();
  fw::Reply (*sa_key_status)(const std::string& email);
  fw::Reply (*can_verify_owner)();
  fw::Reply (*google_desktop_ready)();
  // Synchronous; they decode their own arguments and reply through the call's resolver.
  void (*web_ready)(fw::Invoke&& call);
  void (*web_apply)(fw::Invoke&& call);
  void (*sa_key_delete)(fw::Invoke&& call);
  // Asynchronous tasks on the shared runtime; each owns its call and replies once.
  asio::awaitable<void> (*net_fetch)(fw::Invoke call);
  asio::awaitable<void> (*web_update_check)(fw::Invoke call);
  asio::awaitable<void> (*verify_owner)(fw::Invoke call);
  asio::awaitable<void> (*sa_key_sign)(fw::Invoke call);
  asio::awaitable<void> (*sa_key_create)(fw::Invoke call);
  asio::awaitable<void> (*google_desktop_sign_in)(fw::Invoke call);
};

// The program's own bodies, declared above and in the modules.
const CommandBodies& command_bodies();

}  // namespace orvo
