/*
 * Checks how a response body becomes UTF-8 text. A byte order mark picks the encoding over any
 * charset parameter. Otherwise the charset chooses Latin-1, Windows-1252 or UTF-16, and an unknown
 * or absent charset means UTF-8. Undecodable bytes become the replacement character.
 */
#include "native/body_text.h"

#include <gtest/gtest.h>

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(BodyText, CharsetByteOrderMarkAndRepair) {
  struct Case {
    std::string body;
    std::optional<std::string> content_type;
    std::string text;
  };
  // The charset parameter is found in any position, in any case, with spaces or quotes. In UTF-16
  // a surrogate pair joins into one character, while a lone surrogate or an odd trailing byte
  // becomes one replacement character.
  const Case cases[] = {
      {"plain", std::nullopt, "plain"},
      {"caf\xC3\xA9", "application/json", "caf\xC3\xA9"},
      {"bad\xFF", std::nullopt, "bad" + kFffd},
      {"caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
      {"\x80\x9F", "text/plain;charset=\"windows-1252\"", "\xE2\x82\xAC\xC5\xB8"},
      {"caf\xE9", "text/plain; format=flowed; Charset = latin1 ", "caf\xC3\xA9"},
      {"caf\xE9", "text/plain; charset=koi8-r", "caf" + kFffd},  // unknown: UTF-8
      {std::string("h\0i\0", 4), "text/plain; charset=utf-16le", "hi"},
      {std::string("\0h\0i", 4), "text/plain; charset=UTF-16BE", "hi"},
      {std::string("\x3D\xD8\x00\xDE", 4), "text/plain; charset=utf-16", "\xF0\x9F\x98\x80"},  // a pair
      {std::string("\x00\xD8h\0", 4), "text/plain; charset=utf-16le", kFffd + "h"},  // a lone surrogate
      {std::string("h\0i", 3), "text/plain; charset=utf-16le", "h" + kFffd},          // an odd byte
      {"\xEF\xBB\xBFok", "text/plain; charset=latin1", "ok"},                         // the mark wins
      {std::string("\xFF\xFEh\0", 4), std::nullopt, "h"},
      {std::string("\xFE\xFF\0h", 4), "text/plain; charset=utf-8", "h"},
  };
  for (const auto& c : cases) {
    const std::optional<std::string_view> type =
        c.content_type ? std::optional<std::string_view>(*c.content_type) : std::nullopt;
    EXPECT_EQ(orvo::body_text(c.body, type), c.text) << c.content_type.value_or("(no type)");
  }
}

}  // namespace
