// TEMPORARY COPY for the network bridge branch: the shared decoder is written elsewhere;
// drop this file (and percent_decode.cc) in favour of that one when merging.
//
// percent_decode: "%" followed by two hexadecimal digits becomes that byte; everything else
// ("+" included, and a "%" that does not begin a complete escape) is copied unchanged. The
// result is valid UTF-8: each maximal ill-formed subsequence becomes one U+FFFD. Never fails.
#pragma once

#include <string>
#include <string_view>

namespace orvo {

std::string percent_decode(std::string_view text);

}  // namespace orvo
