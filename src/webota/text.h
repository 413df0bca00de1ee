// Small UTF-8 helpers. Texts are byte strings holding UTF-8; "characters" are Unicode
// scalar values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

// Whether `s` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool utf8_valid(std::string_view s);

// The first `n` characters of `s` (all of it when it is shorter).
std::string_view utf8_prefix(std::string_view s, std::size_t n);

// `s` without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view s);

// The words of `s`: the pieces between runs of Unicode white space, none of them empty.
// `s` must be well-formed UTF-8.
std::vector<std::string_view> split_unicode_space(std::string_view s);

}  // namespace orvo
