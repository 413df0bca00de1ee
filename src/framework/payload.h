// The arguments of a call to the page IPC, read from the request's body.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/invoke.h"

namespace fw {

// Raw bytes when the content type starts with "application/octet-stream"; else the body
// as JSON, the empty body as an empty object. Nothing when the body is not JSON.
std::optional<Payload> decode_payload(const std::string& body, std::optional<std::string_view> content_type);

}  // namespace fw
