/*
 * Turns an HTTP response body into UTF-8 text. body_text picks a charset from the Content-Type's
 * charset parameter through charset_of and charset_of_label, and defaults to UTF-8. A leading
 * byte-order mark overrides that choice. The bytes then go to from_utf16, from_cp1252 or
 * fw::to_valid_utf8. The two local decoders emit every code point through append_utf8 and put
 * U+FFFD where UTF-16 input cannot be decoded.
 */
#include "native/body_text.h"

#include <array>
#include <cstdint>

#include "base/ascii.h"
#include "base/utf8.h"

namespace orvo {

namespace {

enum class Charset { utf8, utf16le, utf16be, windows1252 };

constexpr std::uint32_t kReplacement = 0xFFFD;

// windows-1252 at 0x80-0x9F; everything else maps to the same code point.
constexpr std::array<std::uint16_t, 32> kCp1252High = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool one_of(std::string_view label, std::initializer_list<std::string_view> names) {
  for (auto name : names)
    if (fw::ascii_iequals(label, name)) return true;
  return false;
}

// Labels with no byte order, such as "utf-16" and "unicode", are read as little-endian. The ASCII
// and Latin-1 names share the windows-1252 decoder. An unknown label gives no charset.
std::optional<Charset> charset_of_label(std::string_view label) {
  if (one_of(label, {"utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "x-unicode20utf8"}))
    return Charset::utf8;
  if (one_of(label, {"utf-16le", "utf-16", "ucs-2", "unicode", "csunicode", "iso-10646-ucs-2", "unicodefeff"}))
    return Charset::utf16le;
  if (one_of(label, {"utf-16be", "unicodefffe"})) return Charset::utf16be;
  if (one_of(label, {"windows-1252", "cp1252", "x-cp1252", "iso-8859-1", "iso8859-1", "iso88591", "iso_8859-1",
                     "iso_8859-1:1987", "latin1", "l1", "cp819", "ibm819", "iso-ir-100", "csisolatin1", "us-ascii",
                     "ascii", "ansi_x3.4-1968"}))
    return Charset::windows1252;
  return std::nullopt;
}

// The charset parameter of a media type, e.g. `application/json; charset="UTF-8"`.
std::optional<Charset> charset_of(std::string_view content_type) {
  std::size_t semi = content_type.find(';');
  // Steps over each ";" in turn, and the first parameter named charset decides, even when its
  // label is unknown. Example: "text/html; q=1; charset=\"Latin1\"" skips q, unquotes Latin1 and
  // yields windows-1252.
  while (semi != std::string_view::npos) {
    content_type.remove_prefix(semi + 1);
    semi = content_type.find(';');
    const std::string_view param = fw::trim(content_type.substr(0, semi));
    const auto eq = param.find('=');
    if (eq == std::string_view::npos || !fw::ascii_iequals(fw::trim(param.substr(0, eq)), "charset")) continue;
    std::string_view value = fw::trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return charset_of_label(value);
  }
  return std::nullopt;
}

// Encodes one code point in one to four bytes. Example: 0xE9 becomes 0xC3 0xA9, since 0xE9 >> 6 is
// 3 and 0xE9 & 0x3F is 0x29.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string from_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<std::uint32_t>(little_endian ? (b << 8 | a) : (a << 8 | b));
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const std::uint32_t u = unit(i);
    // A high surrogate followed by a low one forms one code point. Example: 0xD83D, 0xDE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const std::uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    // Any surrogate left unpaired becomes U+FFFD; every other unit is its own code point.
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
  }
  if (i < bytes.size()) append_utf8(out, kReplacement);  // an odd byte at the end
  return out;
}

std::string from_cp1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Only bytes 0x80-0x9F go through the table; any other byte is its own code point, so 0xE9 comes
  // out as U+00E9 in two bytes.
  for (unsigned char c : bytes) append_utf8(out, (c >= 0x80 && c <= 0x9F) ? kCp1252High[c - 0x80] : c);
  return out;
}

}  // namespace

std::string body_text(std::string_view body, std::optional<std::string_view> content_type) {
  // No header, no charset parameter and an unknown label all mean UTF-8.
  Charset charset = content_type ? charset_of(*content_type).value_or(Charset::utf8) : Charset::utf8;
  // A mark wins over the header and is removed before decoding, so a UTF-16LE mark in a body
  // labelled windows-1252 still decodes as UTF-16LE.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") {
    charset = Charset::utf8, body.remove_prefix(3);
  } else if (body.substr(0, 2) == "\xFF\xFE") {
    charset = Charset::utf16le, body.remove_prefix(2);
  } else if (body.substr(0, 2) == "\xFE\xFF") {
    charset = Charset::utf16be, body.remove_prefix(2);
  }
  switch (charset) {
    case Charset::utf16le: return from_utf16(body, true);
    case Charset::utf16be: return from_utf16(body, false);
    case Charset::windows1252: return from_cp1252(body);
    case Charset::utf8: break;
  }
  return fw::to_valid_utf8(body);
}

}  // namespace orvo
