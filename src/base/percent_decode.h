// Percent decoding: "%" and two hexadecimal digits become that byte; every other byte, "%"
// and "+" included, is copied unchanged. Never fails; one pass; the output is allocated
// once at the input's length.
#pragma once

#include <string>
#include <string_view>

namespace fw {

// What the decoded bytes become. `bytes`: they are the result as they are. `valid_utf8`:
// they are read as UTF-8 and each maximal ill-formed subsequence becomes one U+FFFD (the
// result can then grow past the input's length when the input is not valid UTF-8).
enum class PercentDecoded { bytes, valid_utf8 };

std::string percent_decode(std::string_view text, PercentDecoded as = PercentDecoded::valid_utf8);

}  // namespace fw
