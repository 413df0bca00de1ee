#include "framework/payload.h"

namespace fw {

std::optional<Payload> decode_payload(const std::string& body, std::optional<std::string_view> content_type) {
  if (content_type && content_type->starts_with("application/octet-stream")) return Bytes(body.begin(), body.end());
  // The empty body and "{}", what most calls send, are the empty object without a parse.
  if (body.empty() || body == "{}") return nlohmann::json::object();
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return Payload(std::move(parsed));
}

}  // namespace fw
