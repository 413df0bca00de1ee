/*
 * Checks decode_payload, which turns a request body and its optional content type into either raw
 * bytes or a parsed JSON value, refusing bodies that do not parse or nest too deep. A table pairs
 * each body and type with the expected Payload, or with a refusal that must carry a non-empty
 * message; a second test feeds a very deep body.
 */
#include "framework/payload.h"

#include <gtest/gtest.h>

#include "base/strict_json.h"

namespace {

using nlohmann::json;

// Builds depth opening brackets followed by as many closing ones: nested(2) is "[[]]", arrays two
// levels deep.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Payload, BytesForOctetStreamElseJson) {
  struct Case {
    std::string body;
    std::optional<std::string> content_type;
    std::optional<fw::Payload> want;
  };
  // One level past kMaxJsonDepth, the first depth that must be refused; nested(kMaxJsonDepth)
  // itself still parses.
  const std::string too_deep = nested(fw::kMaxJsonDepth + 1);
  // An empty body decodes to an empty object unless the type asks for bytes; a type starting with
  // "application/octet-stream", parameters included, keeps the body unparsed; a leading UTF-8 byte
  // order mark is skipped before parsing.
  const Case cases[] = {
      {R"({"a":1})", "application/json", json{{"a", 1}}},
      {R"([1,"x"])", std::nullopt, json::array({1, "x"})},
      {"", "application/json", json::object()},
      {"", std::nullopt, json::object()},
      {"null", "application/json", json(nullptr)},
      {"{\"a\":", "application/json", std::nullopt},
      {"\x01\x02", "application/json", std::nullopt},
      {"\x01\x02", "text/plain", std::nullopt},  // only octet-stream means bytes
      {std::string("\x00\xff{", 3), "application/octet-stream", fw::Bytes{0x00, 0xff, '{'}},
      {"{}", "application/octet-stream; charset=binary", fw::Bytes{'{', '}'}},
      {"", "application/octet-stream", fw::Bytes{}},
      {"{}", "Application/Octet-Stream", json::object()},  // the prefix is compared as sent
      {"\xEF\xBB\xBF{\"a\":1}", "application/json", json{{"a", 1}}},
      {nested(fw::kMaxJsonDepth), "application/json", json::parse(nested(fw::kMaxJsonDepth))},
      {too_deep, "application/json", std::nullopt},
      {too_deep, "application/octet-stream", fw::Bytes(too_deep.begin(), too_deep.end())},  // bytes are no JSON
  };
  for (const auto& c : cases) {
    const auto got = fw::decode_payload(c.body, c.content_type);
    // Bodies are cut to 80 characters so the deep bracket cases stay readable in failure output.
    const auto shown = c.body.substr(0, 80) + " as " + c.content_type.value_or("(no type)");
    ASSERT_EQ(got.has_value(), c.want.has_value()) << shown;
    if (got) {
      EXPECT_EQ(*got, *c.want) << shown;
    } else {
      EXPECT_FALSE(got.error().empty()) << shown;
    }
  }
}

// The writer, the copy and the comparison of a value recurse: a page's arguments nested
// 400,000 deep (800 KB, within any body limit) are refused while being read.
TEST(Payload, DeepNestingIsRefusedWhileReading) {
  // 800,000 bytes: 400,000 opening brackets followed by 400,000 closing ones.
  const std::string deep = std::string(400000, '[') + std::string(400000, ']');
  const auto got = fw::decode_payload(deep, "application/json");
  ASSERT_FALSE(got);
  // The message names the limit, 64 levels.
  EXPECT_EQ(got.error(), "nested deeper than 64 levels");
}

}  // namespace
