// The dispatcher with the program's real command bodies, as the first user of the runtime.
#include <gtest/gtest.h>

#include <thread>

#include "call_recorder.h"
#include "commands/dispatcher.h"
#include "framework/runtime.h"

namespace {

using nlohmann::json;
using orvo::test_support::make_call;
using orvo::test_support::Replies;

// The only test of this binary: no earlier test may have touched the runtime.
TEST(DispatcherRuntime, AsyncCommandAsFirstRuntimeUserCreatesItAndRepliesOnce) {
  ASSERT_FALSE(fw::runtime_exists());
  auto replies = std::make_shared<Replies>();
  json args = {{"email", "a@b"}, {"challenge", "c"}, {"reason", "r"}};
  ASSERT_TRUE(orvo::dispatch_command(make_call("sa_key_sign", args, replies)));
  EXPECT_TRUE(fw::runtime_exists());
  EXPECT_EQ(replies->wait().error, "no key on this Mac");
  // The task has ended and dropped the call; nothing further arrives.
  for (int i = 0; i < 50 && replies.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(replies->count(), 1u);
}

}  // namespace
