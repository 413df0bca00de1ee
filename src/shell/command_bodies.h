// The bodies of the page's seventeen own commands, as the dispatcher calls them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "framework/invoke.h"

namespace orvo {

// Synchronous; the dispatcher has decoded their arguments and sends the reply they return.
fw::Reply web_log_body(std::uint64_t lines);
fw::Reply web_note_body(const std::string& ev, const std::optional<std::string>& detail);
fw::Reply save_file_body(const fw::Invoke& call);
fw::Reply print_page_body(const fw::Invoke& call);
fw::Reply web_status_body();
fw::Reply sa_key_status_body(const std::string& email);
fw::Reply can_verify_owner_body();
fw::Reply google_desktop_ready_body();

// Synchronous; they decode their own arguments and reply through the call's resolver.
void web_ready_body(fw::Invoke&& call);
void web_apply_body(fw::Invoke&& call);
void sa_key_delete_body(fw::Invoke&& call);

// Asynchronous tasks on the shared runtime; each owns its call and replies once.
asio::awaitable<void> net_fetch_body(fw::Invoke call);
asio::awaitable<void> web_update_check_body(fw::Invoke call);
asio::awaitable<void> verify_owner_body(fw::Invoke call);
asio::awaitable<void> sa_key_sign_body(fw::Invoke call);
asio::awaitable<void> sa_key_create_body(fw::Invoke call);
asio::awaitable<void> google_desktop_sign_in_body(fw::Invoke call);

}  // namespace orvo
