// Standard HTTP reason phrases, for error texts that name a status.
#pragma once

#include <string>
#include <string_view>

namespace orvo {

// The standard reason phrase of a status code ("Not Found" for 404), or
// "<unknown status code>" for a code that has none.
std::string_view reason_phrase(long status);

// The status as its number, a blank and its reason phrase ("404 Not Found").
std::string status_text(long status);

}  // namespace orvo
