/*
 * Tests fw::parse_strict_json and fw::read_json. One JSON value with surrounding whitespace is
 * accepted, while a second value, a trailing comma, a comment, a byte-order mark or nesting past
 * kMaxJsonDepth is refused unless a JsonAllowance permits it. Error texts must stay valid UTF-8,
 * and repeated object keys keep the later value and are recorded per object. The last test covers
 * which JSON values count as non-negative integers.
 */
#include "base/strict_json.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/utf8.h"

namespace {

// Builds depth levels of empty arrays; nested(2) is "[[]]", two levels deep.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(StrictJson, ReadsOneValueAndRefusesTheRest) {
  struct Case {
    std::string text;
    bool ok;
    std::string error_part;  // a piece of the error text, when refused
  };
  const Case cases[] = {
      {"{}", true, ""},
      {" [1, \"a\", null, true, -0, 1.5] \n", true, ""},
      {"\"h\\u00e9\"", true, ""},
      {"", false, "unexpected end of input"},
      {"{} {}", false, "syntax error"},
      {"[1,]", false, "syntax error"},
      {"// note\n{}", false, "syntax error"},
      {"\xEF\xBB\xBF{}", false, "byte-order mark"},
      {nested(fw::kMaxJsonDepth), true, ""},
      {nested(fw::kMaxJsonDepth + 1), false, "nested deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    auto parsed = fw::parse_strict_json(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    if (!parsed) {
      EXPECT_NE(parsed.error().text.find(c.error_part), std::string::npos) << c.text << ": " << parsed.error().text;
      // Only the depth's refusal says so beside its text.
      EXPECT_EQ(parsed.error().too_deep, std::string_view(c.error_part).starts_with("nested deeper")) << c.text;
    }
  }
}

// The reader's message quotes the bytes it read last; it reaches the page and must be
// UTF-8 even when the text stops being JSON in the middle of a character.
TEST(StrictJson, ErrorTextsAreValidUtf8) {
  // Each input breaks off or goes wrong inside or next to a multibyte character, and read_json
  // must report the same text as the parser.
  for (const std::string text :
       {"\xC3\xA9t\xC3\xA9", "[\xF0\x9F\x98\x80]", "\xFF", "{\"a\":\"\xFF\"}", "tru\xE2\x82"}) {
    auto parsed = fw::parse_strict_json(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_TRUE(fw::utf8_valid(parsed.error().text)) << parsed.error().text;
    auto read = fw::read_json(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().text, parsed.error().text);
  }
  // read_json's depth refusal uses the text too_deep_message builds for the default limit.
  EXPECT_EQ(fw::read_json(nested(fw::kMaxJsonDepth + 1)).error().text, fw::too_deep_message(fw::kMaxJsonDepth));
  EXPECT_EQ(fw::read_json(R"({"a":1,"a":2})").value(), nlohmann::json({{"a", 2}}));
}

TEST(StrictJson, AllowanceLetsACallerTakeAByteOrderMarkAndAnyDepth) {
  // The first field is the depth limit and the second allows a leading byte-order mark; the
  // largest size_t lifts the depth limit.
  const fw::JsonAllowance open{std::numeric_limits<std::size_t>::max(), true};
  auto bom = fw::parse_strict_json("\xEF\xBB\xBF{\"a\":1}", open);
  ASSERT_TRUE(bom) << bom.error().text;
  EXPECT_EQ(bom->value["a"], 1);
  EXPECT_TRUE(fw::parse_strict_json(nested(200), open));
  // Three levels against a limit of two are refused, so the limit counts levels as nested() builds
  // them.
  EXPECT_FALSE(fw::parse_strict_json(nested(3), {2, false}));
}

TEST(StrictJson, RecordsRepeatedKeysAndKeepsTheLater) {
  auto parsed = fw::parse_strict_json(R"({"a":1,"b":{"c":2,"c":3},"a":[4]})");
  ASSERT_TRUE(parsed) << parsed.error().text;
  const auto& v = parsed->value;
  EXPECT_EQ(v["a"], nlohmann::json::array({4}));
  EXPECT_EQ(v["b"]["c"], 3);
  // has_duplicate answers per object: 'c' repeats only inside 'b', and 'a' only at the top.
  EXPECT_TRUE(parsed->has_duplicate(v, "a"));
  EXPECT_FALSE(parsed->has_duplicate(v, "b"));
  EXPECT_TRUE(parsed->has_duplicate(v["b"], "c"));
  EXPECT_FALSE(parsed->has_duplicate(v["a"], "a"));  // not an object
}

TEST(StrictJson, NonNegativeIntegers) {
  // '-0' counts as zero, while decimal and exponent forms and strings are refused even when their
  // value is whole.
  const std::pair<const char*, bool> cases[] = {{"0", true},    {"7", true},    {"-0", true},    {"-1", false},
                                                {"1.0", false}, {"1e2", false}, {"\"1\"", false}};
  for (const auto& [text, want] : cases)
    EXPECT_EQ(fw::is_non_negative_integer(nlohmann::json::parse(text)), want) << text;
}

}  // namespace
