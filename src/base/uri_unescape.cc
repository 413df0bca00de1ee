/*
 * Decodes percent escapes in a single pass and copies every other byte; one bad or zero escape
 * rejects the whole text.
 */
#include "base/uri_unescape.h"

#include "base/ascii.h"

namespace fw {

std::optional<std::string> uri_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_digit_value(text[i + 1]);
    const int low = hex_digit_value(text[i + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    // For "%4a": 4 * 16 + 10 = 74, the byte 'J'.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace fw
