// Replies and events as the page receives them: JSON text that is always valid UTF-8. A
// text can hold bytes from anywhere (a server's redirect address, a request path, a
// reader's message that quotes what it read); the page's JSON reader refuses invalid
// UTF-8, and nlohmann::json's strict writer throws on it. Every maximal ill-formed
// subsequence becomes one U+FFFD, the substitution of to_valid_utf8.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fw {

// `value` written out as compact JSON. The constants many commands answer (true, false,
// null) are written without the writer.
std::string page_json(const nlohmann::json& value);

// The error text of a failed call as the JSON string the page receives.
std::string page_error_json(std::string_view text);

}  // namespace fw
