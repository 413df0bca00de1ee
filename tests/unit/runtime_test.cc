#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "framework/runtime.h"

namespace fw {
namespace {

// Awaits `task` and settles `done` with its outcome. A plain coroutine function: its
// parameters live in its frame, where a temporary lambda's captures would be gone before
// the task first runs on a worker. `done` outlives the task (run waits for it).
template <typename T>
asio::awaitable<void> settle(asio::awaitable<T> task, std::promise<T>* done) {
  try {
    done->set_value(co_await std::move(task));
  } catch (...) {
    done->set_exception(std::current_exception());
  }
}

// Runs `task` on the shared workers and waits for it.
template <typename T>
T run(asio::awaitable<T> task) {
  std::promise<T> done;
  auto result = done.get_future();
  runtime().spawn(settle(std::move(task), &done));
  return result.get();
}

asio::awaitable<std::string> blocking_text(std::string text) {
  auto work = [text] { return text + "!"; };
  co_return co_await spawn_blocking(std::move(work));
}

asio::awaitable<std::thread::id> blocking_void() {
  std::thread::id where;
  auto work = [&where] { where = std::this_thread::get_id(); };
  co_await spawn_blocking(std::move(work));
  co_return where;
}

asio::awaitable<int> blocking_throws() {
  auto work = []() -> int { throw std::runtime_error("no luck"); };
  co_return co_await spawn_blocking(std::move(work));
}

TEST(Runtime, BlockingWorkHandsBackItsResultManyTimes) {
  for (int i = 0; i < 200; ++i) EXPECT_EQ(run(blocking_text(std::string(100, 'x'))), std::string(100, 'x') + "!");
}

TEST(Runtime, VoidWorkRunsOffTheCallingThread) { EXPECT_NE(run(blocking_void()), std::this_thread::get_id()); }

TEST(Runtime, AnExceptionOfTheWorkReachesTheTask) { EXPECT_THROW(run(blocking_throws()), std::runtime_error); }

}  // namespace
}  // namespace fw
