// Reading the request headers of a page's call.
#pragma once

#include <optional>
#include <string_view>

#include "framework/invoke.h"

namespace orvo {

// Whether every byte of a header value is a tab or lies in 0x20-0x7E.
bool usable_header_value(std::string_view value);

// The first value of the header `name` (looked up without regard to case), when it is
// usable: every byte is a tab or lies in 0x20-0x7E. A value with any other byte counts as
// absent; a present, empty value is usable. The view points into `headers`.
std::optional<std::string_view> usable_header(const fw::Headers& headers, std::string_view name);

}  // namespace orvo
