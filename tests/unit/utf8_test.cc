#include "base/utf8.h"

#include <gtest/gtest.h>

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8Decode, StrictAndLenientRules) {
  struct Case {
    std::string bytes;
    std::size_t strict_length;  // 0: not a character
    std::size_t lenient_length;
    char32_t code;              // when the strict reading is a character
  };
  const Case cases[] = {
      {"A", 1, 1, U'A'},
      {"\xC3\xA9", 2, 2, U'\u00E9'},
      {"\xE2\x82\xAC", 3, 3, U'\u20AC'},
      {"\xF0\x9F\x98\x80", 4, 4, U'\U0001F600'},
      {"\xF4\x8F\xBF\xBF", 4, 4, U'\U0010FFFF'},
      {"\xC0\xAF", 0, 2, 0},          // overlong "/"
      {"\xE0\x80\xAF", 0, 3, 0},      // overlong "/"
      {"\xED\xA0\x80", 0, 3, 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0, 4, 0},  // above U+10FFFF
      {"\xF8\x80\x80\x80", 0, 4, 0},  // no such lead byte
      {"\x80", 0, 0, 0},              // a continuation byte alone
      {"\xC3", 0, 0, 0},              // cut short
      {"\xE2\x82", 0, 0, 0},
      {"\xC3(", 0, 0, 0},  // not followed by a continuation byte
  };
  for (const auto& c : cases) {
    char32_t code = U'?';
    EXPECT_EQ(fw::utf8_decode(c.bytes, 0, code), c.strict_length) << c.bytes;
    EXPECT_EQ(code, c.strict_length > 0 ? c.code : U'?') << "unchanged when refused: " << c.bytes;
    EXPECT_EQ(fw::utf8_decode(c.bytes, 0, code, fw::Utf8Rules::lenient), c.lenient_length) << c.bytes;
    EXPECT_EQ(fw::utf8_valid(c.bytes), c.strict_length == c.bytes.size()) << c.bytes;
  }
  char32_t code = 0;
  EXPECT_EQ(fw::utf8_decode("ab", 2, code), 0u);  // past the end
}

TEST(Utf8Repair, EachMaximalIllFormedSubpartBecomesOneReplacement) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"h\xC3\xA9 \xF0\x9F\x98\x80", "h\xC3\xA9 \xF0\x9F\x98\x80"},
      {"\xFF", kFffd},
      {"a\x80"
       "b",
       "a" + kFffd + "b"},
      {"\xE2\x82(", kFffd + "("},             // a valid prefix, then a stranger: one U+FFFD
      {"\xE2\x82", kFffd},                    // cut short at the end
      {"\xF0\x9F\x98", kFffd},
      {"\xC0\xAF", kFffd + kFffd},            // C0 never starts a character
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},  // ED A0 is no valid prefix
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"\xE0\xA0\xC3\xA9", kFffd + "\xC3\xA9"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(fw::to_valid_utf8(in), want) << in;
    std::string streamed;
    fw::Utf8Sink sink(streamed);
    for (char c : in) sink.put(static_cast<std::uint8_t>(c));
    sink.finish();
    EXPECT_EQ(streamed, want) << in;
  }
}

TEST(Utf8Text, PrefixTrimAndWords) {
  EXPECT_EQ(fw::utf8_prefix("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(fw::utf8_prefix("ab", 5), "ab");
  EXPECT_EQ(fw::utf8_prefix("ab", 0), "");

  const std::pair<std::string, std::string> trims[] = {
      {"", ""},
      {"  a b \t\n", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},  // no-break space, ideographic space
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},  // zero-width space is not white space
      {"\x85 x", "\x85 x"},            // a stray byte ends the trim
  };
  for (const auto& [in, want] : trims) EXPECT_EQ(fw::trim_unicode_space(in), want) << in;

  using Words = std::vector<std::string_view>;
  EXPECT_EQ(fw::split_unicode_space(""), Words{});
  EXPECT_EQ(fw::split_unicode_space("  GET /x\xE2\x80\xA8HTTP/1.1 "), (Words{"GET", "/x", "HTTP/1.1"}));
  EXPECT_TRUE(fw::is_unicode_space(U'\u2029'));
  EXPECT_FALSE(fw::is_unicode_space(U'\u200B'));
}

}  // namespace
