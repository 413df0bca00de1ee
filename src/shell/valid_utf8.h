// Turning arbitrary bytes into valid UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace orvo {

// Returns the bytes as UTF-8 text: well-formed sequences are copied unchanged and each
// maximal ill-formed subpart becomes one U+FFFD (the Unicode Standard's substitution
// practice). Never fails; the result is the input itself when it is already valid.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace orvo
