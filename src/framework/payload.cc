#include "framework/payload.h"

#include "base/strict_json.h"

namespace fw {

tl::expected<Payload, std::string> decode_payload(const std::string& body,
                                                  std::optional<std::string_view> content_type) {
  if (content_type && content_type->starts_with("application/octet-stream")) return Bytes(body.begin(), body.end());
  // The empty body and "{}", what most calls send, are the empty object without a parse.
  if (body.empty() || body == "{}") return nlohmann::json::object();
  auto parsed = read_json(body, {.byte_order_mark = true});
  if (!parsed) return tl::unexpected(std::move(parsed.error().text));
  return Payload(std::move(*parsed));
}

}  // namespace fw
