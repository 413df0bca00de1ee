// The strict JSON reader: it accepts what the JSON library accepts (except a byte-order
// mark and nesting beyond its limit) with the same value, every duplicate it records names
// a key of its object, the value written out reads back equal, without duplicates, and a
// refusal says why in UTF-8.
// Deep nesting is part of the seed corpus and the dictionary.
#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "base/utf8.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto strict = fw::parse_strict_json(text);
  const auto loose = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (text.starts_with("\xEF\xBB\xBF"))
    fuzz::check(!strict, "a byte-order mark is refused");
  else
    fuzz::check(strict.has_value() == (!loose.is_discarded() && fuzz::json_nesting(loose) <= fw::kMaxJsonDepth),
                "strict reading accepts exactly the JSON texts within the nesting limit");
  if (!strict) {
    fuzz::check(!strict.error().text.empty(), "a refusal says why");
    fuzz::check(fw::utf8_valid(strict.error().text), "a refusal's text is UTF-8, whatever the text held");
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
