// TEMPORARY COPY: the shared percent-decoder is being written on another branch; this copy
// only lets file saving build and is to be dropped in favour of that one at merge.
//
// Decodes percent-encoded text: "%" and two hexadecimal digits become that byte, any other
// "%" is copied, "+" stays "+". The result is valid UTF-8: each maximal ill-formed subpart
// of the decoded bytes becomes U+FFFD. Never fails; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvo {

std::string percent_decode(std::string_view text);

}  // namespace orvo
