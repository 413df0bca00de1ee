/*
 * Builds a JSON value from nlohmann's SAX events instead of the usual DOM parse, so that repeated
 * keys can be seen before they collapse. A stack of frames follows the open objects and arrays.
 * Each value is written into the innermost frame's container, and a key that repeats within one
 * object is noted with the path to that object. `parse_strict_json` first refuses a byte-order
 * mark, then runs the strict reader that requires the whole text to be one value.
 */
#include "webota/strict_json.h"

#include <set>
#include <utility>

namespace orvo {

namespace {

using json = nlohmann::json;

// Builds the value from the reader's events and notes repeated keys on the way.
class Builder : public nlohmann::json_sax<json> {
 public:
  // The finished value; it stays null until the first event.
  json root;
  // One record per repeat, in the order the keys appear in the text.
  std::vector<StrictJson::Duplicate> duplicates;
  // The reader's message, empty until a parse error arrives.
  std::string error;

  bool null() override { return place(nullptr); }
  bool boolean(bool v) override { return place(v); }
  bool number_integer(number_integer_t v) override { return place(v); }
  bool number_unsigned(number_unsigned_t v) override { return place(v); }
  bool number_float(number_float_t v, const string_t&) override { return place(v); }
  bool string(string_t& v) override { return place(std::move(v)); }
  bool binary(binary_t& v) override { return place(json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  // Each object frame remembers its keys. A second equal key is recorded with the object's path,
  // and `put` then overwrites the earlier value.
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    if (!f.keys.insert(k).second) duplicates.push_back({f.where, k});
    f.key = k;
    return true;
  }

  // Returning false makes `sax_parse` stop and report failure.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  // `node` points into `root`. Only the innermost frame's container is ever changed, so the
  // pointers held by outer frames stay valid.
  struct Frame {
    json* node;
    std::vector<std::string> where;
    std::set<std::string> keys;
    std::string key;
    std::size_t index = 0;
  };
  std::vector<Frame> stack_;

  // Puts a value at the current position; gives where it went and its address.
  json* put(json v, std::vector<std::string>* where) {
    // With no open container the value becomes the root; the strict reader allows only one
    // top-level value.
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Frame& f = stack_.back();
    if (where) *where = f.where;
    if (f.node->is_object()) {
      if (where) where->push_back(f.key);
      // `operator[]` reuses an existing key's slot, which is how the later of two equal keys wins.
      json& slot = (*f.node)[f.key];
      slot = std::move(v);
      return &slot;
    }
    // Array positions enter the path as decimal text, for example "0" and then "1".
    if (where) where->push_back(std::to_string(f.index));
    ++f.index;
    f.node->push_back(std::move(v));
    return &f.node->back();
  }
  bool place(json v) {
    put(std::move(v), nullptr);
    return true;
  }
  bool open(json v) {
    Frame f;
    f.node = put(std::move(v), &f.where);
    stack_.push_back(std::move(f));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
};

}  // namespace

bool StrictJson::has_duplicate(const std::vector<std::string>& where, std::string_view key) const {
  for (const auto& d : duplicates)
    if (d.where == where && d.key == key) return true;
  return false;
}

tl::expected<StrictJson, std::string> parse_strict_json(std::string_view text) {
  // The reader below would step over a byte-order mark; JSON allows only white space.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
    return tl::unexpected(std::string("expected value at line 1 column 1 (byte-order mark)"));
  Builder b;
  // `strict` makes any text left after the first value an error; comments are errors because they
  // are not ignored.
  bool ok = json::sax_parse(text, &b, json::input_format_t::json, /*strict=*/true,
                            /*ignore_comments=*/false);
  // Falls back to a fixed message for a failure that came without a reader message.
  if (!ok) return tl::unexpected(b.error.empty() ? std::string("invalid JSON") : b.error);
  return StrictJson{std::move(b.root), std::move(b.duplicates)};
}

bool is_non_negative_integer(const nlohmann::json& v) {
  // Unsigned values above the int64 range pass the first test. A negative integer is stored signed
  // and fails the second, and a float such as 1.0 fails both.
  if (v.is_number_unsigned()) return true;
  return v.is_number_integer() && v.get<std::int64_t>() >= 0;
}

}  // namespace orvo
