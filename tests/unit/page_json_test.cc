#include "base/page_json.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace {

using nlohmann::json;

// Texts from outside (a redirect's address, a request path, a reader's message) with bytes
// that are no UTF-8: cut sequences, stray continuation bytes, overlong forms, surrogates.
const std::string kHostile[] = {
    "ftp://localhost/\xFF", "Command \xFF not found", "last read: '\xC3'", "\x80\xBF",     "\xC0\xAF",
    "\xED\xA0\x80",         "\xF4\x90\x80\x80",       "ok \xE2\x82\xAC",   "\xF0\x9F\x98",
};

TEST(PageJson, EveryTextReachesThePageAsValidUtf8) {
  for (const auto& text : kHostile) {
    SCOPED_TRACE(text);
    const std::string error = fw::page_error_json(text);
    EXPECT_TRUE(fw::utf8_valid(error));
    EXPECT_EQ(json::parse(error), fw::to_valid_utf8(text));
    // A text inside a value gets the same replacement as an error text.
    const std::string value = fw::page_json(json{{"detail", text}, {"list", {text}}});
    EXPECT_TRUE(fw::utf8_valid(value));
    EXPECT_EQ(json::parse(value), (json{{"detail", fw::to_valid_utf8(text)}, {"list", {fw::to_valid_utf8(text)}}}));
  }
}

TEST(PageJson, ConstantsAndValidTextsAreWrittenAsTheyAre) {
  const json values[] = {true, false, nullptr, 0, "caf\xC3\xA9", json::array({1, "a"}), json{{"b", 1}, {"a", 2}}};
  for (const auto& v : values) EXPECT_EQ(fw::page_json(v), v.dump()) << v.dump();
  EXPECT_EQ(fw::page_error_json("url not allowed"), "\"url not allowed\"");
}

}  // namespace
