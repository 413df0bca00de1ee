#include "shell/file_names.h"

#include <algorithm>

#include "shell/percent_decode.h"

namespace orvo {

namespace {

// Decodes the UTF-8 character at s[i]; returns its code point and sets `len`. A byte that
// does not start a valid sequence is taken alone (code point 0xFFFD).
char32_t next_char(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = b(i);
  std::size_t need = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (need == 0 || i + need > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  char32_t cp = need == 1 ? b0 : need == 2 ? (b0 & 0x1F) : need == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < need; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      len = 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  len = need;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string sanitize_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    std::size_t len = 1;
    const char32_t c = next_char(name, i, len);
    const bool replace = c == '/' || c == ':' || c == '\\' || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (replace)
      out.push_back('-');
    else
      out.append(name.substr(i, len));
    i += len;
  }
  return out;
}

bool is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    if (!is_white_space(next_char(text, i, len))) return false;
    i += len;
  }
  return true;
}

std::string export_file_name(std::optional<std::string_view> suggested) {
  const std::string cleaned = sanitize_file_name(percent_decode(suggested.value_or(DEFAULT_EXPORT_NAME)));
  if (is_blank(cleaned)) return std::string(DEFAULT_EXPORT_NAME);
  return cleaned;
}

NameParts split_file_name(std::string_view name) {
  if (name == "." || name == "..") return {std::nullopt, ""};
  const auto k = name.rfind('.');
  if (k == std::string_view::npos || k == 0) return {std::string(name), ""};
  return {std::string(name.substr(0, k)), std::string(name.substr(k))};
}

std::string candidate_name(std::string_view stem, std::uint64_t count, std::string_view extension_part) {
  std::string out(stem);
  if (count >= 2) {
    out += " (";
    out += std::to_string(count);
    out += ")";
  }
  out += extension_part;
  return out;
}

bool is_openable(std::string_view extension_part) {
  if (extension_part.empty()) return false;
  std::string ext(extension_part.substr(1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  return std::find(OPENABLE_EXTENSIONS.begin(), OPENABLE_EXTENSIONS.end(), ext) != OPENABLE_EXTENSIONS.end();
}

}  // namespace orvo
