// Semantic versions (major.minor.patch, optional "-pre.release" and "+build" parts).
#pragma once

#include <optional>
#include <string_view>

#include "framework/context.h"

namespace fw {

// The version, or none when the text is not exactly a semantic version: three numbers
// without leading zeros, then optionally "-" and dot-separated pre-release identifiers
// ([0-9A-Za-z-], numeric ones without leading zeros) and "+" and build identifiers.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: negative when a < b, 0 when equal, positive when a > b. Build metadata does
// not count; a pre-release is lower than its release; pre-release identifiers compare
// numerically when both are numbers, else by bytes, numbers lower than words.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace fw
