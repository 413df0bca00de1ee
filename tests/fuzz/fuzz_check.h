// Shared pieces of the fuzz targets. A broken property aborts with its description, so
// libFuzzer stops and keeps the input that broke it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fuzz {

inline void check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Every byte written as "%" and two upper-case hexadecimal digits.
inline std::string percent_encode_all(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

// How many arrays and objects stand inside each other in `v` at the deepest point.
inline std::size_t json_nesting(const nlohmann::json& v) {
  if (!v.is_structured()) return 0;
  std::size_t inner = 0;
  for (const auto& child : v) inner = std::max(inner, json_nesting(child));
  return inner + 1;
}

}  // namespace fuzz
