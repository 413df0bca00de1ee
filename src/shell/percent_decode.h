// percent_decode: "%" and two hexadecimal digits become that byte; every other byte,
// "%" and "+" included, is copied unchanged. The resulting bytes are then read as UTF-8 and
// each maximal ill-formed subsequence becomes one U+FFFD. Never fails; one pass; the
// output is allocated once at the input's length (it can only grow past it when the input
// itself is not valid UTF-8).
#pragma once

#include <string>
#include <string_view>

namespace orvo {

std::string percent_decode(std::string_view text);

}  // namespace orvo
