// The shared asynchronous runtime: a pool of worker threads for tasks and a separate pool
// for blocking work. Created on first use; lives until the process ends. Neither pool
// starts its threads up front: the workers grow by one thread with each task started on
// them, up to the number of processors the process may run on; the blocking pool starts a
// thread whenever more blocking jobs are in flight than it has threads, up to 32.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cstddef>
#include <mutex>

#include "base/guarded.h"

namespace fw {

// An io_context run by threads that are started on request and run until the process ends.
class GrowingPool {
 public:
  explicit GrowingPool(std::size_t max_threads) : max_threads_(max_threads) {}
  asio::io_context& context() { return context_; }
  // Starts one more thread unless `max_threads` run already or `wanted` are running.
  void grow_to(std::size_t wanted);
  std::size_t threads() const { return started_.load(); }
  std::size_t max_threads() const { return max_threads_; }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(context_);
  const std::size_t max_threads_;
  std::mutex mu_;
  std::atomic<std::size_t> started_{0};
};

class Runtime {
 public:
  // The workers, for starting a task on them; each call counts as one task started.
  asio::io_context& workers() {
    workers_.grow_to(workers_.threads() + 1);
    return workers_.context();
  }

  // Runs `job` on the blocking pool; what it throws is reported, not passed on.
  template <typename Job>
  void post_blocking(Job job) {
    std::size_t in_flight = ++blocking_jobs_;
    blocking_.grow_to(in_flight);
    asio::post(blocking_.context(), [this, job = std::move(job)]() mutable {
      guarded_logged("a job of the blocking pool", job);
      --blocking_jobs_;
    });
  }

  // Starts a detached task on the workers; nobody waits for it.
  template <typename Awaitable>
  void spawn(Awaitable task) {
    asio::co_spawn(workers(), std::move(task), asio::detached);
  }

  std::size_t worker_threads() const { return workers_.threads(); }
  std::size_t blocking_threads() const { return blocking_.threads(); }

 private:
  friend Runtime& runtime();
  Runtime();
  GrowingPool workers_;
  GrowingPool blocking_;
  std::atomic<std::size_t> blocking_jobs_{0};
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
          runtime().post_blocking([handler = std::move(handler), work = std::move(work)]() mutable {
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
          runtime().post_blocking([handler = std::move(handler), work = std::move(work)]() mutable {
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
