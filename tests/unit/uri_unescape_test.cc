/*
 * Checks fw::uri_unescape against a table: each %XX escape, in either hex case, decodes once to
 * its byte while "+" stays as it is. A cut or non-hex escape, or one that gives the byte 0, makes
 * the whole result nullopt.
 */
#include "base/uri_unescape.h"

#include <gtest/gtest.h>

namespace {

TEST(UriUnescape, DecodesEscapesOrRefusesTheWholeText) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", ""},
      {"plain/path.html", "plain/path.html"},
      {"a%20b", "a b"},
      {"%2f%2F", "//"},
      {"%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
      {"%ff", "\xff"},
      {"a+b", "a+b"},  // "+" is no space in a path
      {"%25", "%"},
      {"%2541", "%41"},  // decoded once
      {"%", std::nullopt},
      {"abc%4", std::nullopt},
      {"%zz", std::nullopt},
      {"%4g", std::nullopt},
      {"ok%20then%", std::nullopt},
      {"%00", std::nullopt},  // the byte 0 never comes out
      {"a%00b", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(fw::uri_unescape(text), want) << text;
}

}  // namespace
