// The strict JSON reader: it accepts what the JSON library accepts (except a byte-order
// mark) with the same value, and the value written out reads back equal, without
// duplicates. Deep nesting is part of the seed corpus and the dictionary.
#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "webota/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto strict = orvo::parse_strict_json(text);
  const auto loose = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (text.starts_with("\xEF\xBB\xBF"))
    fuzz::check(!strict, "a byte-order mark is refused");
  else
    fuzz::check(strict.has_value() == !loose.is_discarded(), "strict reading accepts exactly the JSON texts");
  if (!strict) {
    fuzz::check(!strict.error().empty(), "a refusal says why");
    return 0;
  }
  fuzz::check(strict->value == loose, "strict reading gives the library's value");
  for (const auto& d : strict->duplicates)
    fuzz::check(strict->has_duplicate(d.where, d.key), "every duplicate is found again");
  const auto again = orvo::parse_strict_json(strict->value.dump());
  fuzz::check(again && again->value == strict->value && again->duplicates.empty(),
              "the written value reads back unchanged");
  return 0;
}
