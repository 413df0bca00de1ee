/*
 * Turns a reason into the consent prompt's text and asks the platform prompt, bound to the main
 * window when its handle is known; the async command runs that blocking call on the blocking pool
 * and answers its boolean.
 */
#include "native/owner_consent.h"

#include <optional>

#include "identity/app_handle.h"
#include "native/blocking_reply.h"
#include "platform/consent.h"

namespace orvo {

std::string owner_consent_message(const std::string& reason) { return "ORVO wants to " + reason; }

bool request_owner_consent(const std::string& reason) {
  const std::string message = owner_consent_message(reason);
  // A handle of 0 means the window is not yet known, so the prompt is shown unbound.
  const std::uint64_t window = MAIN_WINDOW_HWND.load();
  const auto bound = window != 0 ? std::optional<std::uint64_t>(window) : std::nullopt;
  return platform::request_consent(message, bound) == platform::ConsentAnswer::verified;
}

fw::Reply can_verify_owner_body() { return fw::Reply::ok(platform::consent_available()); }

asio::awaitable<fw::Reply> verify_owner_body(const std::string& reason) {
  // The lambda captures reason by reference, which is why the caller's string must outlive the
  // task.
  co_return co_await blocking_reply([&] { return fw::Reply::ok(request_owner_consent(reason)); });
}

}  // namespace orvo
