// Strict reading of JSON texts: exactly one value with only JSON white space around it (no
// comments; no byte-order mark unless allowed), nested at most `max_depth` levels, and a
// record of every key that stands twice in one object. The later of two equal keys is the
// one kept in `value`. Reading is linear in the size of the text and never throws.
//
// Every JSON text the program is handed from outside (a page's call, a server's answer, a
// file) is read here, so that no reader builds a value deeper than the writer, the copy and
// the comparison of nlohmann::json (all recursive) can take on a thread's stack.
#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace fw {

// Arrays and objects nested deeper than this make a text unreadable. The shell's own
// records nest three levels, a page's arguments and a server's answers a few more; the
// bound keeps hostile texts cheap to refuse and every later walk of the value shallow.
inline constexpr std::size_t kMaxJsonDepth = 64;

struct StrictJson {
  nlohmann::json value;
  // (object, key) for every key given twice in that object; objects are named by the
  // address of their member map, which stays put while `value` lives.
  std::set<std::pair<const nlohmann::json::object_t*, std::string>> duplicates;
  // Values that a later equal key replaced, kept so that no address above is reused.
  std::shared_ptr<std::vector<nlohmann::json>> replaced;

  // Whether `object`, a part of `value`, holds `key` more than once.
  bool has_duplicate(const nlohmann::json& object, const std::string& key) const;
};

// What a text may hold beyond the strict form. The defaults suit the shell's own files.
struct JsonAllowance {
  std::size_t max_depth = kMaxJsonDepth;
  bool byte_order_mark = false;  // a UTF-8 byte-order mark before the value, then skipped
};

// Why a text could not be read.
struct JsonError {
  // Nested deeper than the allowance (the text may be well-formed JSON all the same).
  bool too_deep = false;
  std::string text;  // the reader's message, valid UTF-8 whatever the text held
};

// Parses `text`; a failure carries the reader's message.
tl::expected<StrictJson, JsonError> parse_strict_json(std::string_view text, JsonAllowance allowance = {});

// The reader's message for a text nested deeper than `max_depth` levels (which may be
// well-formed JSON all the same): "nested deeper than <max_depth> levels".
std::string too_deep_message(std::size_t max_depth);

// The value of `text` read by parse_strict_json, for a reader that has no use for the record
// of repeated keys (the later of two equal keys counts, as everywhere).
tl::expected<nlohmann::json, JsonError> read_json(std::string_view text, JsonAllowance allowance = {});

// Whether `v` is a JSON integer (no fraction, no exponent) of 0 or more.
bool is_non_negative_integer(const nlohmann::json& v);

}  // namespace fw
