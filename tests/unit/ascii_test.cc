/*
 * Checks that to_hex gives two lower-case digits per byte, zeros included.
 */
#include "base/ascii.h"

#include <gtest/gtest.h>

namespace {

TEST(ToHex, LowerCaseWithLeadingZeros) {
  EXPECT_EQ(fw::to_hex(std::string("\x00\xab\xff", 3)), "00abff");
  EXPECT_EQ(fw::to_hex(""), "");
}

}  // namespace
