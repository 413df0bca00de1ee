/*
 * Checks the typed argument readers of an IPC call. Each reader returns the value or an error that
 * names the key, the command and the cause. A missing key, a null or wrongly typed value, or a
 * bytes payload fails a required reader.
 */
#include "framework/args.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

fw::Invoke call_with(fw::Payload payload) {
  fw::Invoke call;
  call.command = "some_command";
  call.payload = std::move(payload);
  return call;
}

TEST(Args, UnsignedIntegerRule) {
  // The unsigned reader takes only JSON integers that are not negative. A float is refused, even
  // one with an integral value like 2.0 or 2e0, as are a boolean and an array, all with the same
  // error prefix.
  const std::pair<json, std::optional<std::uint64_t>> cases[] = {
      {json::parse(R"({"n": 0})"), 0},
      {json{{"n", 5}}, 5},  // built in code: stored signed
      {json{{"n", std::uint64_t{UINT64_MAX}}}, UINT64_MAX},
      {json{{"n", -5}}, std::nullopt},
      {json::parse(R"({"n": 2.0})"), std::nullopt},
      {json::parse(R"({"n": 2e0})"), std::nullopt},
      {json{{"n", false}}, std::nullopt},
      {json{{"n", json::array()}}, std::nullopt},
  };
  for (const auto& [args, want] : cases) {
    auto got = fw::arg_u64(call_with(args), "n");
    if (want) {
      ASSERT_TRUE(got) << args.dump() << ": " << got.error();
      EXPECT_EQ(*got, *want);
    } else {
      ASSERT_FALSE(got) << args.dump();
      EXPECT_EQ(got.error().rfind("invalid args `n` for command `some_command`: invalid ", 0), 0u) << got.error();
    }
  }
}

TEST(Args, ErrorsNameKeyCommandAndCause) {
  EXPECT_EQ(fw::arg_text(call_with(json::object()), "email").error(),
            "invalid args `email` for command `some_command`: command some_command missing required key email");
  EXPECT_EQ(fw::arg_optional_bool(call_with(fw::Bytes{1}), "flag").error(),
            "invalid args `flag` for command `some_command`: command some_command expected a value for key flag but "
            "the IPC call used a bytes payload");
  EXPECT_EQ(fw::arg_text(call_with(json{{"email", nullptr}}), "email").error(),
            "invalid args `email` for command `some_command`: invalid type: null, expected a string");
  EXPECT_EQ(fw::arg_bool(call_with(json{{"on", true}}), "on").value(), true);
  EXPECT_EQ(fw::arg_optional_bool(call_with(json{{"on", nullptr}}), "on").value(), std::nullopt);
  EXPECT_FALSE(fw::arg_bool(call_with(json{{"on", 1}}), "on"));
  // An array payload has no keys, so the optional text reader gives absent rather than an error.
  EXPECT_EQ(fw::arg_optional_text(call_with(json::array({"x"})), "x").value(), std::nullopt);
}

TEST(Args, CommandNotFoundText) { EXPECT_EQ(fw::command_not_found("net_fetch"), "Command net_fetch not found"); }

}  // namespace
