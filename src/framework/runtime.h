// The shared asynchronous runtime: a pool of worker threads for tasks and a separate pool
// for blocking work. Created on first use; lives until the process ends.
#pragma once

#include <exception>
#include <optional>
#include <functional>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/bind_executor.hpp>
#include <asio/this_coro.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace fw {

class Runtime {
 public:
  asio::thread_pool& workers() { return workers_; }
  asio::thread_pool& blocking() { return blocking_; }

  // Starts a detached task on the workers; nobody waits for it.
  template <typename Awaitable>
  void spawn(Awaitable task) {
    asio::co_spawn(workers_.get_executor(), std::move(task), asio::detached);
  }

 private:
  friend Runtime& runtime();
  Runtime();
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

// The shared runtime, created on first use (safe against concurrent first use).
Runtime& runtime();

// Whether the shared runtime has been created yet.
bool runtime_exists();

// Runs `fn` on the blocking pool and resumes the awaiting task on its own executor with
// the result; an exception thrown by `fn` is rethrown in the task. Not itself a coroutine:
// g++ 12 destroys a coroutine's by-value parameters twice when they own heap memory. For
// the same compiler, pass a callable that owns heap memory as a named value
// (`co_await spawn_blocking(std::move(work))`), never as a temporary lambda.
template <typename Fn>
auto spawn_blocking(Fn fn) {
  using R = std::invoke_result_t<Fn>;
  if constexpr (std::is_void_v<R>) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
        [](auto handler, Fn work) {
          asio::post(runtime().blocking(), [handler = std::move(handler), work = std::move(work)]() mutable {
            std::exception_ptr error;
            try {
              work();
            } catch (...) {
              error = std::current_exception();
            }
            auto ex = asio::get_associated_executor(handler);
            asio::post(ex, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
          });
        },
        asio::use_awaitable, std::move(fn));
  } else {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, R)>(
        [](auto handler, Fn work) {
          asio::post(runtime().blocking(), [handler = std::move(handler), work = std::move(work)]() mutable {
            std::exception_ptr error;
            std::optional<R> result;
            try {
              result.emplace(work());
            } catch (...) {
              error = std::current_exception();
            }
            auto ex = asio::get_associated_executor(handler);
            asio::post(ex, [handler = std::move(handler), error, result = std::move(result)]() mutable {
              std::move(handler)(error, result ? std::move(*result) : R{});
            });
          });
        },
        asio::use_awaitable, std::move(fn));
  }
}

}  // namespace fw
