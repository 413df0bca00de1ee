// A watchdog thread that cannot be started: the launch stands, the caller goes on, and
// nothing is thrown at it. Thread creation is made to fail here by this binary's own
// pthread_create, which the C++ runtime's threads go through.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

#include "commands/trial_watchdog_app.h"

namespace {
std::atomic<bool> refuse_threads{false};
}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (refuse_threads.load()) return EAGAIN;
  return real(thread, attr, start, arg);
}

namespace orvo {
namespace {

TEST(WatchdogStart, AThreadThatCannotStartIsReportedNotThrown) {
  refuse_threads = true;
  bool started = true;
  EXPECT_NO_THROW(started = start_trial_watchdog(1));
  refuse_threads = false;
  EXPECT_FALSE(started);
  // With threads to be had it starts (and, WEB_OTA being unset, ends after a second).
  EXPECT_TRUE(start_trial_watchdog(1));
}

}  // namespace
}  // namespace orvo
