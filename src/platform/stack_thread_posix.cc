/*
 * Starts one pthread with the requested stack size, runs the job on it and joins it before
 * returning, so the Job record can live on the caller's stack.
 */
#include "platform/stack_thread.h"

#include <pthread.h>

#include <cstring>

namespace platform {

namespace {

struct Job {
  const char* name;
  std::function<void()> run;
};

void* run_job(void* p) {
  auto* job = static_cast<Job*>(p);
  // On Linux, a name longer than 15 characters makes this call fail and leaves the thread unnamed;
  // the job still runs.
  pthread_setname_np(pthread_self(), job->name);
  job->run();
  return nullptr;
}

}  // namespace

tl::expected<void, std::string> run_with_stack(std::size_t stack_bytes, const char* name, std::function<void()> job) {
  Job j{name, std::move(job)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, run_job, &j);
  pthread_attr_destroy(&attr);
  if (rc != 0) return tl::unexpected(std::string(std::strerror(rc)));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace platform
