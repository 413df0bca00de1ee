// Owner verification: asks the desktop's consent prompt whether the device's owner is
// present. "can_verify_owner" and "verify_owner" answer JSON booleans and never fail for
// reasons of the system; every failure of the platform reads as false.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "framework/invoke.h"

namespace orvo {

// The prompt's text: "ORVO wants to " followed by the reason, unchanged.
std::string owner_consent_message(const std::string& reason);

// Shows the consent prompt and blocks the calling thread until the user has answered;
// true only when the owner verified. The prompt is bound to the window "main" once
// MAIN_WINDOW_HWND holds its handle, unbound while it is 0. Callers run it on the blocking pool.
bool request_owner_consent(const std::string& reason);

// "can_verify_owner": whether this desktop has a consent prompt.
fw::Reply can_verify_owner_body();
// "verify_owner": the prompt with the reason, on the blocking pool. The reason must
// outlive the task.
asio::awaitable<fw::Reply> verify_owner_body(const std::string& reason);

}  // namespace orvo
