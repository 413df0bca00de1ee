#include "base/percent_decode.h"

#include <gtest/gtest.h>

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(PercentDecode, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain text/with:parts", "plain text/with:parts"},
      {"a%20b", "a b"},
      {"%41%42", "AB"},
      {"%4a", "J"},
      {"%4A", "J"},
      {"%", "%"},
      {"a%", "a%"},
      {"%4", "%4"},
      {"x%4", "x%4"},
      {"%zz", "%zz"},
      {"%G1", "%G1"},
      {"%4 ", "%4 "},
      {"%%41", "%A"},
      {"%+5", "%+5"},
      {"%-5", "%-5"},
      {"a+b", "a+b"},
      {"%C3%A9", "\xC3\xA9"},
      {"%E2%82%AC", "\xE2\x82\xAC"},
      {"%c3%a9", "\xC3\xA9"},
      {"%C3\xA9" /* escape then literal continuation byte */, "\xC3\xA9"},
      {"%FF", kFffd},
      {"x%C3", "x" + kFffd},
      {"%C3x", kFffd + "x"},
      {"%A\xE2\x82\xAC", "%A\xE2\x82\xAC"},
      {"%\xC3\xA9", "%\xC3\xA9"},
      {"%\xE2\x82\xACx",
       "%\xE2\x82\xAC"
       "x"},
      {"%00", std::string(1, '\0')},
      {"\xC3\xA9t\xC3\xA9 %E2%82%AC", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"},
      // Maximal subparts: a truncated three-byte sequence is one replacement ...
      {"%E2%82", kFffd},
      {"%E2%82x", kFffd + "x"},
      // ... a lead byte followed by a fresh lead restarts there ...
      {"%E2%E2%82%AC", kFffd + "\xE2\x82\xAC"},
      // ... and bytes that can never begin a sequence are one replacement each.
      {"%C0%AF", kFffd + kFffd},
      {"%80%80", kFffd + kFffd},
      {"%ED%A0%80", kFffd + kFffd + kFffd},  // a surrogate
      {"%E0%80%AF", kFffd + kFffd + kFffd},  // overlong
      {"%F4%90%80%80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"%F0%9F%98", kFffd},
      {"%F5%80", kFffd + kFffd},
      {"a%FFb%FEc", "a" + kFffd + "b" + kFffd + "c"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(fw::percent_decode(in), want) << "input '" << in << "'";
}

TEST(PercentDecode, InvalidLiteralBytesAreReplacedToo) {
  EXPECT_EQ(fw::percent_decode("a\xFF"
                               "b"),
            "a" + kFffd + "b");
  EXPECT_EQ(fw::percent_decode(std::string(100, '\x80')).size(), 300u);
}

}  // namespace
