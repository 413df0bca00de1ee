/*
 * Converts between `State` and the JSON text of "state.json". Parsing accepts an object keyed by
 * field name or an array giving the fields by position. A wrong type, a key given twice or an
 * array of the wrong length yields the default `State`, never a partly filled one. Writing always
 * emits the object form in field order. `read_state` and `write_state` wrap these around the file
 * helpers.
 */
#include "webota/state.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "platform/files.h"

namespace orvo {

namespace {

using json = nlohmann::json;

// A JSON null clears the field, so an explicit null and an absent key both end as no value.
bool read_optional_text(const json& v, std::optional<std::string>* out) {
  if (v.is_null()) {
    out->reset();
    return true;
  }
  if (!v.is_string()) return false;
  *out = v.get<std::string>();
  return true;
}

bool read_bool(const json& v, bool* out) {
  if (!v.is_boolean()) return false;
  *out = v.get<bool>();
  return true;
}

// Clearing first means the list holds only this array's entries; one non-string element fails the
// whole read.
bool read_texts(const json& v, std::vector<std::string>* out) {
  if (!v.is_array()) return false;
  out->clear();
  for (const auto& e : v) {
    if (!e.is_string()) return false;
    out->push_back(e.get<std::string>());
  }
  return true;
}

// Reads field number `i` (in declared order) from `v`.
bool read_field(State& s, std::size_t i, const json& v) {
  switch (i) {
    case 0: return read_optional_text(v, &s.current);
    case 1: return read_optional_text(v, &s.previous);
    case 2: return read_optional_text(v, &s.trial);
    case 3: return read_bool(v, &s.trial_launched);
    case 4: return read_texts(v, &s.bad);
    // Index 5 lands here; `kFields` keeps callers to 0 through 5.
    default: return read_optional_text(v, &s.last_bad_reason);
  }
}

// The order must match the cases of `read_field`, and `kFields` must equal the number of keys.
constexpr const char* kKeys[] = {"current", "previous", "trial", "trial_launched", "bad", "last_bad_reason"};
constexpr std::size_t kFields = 6;
// An array needs at least current, previous and trial; fields left out keep their defaults.
// Example: ["a",null,null] gives current "a", trial_launched false and an empty `bad`.
constexpr std::size_t kRequiredInArray = 3;

}  // namespace

bool State::names(std::string_view id) const { return current == id || previous == id || trial == id; }

State parse_state(std::string_view text) {
  auto parsed = fw::parse_strict_json(text);
  if (!parsed) return {};
  const json& v = parsed->value;
  State s;
  if (v.is_object()) {
    for (std::size_t i = 0; i < kFields; ++i) {
      // A key given twice rejects the whole file, even though the parser kept its later value;
      // keys not in `kKeys` are never read.
      if (parsed->has_duplicate(v, kKeys[i])) return {};
      auto it = v.find(kKeys[i]);
      if (it != v.end() && !read_field(s, i, *it)) return {};
    }
    return s;
  }
  if (v.is_array()) {
    if (v.size() < kRequiredInArray || v.size() > kFields) return {};
    for (std::size_t i = 0; i < v.size(); ++i)
      if (!read_field(s, i, v[i])) return {};
    return s;
  }
  return {};
}

std::string state_json(const State& s) {
  auto text = [](const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); };
  nlohmann::ordered_json o;
  o["current"] = text(s.current);
  o["previous"] = text(s.previous);
  o["trial"] = text(s.trial);
  o["trial_launched"] = s.trial_launched;
  o["bad"] = s.bad;
  o["last_bad_reason"] = text(s.last_bad_reason);
  // Invalid UTF-8 inside a text is replaced rather than raising an exception, so the dump does not
  // fail on content.
  return o.dump(2, ' ', false, json::error_handler_t::replace);
}

tl::expected<State, std::string> read_state(const std::filesystem::path& dir) {
  return platform::read_file_if_present(dir / "state.json").map([](const std::optional<std::string>& text) {
    // A missing file reads as the default `State`; only an I/O error stays a failure.
    return text ? parse_state(*text) : State{};
  });
}

tl::expected<void, std::string> write_state(const std::filesystem::path& dir, const State& state) {
  (void)platform::make_private_dirs(dir);  // a failure shows in the write
  return platform::replace_file(dir / "state.json", dir / "state.json.tmp", state_json(state));
}

}  // namespace orvo
