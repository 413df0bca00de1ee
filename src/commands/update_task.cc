/*
 * Runs the web bundle update check for the whole process: from a background loop, at the page's
 * request, and with each staged bundle announced to every web view.
 */
#include "commands/update_task.h"

#include <chrono>
#include <exception>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/command_bodies.h"
#include "framework/runtime.h"
#include "identity/app_handle.h"
#include "webota/web_ota.h"

namespace orvo {

namespace {
// Both delays are in seconds: the first check waits 20, and each later one waits 1800 after the
// previous check ends.
constexpr std::uint64_t kFirstCheckAfter = 20;
constexpr std::uint64_t kCheckEvery = 1800;
}  // namespace

asio::awaitable<CheckResult> check_web_update() {
  CheckOptions options;
  options.on_staged = announce_staged;
  co_return co_await check_web_update(web_ota(), std::move(options));
}

void announce_staged(const std::string& result) {
  if (const fw::AppHandle* app = APP_HANDLE.get()) {
    try {
      app->emit("orvo-web-staged", nlohmann::json(result));
    } catch (const std::exception&) {
      // The page misses the news; the next "web_status" still shows the waiting trial.
    }
  }
}

asio::awaitable<void> blocking_sleep(std::uint64_t seconds) {
  try {
    // The sleep runs on the blocking pool, so the coroutine does not hold a runtime thread for
    // thirty minutes.
    co_await fw::spawn_blocking([seconds] { std::this_thread::sleep_for(std::chrono::seconds(seconds)); });
  } catch (const std::exception&) {
  }
}

asio::awaitable<void> web_update_loop() {
  co_await blocking_sleep(kFirstCheckAfter);
  for (;;) {
    (void)co_await check_web_update();  // the journal holds the outcome
    co_await blocking_sleep(kCheckEvery);
  }
}

asio::awaitable<fw::Reply> web_update_check_body() {
  CheckResult result = co_await check_web_update();
  // A successful result goes back as JSON text, a failure as its error.
  co_return result ? fw::Reply::ok(nlohmann::json(*result)) : fw::Reply::fail(result.error());
}

}  // namespace orvo
