// Builds a call whose replies are recorded, for tests of command handling.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/invoke.h"

namespace orvo::test_support {

struct Replies {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<fw::Reply> got;

  std::size_t count() {
    std::lock_guard lock(mu);
    return got.size();
  }
  // Waits (bounded) for at least one reply and returns the first.
  fw::Reply wait() {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return !got.empty(); }))
      return fw::Reply::fail("test: no reply within 10 s");
    return got.front();
  }
};

inline fw::Invoke make_call(std::string command, fw::Payload payload, std::shared_ptr<Replies> replies) {
  fw::Invoke call;
  call.command = std::move(command);
  call.payload = std::move(payload);
  call.resolver = fw::Resolver([replies](fw::Reply r) {
    {
      std::lock_guard lock(replies->mu);
      replies->got.push_back(std::move(r));
    }
    replies->cv.notify_all();
  });
  return call;
}

}  // namespace orvo::test_support
