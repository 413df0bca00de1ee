// The arguments of a call to the page IPC, read from the request's body.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "framework/invoke.h"

namespace fw {

// Raw bytes when the content type starts with "application/octet-stream"; else the body
// as JSON (read by read_json: nested at most kMaxJsonDepth levels, a leading byte-order
// mark skipped), the empty body as an empty object. The reader's message when the body is
// not such JSON.
tl::expected<Payload, std::string> decode_payload(const std::string& body,
                                                  std::optional<std::string_view> content_type);

}  // namespace fw
