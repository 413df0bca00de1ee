/*
 * Tests the command dispatcher over a table of recording command bodies, which note each body they
 * run and what arguments it got. Each case goes through `run`, which clears that record, makes a
 * call whose replies gather in a shared `Replies`, dispatches it and, if the call was taken, waits
 * for its first reply. The tests cover names that must be declined, the checks made on `lines`,
 * `ev`, `detail` and `gen` before any body runs, payloads of raw bytes, and a synchronous reply
 * arriving while an asynchronous command is still held.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include "call_recorder.h"
#include "command_bodies_double.h"
#include "framework/args.h"

namespace {

using nlohmann::json;
using orvo::test_support::body_calls;
using orvo::test_support::make_call;
using orvo::test_support::Replies;

// The dispatcher over the recording stand-ins.
bool dispatch_command(fw::Invoke&& call) {
  // Returns whether the table took the call; on false no reply has come from the dispatcher and no
  // body has run.
  return orvo::dispatch_command_to(orvo::test_support::double_table(), std::move(call));
}

// The collector is kept beside the first reply so tests can still count replies after `wait` has
// returned.
struct Outcome {
  bool accepted;
  fw::Reply reply;
  std::shared_ptr<Replies> replies;
};

// Clearing first makes `body_calls()` afterwards show only this dispatch. A declined call is given
// a made-up failure so that no wait is made on a call the dispatcher never answers.
Outcome run(const std::string& name, fw::Payload payload) {
  orvo::test_support::clear_body_calls();
  auto replies = std::make_shared<Replies>();
  fw::Invoke call = make_call(name, std::move(payload), replies);
  bool accepted = dispatch_command(std::move(call));
  if (!accepted) return {false, fw::Reply::fail("declined"), replies};
  return {true, replies->wait(), replies};
}

TEST(Dispatcher, DeclinesNamesThatAreNoneOfTheSeventeen) {
  // Near misses of the real names: one character short or long, a leading or trailing space,
  // changed case, hyphens in place of underscores, and the empty name. Each must be declined, so a
  // match has to cover the whole name exactly.
  const char* names[] = {"",
                         "web",
                         "web_lo",
                         "Web_log",
                         "WEB_LOG",
                         "web_log ",
                         " web_log",
                         "web-log",
                         "web_not",
                         "web_notE",
                         "save_fil",
                         "net_fetc",
                         "net-fetch",
                         "web_ready ",
                         "Web_apply",
                         "print_pag",
                         "web-status",
                         "sa_key_sig",
                         "verify_owne",
                         "sa_key_statu",
                         "sa-key-create",
                         "sa_key_delete ",
                         "can_verify_owne",
                         "web_update-check",
                         "Google_desktop_ready",
                         "google_desktop_sign_i",
                         "google_desktop_sign-in",
                         "google_desktop_sign_in ",
                         "google_desktop_sign_in_x",
                         "abcdefghijklmn",
                         "abcdefghijklmno",
                         "web_update_checks",
                         "web_update_checks_",
                         "google_desktop_read",
                         "google_desktop_ready_",
                         "abcdefghijklmnopqrstuvwxyz",
                         "plugin:http|fetch"};
  for (const char* name : names) {
    auto replies = std::make_shared<Replies>();
    fw::Invoke call = make_call(name, json::object(), replies);
    // Declined: no reply from the dispatcher; the framework answers with its text through
    // its own copy of the resolver, as the call may have been moved from.
    const fw::Resolver resolver = call.resolver;
    EXPECT_FALSE(dispatch_command(std::move(call))) << "'" << name << "'";
    EXPECT_FALSE(resolver.replied()) << name;
    resolver.reject(fw::command_not_found(name));
    // The framework's text wraps the name, so "web" gives "Command web not found".
    EXPECT_EQ(replies->wait().error, "Command " + std::string(name) + " not found");
    EXPECT_TRUE(body_calls().empty()) << name;
  }
}

TEST(Dispatcher, AcceptsEachCommandAndRepliesOnce) {
  // All seventeen names, each with the least arguments its body needs. The checks below demand
  // exactly one recorded body call, made under the same name, and exactly one reply.
  const std::pair<const char*, json> cases[] = {
      {"web_log", json::object()},
      {"web_note", {{"ev", "opened"}}},
      {"save_file", json::object()},
      {"net_fetch", json::object()},
      {"web_ready", {{"gen", 1}}},
      {"web_apply", json::object()},
      {"print_page", json::object()},
      {"web_status", json::object()},
      {"sa_key_sign", {{"email", "a@b"}, {"challenge", "c"}, {"reason", "r"}}},
      {"verify_owner", {{"reason", "r"}}},
      {"sa_key_status", {{"email", "a@b"}}},
      {"sa_key_create", {{"email", "a@b"}, {"reason", "r"}}},
      {"sa_key_delete", {{"email", "a@b"}}},
      {"can_verify_owner", json::object()},
      {"web_update_check", json::object()},
      {"google_desktop_ready", json::object()},
      {"google_desktop_sign_in", json::object()},
  };
  for (const auto& [name, args] : cases) {
    auto out = run(name, args);
    ASSERT_TRUE(out.accepted) << name;
    EXPECT_NE(out.reply.kind, fw::Reply::Kind::error) << name << ": " << out.reply.error;
    auto calls = body_calls();
    ASSERT_EQ(calls.size(), 1u) << name;
    EXPECT_EQ(calls[0].body, name);
    EXPECT_EQ(out.replies->count(), 1u) << name;
  }
}

TEST(Dispatcher, WebLogLines) {
  // With no `lines`, or with null, the count is 30. An unsigned integer is capped at 300, so 1000,
  // 301 and 18446744073709551615 all give 300. A negative number, 18446744073709551616 (parsed as
  // a float), any float even 1.0 or 1e3, a string or a boolean is an error. "Lines" is a different
  // key, so it gives 30, and a payload that is not an object reads as having no arguments.
  const std::pair<json, std::optional<std::uint64_t>> cases[] = {
      {json::object(), 30},
      {{{"lines", nullptr}}, 30},
      {{{"lines", 0}}, 0},
      {{{"lines", 1000}}, 300},
      {{{"lines", -1}}, std::nullopt},
      {{{"lines", 300}}, 300},
      {{{"lines", 301}}, 300},
      {{{"lines", 7}}, 7},
      {json::parse(R"({"lines": 18446744073709551615})"), 300},
      {json::parse(R"({"lines": 18446744073709551616})"), std::nullopt},
      {json::parse(R"({"lines": 1.0})"), std::nullopt},
      {json::parse(R"({"lines": 1e3})"), std::nullopt},
      {{{"lines", 1.5}}, std::nullopt},
      {{{"lines", "5"}}, std::nullopt},
      {{{"lines", true}}, std::nullopt},
      {{{"Lines", 5}}, 30},
      {json::array({5}), 30},
      {json("text"), 30},
  };
  for (const auto& [args, want] : cases) {
    auto out = run("web_log", args);
    ASSERT_TRUE(out.accepted);
    auto calls = body_calls();
    if (want) {
      ASSERT_EQ(calls.size(), 1u) << args.dump() << ": " << out.reply.error;
      EXPECT_EQ(calls[0].lines, want) << args.dump();
    } else {
      // The error must name both the key, in backticks, and the command.
      EXPECT_EQ(out.reply.kind, fw::Reply::Kind::error) << args.dump();
      EXPECT_NE(out.reply.error.find("`lines`"), std::string::npos) << out.reply.error;
      EXPECT_NE(out.reply.error.find("web_log"), std::string::npos) << out.reply.error;
      EXPECT_TRUE(calls.empty()) << args.dump();
    }
  }
}

TEST(Dispatcher, WebNoteArguments) {
  // A null `error_key` means the case must reach the body with the given `detail`.
  struct Case {
    json args;
    const char* error_key;  // null: the body runs
    std::optional<std::string> detail;
  };
  // `ev` must be a string, though it may be empty. `detail` is optional: null counts as absent,
  // while a number or an object is an error.
  const Case cases[] = {
      {json::object(), "`ev`", {}},
      {{{"detail", "x"}}, "`ev`", {}},
      {{{"ev", nullptr}}, "`ev`", {}},
      {{{"ev", 5}}, "`ev`", {}},
      {{{"ev", "e"}, {"detail", 5}}, "`detail`", {}},
      {{{"ev", "e"}, {"detail", json::object()}}, "`detail`", {}},
      {{{"ev", "e"}}, nullptr, std::nullopt},
      {{{"ev", "e"}, {"detail", nullptr}}, nullptr, std::nullopt},
      {{{"ev", "e"}, {"detail", "d"}}, nullptr, "d"},
      {{{"ev", ""}, {"detail", ""}}, nullptr, ""},
  };
  for (const auto& c : cases) {
    auto out = run("web_note", c.args);
    auto calls = body_calls();
    if (c.error_key) {
      EXPECT_EQ(out.reply.kind, fw::Reply::Kind::error) << c.args.dump();
      EXPECT_NE(out.reply.error.find(c.error_key), std::string::npos) << out.reply.error;
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 1u) << c.args.dump() << ": " << out.reply.error;
      EXPECT_EQ(calls[0].text, c.args["ev"].get<std::string>());
      EXPECT_EQ(calls[0].detail, c.detail);
    }
  }
  // The text for an absent key also has a fixed form that names the key without backticks.
  auto missing = run("web_note", json::object());
  EXPECT_NE(missing.reply.error.find("missing required key ev"), std::string::npos) << missing.reply.error;
}

TEST(Dispatcher, WebReadyGen) {
  // `gen` is required and must be an unsigned integer. Unlike `lines` it is not capped, so the
  // largest 64-bit value comes through whole; the record keeps it in its `lines` field.
  const std::pair<json, std::optional<std::uint64_t>> cases[] = {
      {json::object(), std::nullopt},
      {{{"gen", nullptr}}, std::nullopt},
      {{{"gen", 1.5}}, std::nullopt},
      {{{"gen", -1}}, std::nullopt},
      {{{"gen", "0"}}, std::nullopt},
      {{{"gen", 0}}, 0},
      {json::parse(R"({"gen": 18446744073709551615})"), UINT64_MAX},
  };
  for (const auto& [args, want] : cases) {
    auto out = run("web_ready", args);
    auto calls = body_calls();
    if (want) {
      ASSERT_EQ(calls.size(), 1u) << args.dump() << ": " << out.reply.error;
      EXPECT_EQ(calls[0].lines, want);
    } else {
      EXPECT_EQ(out.reply.kind, fw::Reply::Kind::error) << args.dump();
      EXPECT_NE(out.reply.error.find("`gen`"), std::string::npos) << out.reply.error;
      EXPECT_TRUE(calls.empty());
    }
  }
}

TEST(Dispatcher, RawBytesFailEveryNamedArgument) {
  for (const char* name : {"web_log", "web_note", "web_ready", "sa_key_status", "sa_key_delete", "verify_owner",
                           "sa_key_sign", "sa_key_create"}) {
    // A bytes payload has no keys, so every command that reads a named argument must fail, naming
    // "bytes payload" and the command, with one reply and no body run.
    auto out = run(name, fw::Bytes{1, 2, 3});
    ASSERT_TRUE(out.accepted) << name;
    EXPECT_EQ(out.reply.kind, fw::Reply::Kind::error) << name;
    EXPECT_NE(out.reply.error.find("bytes payload"), std::string::npos) << out.reply.error;
    EXPECT_NE(out.reply.error.find(name), std::string::npos) << out.reply.error;
    EXPECT_TRUE(body_calls().empty()) << name;
    EXPECT_EQ(out.replies->count(), 1u);
  }
}

TEST(Dispatcher, CommandsWithoutArgumentsAnswerAnyPayload) {
  // Commands that read no arguments must run whatever comes: bytes, empty bytes, null, an array,
  // or an object holding bad values for other commands' keys.
  const fw::Payload payloads[] = {fw::Bytes{0xff, 0}, fw::Bytes{}, json(nullptr), json::array({1}),
                                  json{{"lines", -1}, {"gen", "x"}}};
  for (const char* name : {"google_desktop_ready", "web_status", "web_apply", "can_verify_owner"})
    for (const auto& payload : payloads) {
      auto out = run(name, payload);
      ASSERT_TRUE(out.accepted) << name;
      EXPECT_NE(out.reply.kind, fw::Reply::Kind::error) << name << ": " << out.reply.error;
      EXPECT_EQ(body_calls().size(), 1u) << name;
    }
}

TEST(Dispatcher, SynchronousCommandAnswersWhileAnAsynchronousOneRuns) {
  // Holding keeps the update check's body from finishing, so its reply is still pending while
  // `web_status` goes through.
  orvo::test_support::hold_update_check();
  auto check = std::make_shared<Replies>();
  ASSERT_TRUE(dispatch_command(make_call("web_update_check", json::object(), check)));

  auto status = std::make_shared<Replies>();
  ASSERT_TRUE(dispatch_command(make_call("web_status", json::object(), status)));
  // A synchronous command has replied by the time the dispatcher returns.
  EXPECT_EQ(status->count(), 1u);
  EXPECT_EQ(check->count(), 0u);

  orvo::test_support::release_update_check();
  // After release the held command sends its one reply.
  EXPECT_EQ(check->wait().value, "up to date");
  EXPECT_EQ(check->count(), 1u);
}

TEST(Dispatcher, AsynchronousReplyMayCarryBytes) {
  // The reply carries the bytes the body produced, not the payload that was sent.
  auto out = run("net_fetch", fw::Bytes{9});
  EXPECT_EQ(out.reply.kind, fw::Reply::Kind::bytes);
  EXPECT_EQ(out.reply.bytes, (fw::Bytes{1, 2, 3}));
}

}  // namespace
