/*
 * Validates, decodes, trims and splits UTF-8 text, and repairs ill-formed bytes. One table,
 * lead_of, drives both the strict decoder and the streaming Utf8Sink, so the two accept the same
 * sequences; the lenient decoder checks only the shape of the lead byte and its continuation
 * bytes. The trimming and splitting helpers decode with the strict rules and test each character
 * with is_unicode_space. to_valid_utf8 feeds every byte through a Utf8Sink and then calls finish,
 * so a sequence cut off at the end still yields U+FFFD.
 */
#include "base/utf8.h"

namespace fw {

namespace {

// The UTF-8 encoding of U+FFFD, appended once for each ill-formed subpart.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// What a lead byte of well-formed UTF-8 announces (the Unicode Standard's Table 3-7): how
// many continuation bytes follow, and the range the first of them must lie in (the later
// ones lie in 80-BF). `need` is -1 for a byte that cannot start a character.
struct Lead {
  int need;
  // By default any continuation byte may come first; lead_of narrows this range only for E0, ED,
  // F0 and F4.
  std::uint8_t lo = 0x80, hi = 0xBF;
};

Lead lead_of(std::uint8_t b) {
  if (b < 0x80) return {0};
  if (b >= 0xC2 && b <= 0xDF) return {1};
  if (b == 0xE0) return {2, 0xA0, 0xBF};  // no overlong forms
  if (b == 0xED) return {2, 0x80, 0x9F};  // no surrogates
  if (b >= 0xE1 && b <= 0xEF) return {2};
  if (b == 0xF0) return {3, 0x90, 0xBF};  // no overlong forms
  if (b == 0xF4) return {3, 0x80, 0x8F};  // nothing above U+10FFFF
  if (b >= 0xF1 && b <= 0xF3) return {3};
  return {-1};  // a continuation byte alone, C0, C1 or F5-FF
}

std::size_t decode_strict(std::string_view s, std::size_t i, char32_t& code) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  const Lead lead = lead_of(b0);
  if (lead.need < 0) return 0;
  const auto need = static_cast<std::size_t>(lead.need);
  // Every announced byte must exist: a three-byte lead at the last-but-one position gives i + 2 >=
  // size and fails.
  if (i + need >= s.size() && need > 0) return 0;
  // Keeps the lead's payload bits. For E2 82 AC: E2 & 0x0F = 2, then (2 << 6) | 0x02 = 0x82, then
  // (0x82 << 6) | 0x2C = 0x20AC.
  char32_t v = need == 0 ? b0 : b0 & (need == 1 ? 0x1F : need == 2 ? 0x0F : 0x07);
  for (std::size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    const bool ok = k == 1 ? (b >= lead.lo && b <= lead.hi) : continuation(b);
    if (!ok) return 0;
    v = (v << 6) | (b & 0x3F);
  }
  code = v;
  return need + 1;
}

std::size_t decode_lenient(std::string_view s, std::size_t i, char32_t& code) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The length comes from the lead's top bits alone, so F8-FF count as four-byte leads and C0 or
  // C1 starts a two-byte one.
  const std::size_t len = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  char32_t v = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (!continuation(b)) return 0;
    v = (v << 6) | (b & 0x3F);
  }
  code = v;
  return len;
}

}  // namespace

std::size_t utf8_decode(std::string_view s, std::size_t i, char32_t& code, Utf8Rules rules) {
  if (i >= s.size()) return 0;
  return rules == Utf8Rules::strict ? decode_strict(s, i, code) : decode_lenient(s, i, code);
}

bool utf8_valid(std::string_view s) {
  char32_t code;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_decode(s, i, code);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view utf8_prefix(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  // Each pass consumes one lead byte and the continuation bytes after it, so the loop stops after
  // n characters.
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    ++i;
    while (i < s.size() && continuation(static_cast<unsigned char>(s[i]))) ++i;
  }
  return s.substr(0, i);
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  Utf8Sink sink(out);
  for (char c : bytes) sink.put(static_cast<std::uint8_t>(c));
  sink.finish();
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  char32_t code;
  while (begin < s.size()) {
    const std::size_t n = utf8_decode(s, begin, code);
    if (n == 0 || !is_unicode_space(code)) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Steps back over continuation bytes to the start of the last character, but never past begin.
    std::size_t start = end - 1;
    while (start > begin && continuation(static_cast<unsigned char>(s[start]))) --start;
    const std::size_t n = utf8_decode(s, start, code);
    // A decoded length other than end - start means these bytes are not one whole character, so
    // trimming stops here.
    if (n != end - start || !is_unicode_space(code)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_space(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0, start = 0;
  char32_t code;
  while (i < s.size()) {
    const std::size_t n = utf8_decode(s, i, code);
    if (n != 0 && is_unicode_space(code)) {
      if (i > start) words.push_back(s.substr(start, i - start));
      start = i + n;
    }
    i += n == 0 ? 1 : n;  // a stray byte (not expected here) stays part of its word
  }
  if (s.size() > start) words.push_back(s.substr(start));
  return words;
}

void Utf8Sink::put(std::uint8_t b) {
  if (need_ > 0) {
    if (b >= lo_ && b <= hi_) {
      pending_[have_++] = static_cast<char>(b);
      // After the first continuation byte the range widens to 80-BF; the sequence is written out
      // only once it is complete.
      lo_ = 0x80;
      hi_ = 0xBF;
      if (--need_ == 0) {
        out_.append(pending_, static_cast<std::size_t>(have_));
        have_ = 0;
      }
      return;
    }
    replace_pending();  // the sequence so far is a maximal subpart; b starts afresh
  }
  const Lead lead = lead_of(b);
  if (lead.need == 0) {
    out_ += static_cast<char>(b);
  } else if (lead.need < 0) {
    // A byte that cannot start a character becomes one U+FFFD on its own.
    out_ += kReplacement;
  } else {
    need_ = lead.need;
    lo_ = lead.lo;
    hi_ = lead.hi;
    pending_[0] = static_cast<char>(b);
    have_ = 1;
  }
}

void Utf8Sink::finish() {
  if (need_ > 0) replace_pending();
}

void Utf8Sink::replace_pending() {
  out_ += kReplacement;
  have_ = 0;
  need_ = 0;
}

}  // namespace fw
