// The bodies of the page's seventeen own commands, as the command table reaches them. The
// modules declare the bodies of their commands beside the code those call; the bodies that
// need the running application are declared here and defined in this module.
#pragma once

#include <cstdint>

#include <asio/awaitable.hpp>

#include "framework/invoke.h"
#include "native/google_sign_in.h"
#include "native/net_fetch.h"
#include "native/owner_consent.h"
#include "native/sa_key.h"
#include "shell/save_file.h"
#include "webota/journal_commands.h"

namespace orvo {

// "print_page": prints the calling web view's window.
fw::Reply print_page_body(const fw::Invoke& call);

// The trial: "web_status" describes it, "web_ready" confirms the page's generation,
// "web_apply" launches the waiting bundle on trial.
fw::Reply web_status_body();
fw::Reply web_ready_body(std::uint64_t gen);
fw::Reply web_apply_body();

// "web_update_check": one check for a new web bundle; its text, or its error.
asio::awaitable<fw::Reply> web_update_check_body();

}  // namespace orvo
