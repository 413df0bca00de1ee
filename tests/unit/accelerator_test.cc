/*
 * Checks conversion of accelerator strings to GTK's form. Modifiers become bracketed tags and are
 * written once even when repeated, as Control+Ctrl+Plus shows. Named keys such as PageDown take
 * GTK's spelling. Malformed input gives an error that quotes the input and the offending part in
 * lower case.
 */
#include "framework/core/accelerator.h"

#include <gtest/gtest.h>

namespace {

TEST(Accelerator, ToGtk) {
  const std::pair<const char*, const char*> good[] = {
      {"CmdOrCtrl+S", "<Control>s"},   {"Ctrl+Shift+K", "<Control><Shift>k"},
      {"alt+F4", "<Alt>F4"},           {"F12", "F12"},
      {"Super+Space", "<Super>space"}, {"Control+Ctrl+Plus", "<Control>plus"},
      {"PageDown", "Page_Down"},       {"Shift+1", "<Shift>1"},
  };
  for (const auto& [in, want] : good) {
    auto got = fw::accelerator_to_gtk(in);
    // ASSERT ends the test at the first input that fails to convert, so the next line never
    // dereferences an error result.
    ASSERT_TRUE(got) << in << ": " << got.error();
    EXPECT_EQ(*got, want) << in;
  }
  const std::pair<const char*, const char*> bad[] = {
      {"", "the accelerator \"\" names no key"},
      {"Ctrl+", "the accelerator \"Ctrl+\" names no key"},
      {"Hyper+S", "the accelerator \"Hyper+S\" has an unknown modifier \"hyper\""},
      {"Ctrl+F25", "the accelerator \"Ctrl+F25\" has an unknown key \"f25\""},
      {"Ctrl+Shift", "the accelerator \"Ctrl+Shift\" has an unknown key \"shift\""},
  };
  for (const auto& [in, want] : bad) EXPECT_EQ(fw::accelerator_to_gtk(in).error(), want) << in;
}

}  // namespace
