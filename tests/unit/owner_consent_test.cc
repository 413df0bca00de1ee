// Owner verification and the super-admin key commands against a scripted verifier.
#include <gtest/gtest.h>

#include <stdexcept>

#include "call_recorder.h"
#include "commands/dispatcher.h"
#include "consent_scripted.h"
#include "framework/args.h"
#include "native/owner_consent.h"
#include "native/sa_key.h"

namespace {

using nlohmann::json;
using orvo::test_support::make_call;
using orvo::test_support::Replies;
using orvo::test_support::ScriptedConsent;
using orvo::test_support::ScriptedConsentScope;
using platform::ConsentAnswer;

// Dispatches an asynchronous command (a task on the shared runtime) and returns its one reply.
fw::Reply run_async(const char* command, fw::Payload payload) {
  // The reply list is shared, so both the dispatched task and this test hold it.
  auto replies = std::make_shared<Replies>();
  EXPECT_TRUE(orvo::dispatch_command(make_call(command, std::move(payload), replies)));
  fw::Reply reply = replies->wait();
  // After the first reply, this waits up to 100 × 10 ms for the task to drop its reference
  // (use_count falls to 1). That way count() below also catches a second reply sent late.
  for (int i = 0; i < 100 && replies.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(replies->count(), 1u) << command;
  return reply;
}

// Returns the first reply without waiting for the task to release the list or counting its
// replies.
fw::Reply run_delete(fw::Payload payload) {
  auto replies = std::make_shared<Replies>();
  EXPECT_TRUE(orvo::dispatch_command(make_call("sa_key_delete", std::move(payload), replies)));
  return replies->wait();
}

// The framework's own argument error for this call and key.
std::string arg_error(const char* command, const fw::Payload& payload, const char* key) {
  fw::Invoke call;
  call.command = command;
  call.payload = payload;
  auto got = fw::arg_text(call, key);
  EXPECT_FALSE(got);
  return got ? std::string() : got.error();
}

void expect_ok(const fw::Reply& reply, const json& value) {
  EXPECT_EQ(reply.kind, fw::Reply::Kind::json) << reply.error;
  EXPECT_EQ(reply.value, value);
}

void expect_fail(const fw::Reply& reply, const std::string& text) {
  EXPECT_EQ(reply.kind, fw::Reply::Kind::error);
  EXPECT_EQ(reply.error, text);
}

// Only the availability flag comes back, and no prompt is shown. set_consent_verifier({}) installs
// no backend and returns the earlier one for restoring.
TEST(OwnerConsent, CanVerifyOwnerAnswersTheAvailability) {
  for (bool available : {true, false}) {
    ScriptedConsent script;
    script.available = available;
    ScriptedConsentScope scope(script);
    expect_ok(orvo::can_verify_owner_body(), available);
    EXPECT_TRUE(script.requests.empty()) << "asking for availability shows no prompt";
  }
  // No backend at all reads as unavailable.
  auto previous = platform::set_consent_verifier({});
  expect_ok(orvo::can_verify_owner_body(), false);
  platform::set_consent_verifier(std::move(previous));
}

// Only verified yields true. Refused and failed both answer false rather than an error. Each call
// makes one request with "ORVO wants to " plus the reason.
TEST(OwnerConsent, VerifyOwnerIsTrueOnlyWhenVerified) {
  const std::pair<ConsentAnswer, bool> cases[] = {
      {ConsentAnswer::verified, true}, {ConsentAnswer::refused, false}, {ConsentAnswer::failed, false}};
  for (auto [answer, want] : cases) {
    ScriptedConsent script;
    script.answer = answer;
    ScriptedConsentScope scope(script);
    expect_ok(run_async("verify_owner", json{{"reason", "open the vault"}}), want);
    ASSERT_EQ(script.requests.size(), 1u);
    EXPECT_EQ(script.requests[0].message, "ORVO wants to open the vault");
  }
}

TEST(OwnerConsent, ReasonCompletesThePromptUnchanged) {
  // The reason is appended unchanged, including empty text, padding, quotes, a newline and
  // non-ASCII characters.
  for (std::string reason : {"", "  spaced out  ", "\"quoted\"\n", "zeigen: Ümlaut ✓", "{}"}) {
    ScriptedConsent script;
    ScriptedConsentScope scope(script);
    run_async("verify_owner", json{{"reason", reason}});
    ASSERT_EQ(script.requests.size(), 1u);
    EXPECT_EQ(script.requests[0].message, "ORVO wants to " + reason);
  }
}

// Handle 0 gives a request with no window. Any nonzero handle, up to UINT64_MAX, is passed through
// as it is.
TEST(OwnerConsent, MainWindowHandleSelectsTheFormOfTheRequest) {
  const std::pair<std::uint64_t, std::optional<std::uint64_t>> cases[] = {
      {0, std::nullopt}, {0x2a00007, 0x2a00007}, {UINT64_MAX, UINT64_MAX}};
  for (auto [handle, want] : cases) {
    ScriptedConsent script;
    ScriptedConsentScope scope(script);
    orvo::MAIN_WINDOW_HWND.store(handle);
    EXPECT_FALSE(orvo::request_owner_consent("check"));
    ASSERT_EQ(script.requests.size(), 1u);
    EXPECT_EQ(script.requests[0].window, want) << handle;
  }
}

// Missing, null, wrong-typed and wrongly cased keys, an array and raw bytes each fail with the
// framework's "reason" error. None of them prompts, even though the script would verify.
TEST(OwnerConsent, ArgumentErrorsShowNoPrompt) {
  const fw::Payload payloads[] = {json::object(),        json{{"reason", nullptr}}, json{{"reason", 7}},
                                  json{{"Reason", "x"}}, json::array({"x"}),        fw::Bytes{'x'}};
  for (const auto& payload : payloads) {
    ScriptedConsent script;
    script.answer = ConsentAnswer::verified;
    ScriptedConsentScope scope(script);
    expect_fail(run_async("verify_owner", payload), arg_error("verify_owner", payload, "reason"));
    EXPECT_TRUE(script.requests.empty());
  }
}

// An exception thrown by the verifier becomes the error "blocking task failed: verifier broke" for
// both commands, not a false answer.
TEST(OwnerConsent, WorkThatThrowsIsAFailureNotAnAnswer) {
  ScriptedConsent script;
  script.throws = true;
  ScriptedConsentScope scope(script);
  expect_fail(run_async("verify_owner", json{{"reason", "x"}}), "blocking task failed: verifier broke");
  expect_fail(run_async("sa_key_create", json{{"email", "a@b"}, {"reason", "x"}}),
              "blocking task failed: verifier broke");
}

// Status and delete answer false for any text email. Delete's bad payloads fail on "email". No
// prompt is recorded throughout.
TEST(SaKey, StatusAndDeleteAnswerFalseForAnyEmail) {
  ScriptedConsent script;
  ScriptedConsentScope scope(script);
  for (std::string email : {"owner@example.com", "", "not an address"}) {
    expect_ok(orvo::sa_key_status_body(email), false);
    expect_ok(run_delete(json{{"email", email}}), false);
  }
  for (const fw::Payload& payload :
       {fw::Payload(json::object()), fw::Payload(json{{"email", 1}}), fw::Payload(fw::Bytes{1})})
    expect_fail(run_delete(payload), arg_error("sa_key_delete", payload, "email"));
  EXPECT_TRUE(script.events.empty());
}

// Signing fails with "no key on this Mac" before any prompt, even when the script would verify.
TEST(SaKey, SignHasNoKeyAndShowsNoPrompt) {
  ScriptedConsent script;
  script.answer = ConsentAnswer::verified;
  ScriptedConsentScope scope(script);
  expect_fail(run_async("sa_key_sign", json{{"email", "a@b"}, {"challenge", "c"}, {"reason", "sign in"}}),
              "no key on this Mac");
  EXPECT_TRUE(script.events.empty());
}

// sign reads email, then challenge, then reason; create reads email, then reason. The first
// missing or wrong-typed key is reported. For example, {email, reason} without a challenge fails
// on "challenge", never reaching reason.
TEST(SaKey, ArgumentsAreDecodedInOrderAndTheFirstFailureAnswers) {
  ScriptedConsent script;
  script.answer = ConsentAnswer::verified;
  ScriptedConsentScope scope(script);
  struct Case {
    const char* command;
    json args;
    const char* failing;
  };
  const Case cases[] = {
      {"sa_key_sign", json::object(), "email"},
      {"sa_key_sign", json{{"email", "a"}, {"reason", "r"}}, "challenge"},
      {"sa_key_sign", json{{"email", "a"}, {"challenge", 3}}, "challenge"},
      {"sa_key_sign", json{{"email", "a"}, {"challenge", "c"}}, "reason"},
      {"sa_key_create", json{{"reason", "r"}}, "email"},
      {"sa_key_create", json{{"email", "a"}}, "reason"},
      {"sa_key_create", json{{"email", "a"}, {"reason", false}}, "reason"},
  };
  for (const auto& c : cases) {
    expect_fail(run_async(c.command, c.args), arg_error(c.command, c.args, c.failing));
  }
  // A byte payload has no keys, so create fails on its first argument, "email".
  expect_fail(run_async("sa_key_create", fw::Bytes{}), arg_error("sa_key_create", fw::Bytes{}, "email"));
  EXPECT_TRUE(script.events.empty()) << "no prompt for a call with bad arguments";
}

// Consent comes first. Refused or failed gives "cancelled" without calling generate. Once
// verified, generate runs: false gives "key error", true gives "Mac only". The events list records
// this order.
TEST(SaKey, CreateAsksConsentThenGeneratesThenFails) {
  struct Case {
    ConsentAnswer answer;
    bool generates;
    std::vector<std::string> events;
    const char* reply;
  };
  const Case cases[] = {
      {ConsentAnswer::refused, true, {"consent"}, "cancelled"},
      {ConsentAnswer::failed, true, {"consent"}, "cancelled"},
      {ConsentAnswer::verified, false, {"consent", "keygen"}, "key error"},
      {ConsentAnswer::verified, true, {"consent", "keygen"}, "Mac only"},
  };
  for (const auto& c : cases) {
    ScriptedConsent script;
    script.answer = c.answer;
    ScriptedConsentScope scope(script);
    auto generate = [&] {
      script.note("keygen");
      return c.generates;
    };
    expect_fail(orvo::sa_key_create_worker(nullptr, "a@b", "make a key", generate), c.reply);
    EXPECT_EQ(script.events, c.events);
    ASSERT_EQ(script.requests.size(), 1u);
    EXPECT_EQ(script.requests[0].message, "ORVO wants to make a key");
  }
}

// The real P-256 generation must succeed here. Through the command, window handle 77 reaches the
// request, and verified or refused ends as "Mac only" or "cancelled".
TEST(SaKey, CreateCommandWithTheRealKeyGeneration) {
  EXPECT_TRUE(orvo::generate_discarded_p256_key());
  for (auto [answer, want] :
       {std::pair{ConsentAnswer::verified, "Mac only"}, std::pair{ConsentAnswer::refused, "cancelled"}}) {
    ScriptedConsent script;
    script.answer = answer;
    ScriptedConsentScope scope(script);
    orvo::MAIN_WINDOW_HWND.store(77);
    expect_fail(run_async("sa_key_create", json{{"email", "a@b"}, {"reason", "r"}}), want);
    ASSERT_EQ(script.requests.size(), 1u);
    EXPECT_EQ(script.requests[0].message, "ORVO wants to r");
    EXPECT_EQ(script.requests[0].window, 77u);
  }
}

}  // namespace
