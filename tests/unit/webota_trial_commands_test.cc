// The trial command bodies over the process-wide `WEB_OTA`: first while it is unset, then
// set on a temporary web data directory. The cell is set once per process: in a run of the
// whole binary the tests run in this order (ctest runs each in a process of its own).
#include <gtest/gtest.h>

#include "call_recorder.h"
#include "commands/command_bodies.h"
#include "commands/dispatcher.h"
#include "framework/args.h"
#include "webota/state.h"
#include "webota/web_ota.h"
#include "webota_fixture.h"

namespace orvo {
namespace {

using nlohmann::json;
using test_support::make_call;
using test_support::Replies;

fw::Reply call_body(const char* command, fw::Payload payload) {
  auto replies = std::make_shared<Replies>();
  EXPECT_TRUE(dispatch_command(make_call(command, std::move(payload), replies)));
  return replies->wait();
}

TEST(TrialCommands, WithoutWebOta) {
  ASSERT_EQ(WEB_OTA.get(), nullptr);
  fw::Reply status = web_status_body();
  EXPECT_EQ(status.json_text, R"({"running":"built-in","shell":"1.2.1","waiting":null,"on_trial":false,"current":null,)"
                              R"("bad":[],"gen":0,"last_bad_reason":null})");
  EXPECT_EQ(call_body("web_apply", json::object()).value, false);
  EXPECT_EQ(call_body("web_ready", json{{"gen", 7}}).value, "none");

  for (json args :
       {json::object(), json{{"gen", -1}}, json{{"gen", "1"}}, json{{"gen", 1.5}}, json{{"gen", nullptr}}}) {
    SCOPED_TRACE(args.dump());
    fw::Invoke probe;
    probe.command = "web_ready";
    probe.payload = args;
    fw::Reply r = call_body("web_ready", args);
    EXPECT_EQ(r.kind, fw::Reply::Kind::error);
    EXPECT_EQ(r.error, fw::arg_u64(probe, "gen").error());
  }
}

TEST(TrialCommands, ApplyThenReadyOnTheRunningWebOta) {
  static test_support::TempDir tmp;  // outlives the detached watchdog's last look at the files
  auto dir = tmp.path() / "web";
  std::string c = test_support::make_bundle(dir, {.built_at = 100, .commit = "cccccccccccc"});
  State s;
  s.current = c;
  write_state(dir, s);
  auto ota = open_web_ota(dir, test_support::embedded_set(50)).ota;
  ASSERT_TRUE(WEB_OTA.set(ota));
  std::string t = test_support::make_bundle(dir, {.built_at = 200, .commit = "tttttttttttt"});
  s.trial = t;
  write_state(dir, s);

  EXPECT_EQ(call_body("web_apply", json::object()).value, true);  // starts the watchdog thread
  EXPECT_EQ(call_body("web_apply", json::object()).value, false);  // a trial runs already
  EXPECT_EQ(json::parse(web_status_body().json_text)["on_trial"], true);
  EXPECT_EQ(call_body("web_ready", json{{"gen", 0}}).value, "stale page");
  EXPECT_EQ(call_body("web_ready", json{{"gen", 1}}).value, t);
  EXPECT_EQ(read_state(dir)->current, t);
  EXPECT_FALSE(ota->trial_running.load());  // the watchdog ends at its next pass
}

}  // namespace
}  // namespace orvo
