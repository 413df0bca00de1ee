#include "base/guarded.h"

#include <gtest/gtest.h>

#include "framework/runtime.h"

#include <chrono>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(Guarded, AnExceptionBecomesTheFailuresText) {
  std::vector<std::string> seen;
  auto note = [&](std::string_view why) { seen.emplace_back(why); };
  fw::guarded([] { throw std::runtime_error("the peer sent \xFF"); }, note);
  fw::guarded([] { throw std::bad_alloc(); }, note);
  fw::guarded([] { throw 7; }, note);
  fw::guarded([] {}, note);
  EXPECT_EQ(seen, (std::vector<std::string>{"the peer sent \xFF", "out of memory", "unknown error"}));
}

TEST(Guarded, GivesTheResultOrTheFailuresOrAPlainValue) {
  EXPECT_EQ(fw::guarded([] { return 5; }, [](std::string_view) { return -1; }), 5);
  EXPECT_EQ(fw::guarded([]() -> int { throw std::logic_error("x"); }, [](std::string_view) { return -1; }), -1);
  // The failure path itself fails: nothing leaves, the result is value-initialised.
  EXPECT_EQ(fw::guarded([]() -> int { throw std::logic_error("x"); },
                        [](std::string_view) -> int { throw std::bad_alloc(); }),
            0);
}

}  // namespace

namespace {

// A job of the runtime that throws leaves its pool's threads running: the jobs after it
// still run, on the workers and on the blocking pool alike.
TEST(Guarded, TheRuntimesPoolsOutliveAThrowingJob) {
  std::promise<void> worker_after, blocking_after;
  auto& workers = fw::runtime().workers();
  asio::post(workers, [] { throw std::runtime_error("a handler that throws"); });
  asio::post(workers, [&] { worker_after.set_value(); });
  fw::runtime().post_blocking([] { throw std::runtime_error("a blocking job that throws"); });
  fw::runtime().post_blocking([&] { blocking_after.set_value(); });
  EXPECT_EQ(worker_after.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(blocking_after.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

}  // namespace
