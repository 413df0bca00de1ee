// The shared asynchronous runtime: a pool of worker threads for tasks and a separate pool
// for blocking work. Created on first use; lives until the process ends.
#pragma once

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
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
// the result. An exception thrown by `fn` is rethrown in the task.
template <typename Fn>
auto spawn_blocking(Fn fn) -> asio::awaitable<std::invoke_result_t<Fn>> {
  using R = std::invoke_result_t<Fn>;
  auto ex = co_await asio::this_coro::executor;
  // A named task, not a temporary inside the co_await: GCC 12 destroys such temporaries
  // twice when they own resources.
  auto task = [fn = std::move(fn)]() mutable -> asio::awaitable<R> { co_return fn(); };
  co_return co_await asio::co_spawn(runtime().blocking().get_executor(), std::move(task),
                                    asio::bind_executor(ex, asio::use_awaitable));
}

}  // namespace fw
