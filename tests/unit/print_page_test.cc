/*
 * Checks print_page_reply, which takes the calling web view's label and a callback that asks the
 * window of that label to print, answering null on success or an error otherwise; the callback
 * records each label it is given.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/print_page.h"

namespace {

TEST(PrintPage, HandsTheRequestToTheCallingWindowAndRepliesNull) {
  std::vector<std::string> asked;
  const fw::Reply r = orvo::print_page_reply("main", [&](std::string_view label) {
    asked.emplace_back(label);
    return true;
  });
  EXPECT_EQ(r.kind, fw::Reply::Kind::json);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(asked, std::vector<std::string>{"main"});
}

TEST(PrintPage, FailsWithoutAWebviewWindow) {
  int asked = 0;
  const auto none = [&](std::string_view) {
    ++asked;
    return false;
  };
  // An empty label is refused without calling the callback, while "main" reaches it once and its
  // false answer becomes the error.
  for (const auto& label : {std::string("main"), std::string()}) {
    const fw::Reply r = orvo::print_page_reply(label, none);
    ASSERT_EQ(r.kind, fw::Reply::Kind::error);
    EXPECT_EQ(r.error, "current webview is not a WebviewWindow");
  }
  EXPECT_EQ(asked, 1);  // a web view without a window is not looked up at all
}

}  // namespace
