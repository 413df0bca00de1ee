// Strict reading of the shell's own JSON files: exactly one value with only JSON white
// space around it (no byte-order mark, no comments), and a record of every key that
// stands twice in one object. The later of two equal keys is the one kept in `value`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace orvo {

struct StrictJson {
  nlohmann::json value;
  struct Duplicate {
    std::vector<std::string> where;  // keys and array indexes leading to the object
    std::string key;
  };
  std::vector<Duplicate> duplicates;

  // Whether the object reached by `where` holds `key` more than once.
  bool has_duplicate(const std::vector<std::string>& where, std::string_view key) const;
};

// Parses `text`; a failure carries the reader's message.
tl::expected<StrictJson, std::string> parse_strict_json(std::string_view text);

// Whether `v` is a JSON integer (no fraction, no exponent) of 0 or more.
bool is_non_negative_integer(const nlohmann::json& v);

}  // namespace orvo
