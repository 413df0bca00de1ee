// The strict JSON reader: it accepts what the JSON library accepts (except a byte-order
// mark and nesting beyond its limit) with the same value, every duplicate it records names
// a key of its object, and the value written out reads back equal, without duplicates.
// Deep nesting is part of the seed corpus and the dictionary.
#include <algorithm>
#include <cstddef>

#include <nlohmann/json.hpp>

#include "framework/strict_json.h"
#include "fuzz_check.h"

namespace {

// How many arrays and objects stand inside each other in `v` at the deepest point.
std::size_t nesting(const nlohmann::json& v) {
  if (!v.is_structured()) return 0;
  std::size_t inner = 0;
  for (const auto& child : v) inner = std::max(inner, nesting(child));
  return inner + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto strict = fw::parse_strict_json(text);
  const auto loose = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (text.starts_with("\xEF\xBB\xBF"))
    fuzz::check(!strict, "a byte-order mark is refused");
  else
    fuzz::check(strict.has_value() == (!loose.is_discarded() && nesting(loose) <= fw::kMaxJsonDepth),
                "strict reading accepts exactly the JSON texts within the nesting limit");
  if (!strict) {
    fuzz::check(!strict.error().empty(), "a refusal says why");
    return 0;
  }
  fuzz::check(strict->value == loose, "strict reading gives the library's value");
  for (const auto& [object, key] : strict->duplicates)
    fuzz::check(object->count(key) == 1, "every duplicate names a key of its object");
  const auto again = fw::parse_strict_json(strict->value.dump());
  fuzz::check(again && again->value == strict->value && again->duplicates.empty(),
              "the written value reads back unchanged");
  return 0;
}
