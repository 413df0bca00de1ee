#include "framework/runtime.h"

#include <algorithm>
#include <thread>

#include "base/guarded.h"

namespace fw {

namespace {
std::atomic<bool> created{false};

std::size_t worker_count() { return std::max(2u, std::thread::hardware_concurrency()); }
constexpr std::size_t kBlockingThreads = 32;
}  // namespace

void GrowingPool::grow_to(std::size_t wanted) {
  if (started_.load() >= std::min(wanted, max_threads_)) return;
  std::lock_guard lock(mu_);
  if (started_.load() >= std::min(wanted, max_threads_)) return;
  // Never joined: the pools live until the process ends. A handler that throws leaves
  // run() with its exception (which would end the program at the thread's edge): it is
  // reported, and the thread goes back to the queue.
  std::thread([this] {
    for (bool stopped = false; !stopped;)
      guarded_logged("a job of the asynchronous runtime", [&] {
        context_.run();
        stopped = true;
      });
  }).detach();
  ++started_;
}

Runtime::Runtime() : workers_(worker_count()), blocking_(kBlockingThreads) { created = true; }

Runtime& runtime() {
  // Never destroyed: tasks may still be running while the process ends.
  static Runtime* instance = new Runtime();
  return *instance;
}

bool runtime_exists() { return created.load(); }

}  // namespace fw
