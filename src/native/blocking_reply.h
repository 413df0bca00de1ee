// Runs a command's blocking work on the runtime's blocking pool and waits for it without
// holding a worker. Work that ends without an answer (it threw) is answered with the
// failure "blocking task failed", followed by ": " and the exception's text when it has one.
// `work` should capture only references (to the awaiting task's locals, which outlive the
// wait): g++ 12 may destroy a coroutine argument twice, harmless only for such closures.
#pragma once

#include <exception>
#include <string>

#include <asio/awaitable.hpp>

#include "framework/invoke.h"
#include "framework/runtime.h"

namespace orvo {

template <typename Fn>
asio::awaitable<fw::Reply> blocking_reply(Fn work) {
  std::string failure;
  try {
    co_return co_await fw::spawn_blocking([&work] { return work(); });
  } catch (const std::exception& e) {
    failure = std::string("blocking task failed: ") + e.what();
  } catch (...) {
    failure = "blocking task failed";
  }
  co_return fw::Reply::fail(std::move(failure));
}

}  // namespace orvo
