/*
 * Percent-decodes text in one scan shared by both output modes: raw bytes appended, or bytes fed
 * through a Utf8Sink that makes the result valid UTF-8.
 */
#include "base/percent_decode.h"

#include <cstdint>

#include "base/ascii.h"
#include "base/utf8.h"

namespace fw {

namespace {

template <typename Put>
void decode_into(std::string_view text, Put put) {
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    // Both digits must exist: "%41" at the end decodes, while "%4" is copied unchanged.
    if (text[i] == '%' && i + 2 < n) {
      const int hi = hex_digit_value(text[i + 1]), lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        put(static_cast<std::uint8_t>(hi * 16 + lo));
        i += 3;
        continue;
      }
    }
    put(static_cast<std::uint8_t>(text[i]));
    ++i;
  }
}

}  // namespace

std::string percent_decode(std::string_view text, PercentDecoded as) {
  std::string out;
  out.reserve(text.size());
  if (as == PercentDecoded::bytes) {
    decode_into(text, [&](std::uint8_t b) { out += static_cast<char>(b); });
    return out;
  }
  Utf8Sink sink(out);
  decode_into(text, [&](std::uint8_t b) { sink.put(b); });
  sink.finish();
  return out;
}

}  // namespace fw
