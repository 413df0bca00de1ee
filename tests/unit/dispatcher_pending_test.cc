// The dispatcher linked with the stand-in bodies of this build.
#include <gtest/gtest.h>

#include <thread>

#include "call_recorder.h"
#include "framework/runtime.h"
#include "shell/dispatcher.h"

namespace {

using nlohmann::json;
using orvo::testing::make_call;
using orvo::testing::Replies;

// Kept first: in a run of the whole binary no earlier test may have touched the runtime.
TEST(DispatcherPending, AsyncCommandAsFirstRuntimeUserCreatesItAndRepliesOnce) {
  ASSERT_FALSE(fw::runtime_exists());
  auto replies = std::make_shared<Replies>();
  ASSERT_TRUE(orvo::dispatch_command(make_call("sa_key_sign", json::object(), replies)));
  EXPECT_TRUE(fw::runtime_exists());
  EXPECT_EQ(replies->wait().error, "sa_key_sign is not available yet in this build");
  // The task has ended and dropped the call; nothing further arrives.
  for (int i = 0; i < 50 && replies.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(replies->count(), 1u);
}

TEST(DispatcherPending, EveryStandInSaysItIsNotAvailable) {
  for (const char* name : {"sa_key_sign", "verify_owner", "sa_key_status", "sa_key_create",
                           "sa_key_delete", "can_verify_owner"}) {
    auto replies = std::make_shared<Replies>();
    json args = {{"ev", "e"}, {"gen", 0}, {"email", "a@b"}, {"reason", "r"}, {"challenge", "c"}};
    ASSERT_TRUE(orvo::dispatch_command(make_call(name, args, replies))) << name;
    auto reply = replies->wait();
    EXPECT_EQ(reply.kind, fw::Reply::Kind::error);
    EXPECT_EQ(reply.error, std::string(name) + " is not available yet in this build");
  }
}

}  // namespace
