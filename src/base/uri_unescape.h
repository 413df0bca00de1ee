// Percent-decoding of the path of a request to one of the application's own schemes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fw {

// "%" and two hexadecimal digits (either case) become that byte; every other byte, "+"
// included, stays as it is. Nothing when a "%" is not followed by two hexadecimal digits
// or an escape stands for the byte 0: callers then keep the text undecoded.
std::optional<std::string> uri_unescape(std::string_view text);

}  // namespace fw
