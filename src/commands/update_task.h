// The process-wide side of the update check: the check on the `WebOta` in `WEB_OTA` with
// the bundle base from the environment, the build's signing key and the "orvo-web-staged"
// event sent through APP_HANDLE; the background loop; and the command body
// web_update_check_body (declared with the other bodies in commands/command_bodies.h).
#pragma once

#include <cstdint>
#include <string>

#include <asio/awaitable.hpp>

#include "webota/update_check.h"

namespace orvo {

// check_web_update on WEB_OTA with the process-wide settings.
asio::awaitable<CheckResult> check_web_update();

// Sends "orvo-web-staged" with the text to every web view; nothing while APP_HANDLE is unset.
void announce_staged(const std::string& result);

// Sleeps whole seconds on the runtime's blocking pool; a failed wait is ignored.
asio::awaitable<void> blocking_sleep(std::uint64_t seconds);

// 20 s, then a check, then 1800 s after each check ends; never returns.
asio::awaitable<void> web_update_loop();

}  // namespace orvo
