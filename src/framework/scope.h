// Pattern matching for the access check: labels of windows and web views, and the URLs a
// command may reach.
#pragma once

#include <string_view>

#include "framework/context.h"

namespace fw {

// Whether `text` matches `pattern`, in which "*" stands for any text (the empty text and
// "/" included) and every other character stands for itself, case included.
bool wildcard_match(std::string_view pattern, std::string_view text);

// Whether `url` lies inside `scope`: some value of `allow` matches it and no value of
// `deny` does. A value matches when it is an object whose "url" is a text pattern that
// matches the whole URL (wildcard_match); any other value matches nothing. The URL is
// compared as given: callers hand in the URL exactly as the request will use it.
bool url_in_scope(const UrlScope& scope, std::string_view url);

}  // namespace fw
