/*
 * Checks that fw::same_key is true only for byte-identical texts: a change in the first or last
 * byte, a change of letter case, or a length one shorter or longer all give false.
 */
#include "base/same_key.h"

#include <gtest/gtest.h>

namespace {

TEST(SameKey, EqualOnlyForTheSameText) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  const std::pair<std::string, bool> cases[] = {
      {key, true},
      {"1123456789abcdef0123456789abcdef", false},  // first byte
      {"0123456789abcdef0123456789abcdee", false},  // last byte
      {"0123456789ABCDEF0123456789ABCDEF", false},  // case counts
      {key.substr(0, 31), false},
      {key + "0", false},
      {"", false},
      {std::string(32, '\0'), false},
  };
  for (const auto& [given, want] : cases) EXPECT_EQ(fw::same_key(given, key), want) << given;
  EXPECT_TRUE(fw::same_key("", ""));
}

}  // namespace
