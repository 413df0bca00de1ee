/*
 * Converts JSON argument lists into bytes or header pairs, checking each element in order and
 * giving up at the first bad one.
 */
#include "framework/json_lists.h"

#include "base/strict_json.h"

namespace fw {

std::optional<Bytes> json_byte_list(const nlohmann::json& list) {
  if (!list.is_array()) return std::nullopt;
  Bytes out;
  out.reserve(list.size());
  for (const auto& v : list) {
    // Floats ("1.0", "1e2") are refused: only integers written as such count.
    if (!is_non_negative_integer(v) || v.get<std::uint64_t>() > 255) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(v.get<std::uint64_t>()));
  }
  return out;
}

tl::expected<http::HeaderList, std::string> json_header_list(const nlohmann::json& list, const HeaderPairCheck& check) {
  // The empty text only signals a malformed list. The caller adds its own message, while the
  // check's reasons pass through unchanged.
  if (!list.is_array()) return tl::unexpected(std::string());
  http::HeaderList out;
  out.reserve(list.size());
  for (const auto& pair : list) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return tl::unexpected(std::string());
    std::string name = pair[0].get<std::string>(), value = pair[1].get<std::string>();
    // An empty check accepts every well-formed pair.
    if (check) {
      if (auto allowed = check(name, value); !allowed) return tl::unexpected(std::move(allowed.error()));
    }
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

}  // namespace fw
