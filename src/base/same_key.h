// Comparing a secret the caller presents with the one expected.
#pragma once

#include <string_view>

namespace fw {

// Whether `a` and `b` are the same text, in a time that does not depend on where they
// differ (only on their length).
bool same_key(std::string_view a, std::string_view b);

}  // namespace fw
