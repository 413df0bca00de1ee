/*
 * Builds and checks export file names. sanitize_file_name and is_blank walk UTF-8 text one
 * character at a time through next_char. export_file_name chains percent decoding, cleaning and a
 * fallback to the default name. split_file_name, candidate_name and is_openable then turn a
 * cleaned name into numbered candidates and decide how the saved file is shown.
 */
#include "shell/file_names.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/percent_decode.h"
#include "base/utf8.h"

namespace orvo {

namespace {

// The character at s[i] and its length, read leniently; a byte that does not start a
// sequence is taken alone (as U+FFFD).
char32_t next_char(std::string_view s, std::size_t i, std::size_t& len) {
  char32_t code = 0xFFFD;
  len = fw::utf8_decode(s, i, code, fw::Utf8Rules::lenient);
  // A zero length still advances one byte, so the loops that call this always make progress.
  if (len == 0) len = 1;
  return code;
}

}  // namespace

std::string sanitize_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    std::size_t len = 1;
    const char32_t c = next_char(name, i, len);
    // The test uses the decoded character, but a character that is kept is copied as its original
    // bytes.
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
    if (!fw::is_unicode_space(next_char(text, i, len))) return false;
    i += len;
  }
  return true;
}

std::string export_file_name(std::optional<std::string_view> suggested) {
  // Decoding happens before cleaning, so "a%2Fb" becomes "a/b" and then "a-b".
  const std::string cleaned = sanitize_file_name(fw::percent_decode(suggested.value_or(kDefaultExportName)));
  if (is_blank(cleaned)) return std::string(kDefaultExportName);
  return cleaned;
}

NameParts split_file_name(std::string_view name) {
  if (name == "." || name == "..") return {std::nullopt, ""};
  const auto k = name.rfind('.');
  // ".bashrc" keeps the whole name as its stem; "a.tar.gz" gives "a.tar" and ".gz".
  if (k == std::string_view::npos || k == 0) return {std::string(name), ""};
  return {std::string(name.substr(0, k)), std::string(name.substr(k))};
}

std::string candidate_name(std::string_view stem, std::uint64_t count, std::string_view extension_part) {
  std::string out(stem);
  // Counts 0 and 1 both give the plain name.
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
  // substr(1) drops the "."; a bare "." leaves "", which is not in the list.
  const std::string ext = fw::ascii_lower(std::string(extension_part.substr(1)));
  return std::find(OPENABLE_EXTENSIONS.begin(), OPENABLE_EXTENSIONS.end(), ext) != OPENABLE_EXTENSIONS.end();
}

}  // namespace orvo
