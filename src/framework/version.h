// The version of this framework layer, as the app group reports it.
#pragma once

namespace fw {

inline constexpr char kFrameworkVersion[] = "1.0.0";

}  // namespace fw
