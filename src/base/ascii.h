// ASCII helpers for protocol texts (header names, methods, hexadecimal digits). Header
// only: the HTTP module, which links nothing of the framework, uses them too.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// The text with its ASCII letters in lower case; every other byte stays as it is.
inline std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Equal when the texts differ at most in the case of ASCII letters.
inline bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

// The value of one hexadecimal digit (either case), or -1 for any other character.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether the text is an HTTP token (a method or a header name): one or more of the
// letters, digits and !#$%&'*+-.^_`|~.
inline bool is_http_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// The space characters of HTTP texts: space, tab, carriage return and line feed.
inline constexpr std::string_view kHttpSpace = " \t\r\n";

// `s` without the bytes of `front` at its start and those of `back` at its end.
inline std::string_view trim(std::string_view s, std::string_view front = kHttpSpace,
                             std::string_view back = kHttpSpace) {
  while (!s.empty() && front.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && back.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

enum class HexCase { lower, upper };

// The hexadecimal digit of a value 0-15.
inline char hex_digit(unsigned value, HexCase letters = HexCase::lower) {
  return (letters == HexCase::lower ? "0123456789abcdef" : "0123456789ABCDEF")[value & 0xF];
}

// Two hexadecimal digits per byte, high digit first.
inline std::string to_hex(std::string_view bytes, HexCase letters = HexCase::lower) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += hex_digit(b >> 4, letters);
    out += hex_digit(b, letters);
  }
  return out;
}

// An optional "+" and then one or more ASCII digits, as an unsigned 64-bit number; nothing
// for any other text or on overflow.
inline std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace fw
