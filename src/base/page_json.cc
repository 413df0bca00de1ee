#include "base/page_json.h"

namespace fw {

// The writer's own replacement gives exactly what to_valid_utf8 gives for each text (one
// U+FFFD per maximal ill-formed subsequence) without a copy of the value.
std::string page_json(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_null()) return "null";
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string page_error_json(std::string_view text) { return page_json(nlohmann::json(std::string(text))); }

}  // namespace fw
