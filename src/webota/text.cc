/*
 * Decodes UTF-8 one character at a time through `decode`, which accepts only well-formed
 * characters. Validation, trimming and splitting build on it, while `utf8_prefix` only counts lead
 * bytes and checks nothing. Trimming walks back from the end by skipping continuation bytes to
 * find each character's start.
 */
#include "webota/text.h"

#include <cstdint>

namespace orvo {

namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one character of well-formed UTF-8 starting at `i`; gives its length, 0 when
// the bytes there are not a well-formed character.
std::size_t decode(std::string_view s, std::size_t i, std::uint32_t* cp) {
  // The cast keeps bytes of 0x80 and above positive, so the mask tests below work.
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = at(i);
  std::size_t len;
  std::uint32_t v, min;
  if (c < 0x80) {
    *cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    // Example: C3 A9 gives v = 0x03, then (0x03 << 6) | 0x29 = 0xE9. The `min` value rejects
    // overlong forms, so C0 80 decodes to 0 and fails.
    len = 2, v = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, v = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, v = c & 0x07, min = 0x10000;
  } else {
    // A continuation byte in lead position, and any byte from F8 up, starts no character.
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if (!continuation(at(i + k))) return 0;
    v = (v << 6) | (at(i + k) & 0x3F);
  }
  // Surrogates and values above U+10FFFF are not scalar values, so they are refused even when
  // correctly encoded.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

bool is_space(std::uint32_t c) {
  // This is the Unicode White_Space set: tab through carriage return, space, NEL, no-break spaces,
  // the typographic spaces, the line and paragraph separators and the ideographic space.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool utf8_valid(std::string_view s) {
  std::size_t i = 0;
  std::uint32_t cp;
  while (i < s.size()) {
    std::size_t n = decode(s, i, &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view utf8_prefix(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  // Each step passes one lead byte and its continuation bytes, so "é" (two bytes) counts as one
  // character; the bytes are not validated.
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    ++i;
    while (i < s.size() && continuation(static_cast<unsigned char>(s[i]))) ++i;
  }
  return s.substr(0, i);
}

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  std::uint32_t cp;
  while (begin < s.size()) {
    std::size_t n = decode(s, begin, &cp);
    if (n == 0 || !is_space(cp)) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && continuation(static_cast<unsigned char>(s[start]))) --start;
    std::size_t n = decode(s, start, &cp);
    if (n != end - start || !is_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_space(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0, start = 0;
  std::uint32_t cp;
  while (i < s.size()) {
    const std::size_t n = decode(s, i, &cp);
    if (n != 0 && is_space(cp)) {
      if (i > start) words.push_back(s.substr(start, i - start));
      start = i + n;
    }
    i += n == 0 ? 1 : n;  // a stray byte (not expected here) stays part of its word
  }
  // A word that runs to the end of the text is kept; trailing white space leaves `start` at the
  // end, so nothing empty is added.
  if (s.size() > start) words.push_back(s.substr(start));
  return words;
}

}  // namespace orvo
