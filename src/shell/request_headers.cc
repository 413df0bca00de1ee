/*
 * Passes on a request header value only when every byte is a tab or printable ASCII.
 */
#include "shell/request_headers.h"

namespace orvo {

bool usable_header_value(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    // DEL and every byte from 0x80 up fail, so a value holding non-ASCII UTF-8 counts as absent.
    if (b != 0x09 && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

std::optional<std::string_view> usable_header(const fw::Headers& headers, std::string_view name) {
  const auto value = headers.get(name);
  if (!value || !usable_header_value(*value)) return std::nullopt;
  return value;
}

}  // namespace orvo
