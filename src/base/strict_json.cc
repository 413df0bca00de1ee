#include "base/strict_json.h"

#include <utility>

#include "base/utf8.h"

namespace fw {

namespace {

using json = nlohmann::json;

// Builds the value from the reader's events and notes repeated keys on the way. Each event
// costs time independent of the nesting depth.
class Builder : public nlohmann::json_sax<json> {
 public:
  explicit Builder(std::size_t max_depth) : max_depth_(max_depth) {}

  json root;
  std::set<std::pair<const json::object_t*, std::string>> duplicates;
  std::shared_ptr<std::vector<json>> replaced = std::make_shared<std::vector<json>>();
  std::string error;
  bool too_deep = false;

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

  bool key(string_t& k) override {
    json& node = *stack_.back().node;
    if (node.contains(k)) duplicates.emplace(&node.get_ref<json::object_t&>(), k);
    stack_.back().key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // The message quotes the bytes last read, which may end inside a character.
    error = to_valid_utf8(ex.what());
    return false;
  }

 private:
  struct Frame {
    json* node;
    std::string key;  // the member being read, in an object
  };
  std::vector<Frame> stack_;
  std::size_t max_depth_;

  // Puts a value at the current position and gives its address.
  json* put(json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Frame& f = stack_.back();
    if (f.node->is_object()) {
      json& slot = (*f.node)[f.key];
      if (!slot.is_null()) replaced->push_back(std::move(slot));
      slot = std::move(v);
      return &slot;
    }
    f.node->push_back(std::move(v));
    return &f.node->back();
  }
  bool place(json v) {
    put(std::move(v));
    return true;
  }
  bool open(json v) {
    if (stack_.size() >= max_depth_) {
      error = too_deep_message(max_depth_);
      too_deep = true;
      return false;
    }
    // An element of an array may move when the array grows, but its member map does not;
    // the frame points at the element only until it is closed, before the next push.
    stack_.push_back({put(std::move(v)), {}});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
};

}  // namespace

bool StrictJson::has_duplicate(const json& object, const std::string& key) const {
  if (!object.is_object()) return false;
  return duplicates.count({&object.get_ref<const json::object_t&>(), key}) > 0;
}

tl::expected<StrictJson, JsonError> parse_strict_json(std::string_view text, JsonAllowance allowance) {
  // The reader below steps over a byte-order mark; JSON allows only white space.
  if (!allowance.byte_order_mark && text.starts_with("\xEF\xBB\xBF"))
    return tl::unexpected(JsonError{false, "expected value at line 1 column 1 (byte-order mark)"});
  Builder b(allowance.max_depth);
  bool ok = json::sax_parse(text, &b, json::input_format_t::json, /*strict=*/true,
                            /*ignore_comments=*/false);
  if (!ok) return tl::unexpected(JsonError{b.too_deep, b.error.empty() ? std::string("invalid JSON") : b.error});
  return StrictJson{std::move(b.root), std::move(b.duplicates), std::move(b.replaced)};
}

std::string too_deep_message(std::size_t max_depth) {
  return "nested deeper than " + std::to_string(max_depth) + " levels";
}

tl::expected<nlohmann::json, JsonError> read_json(std::string_view text, JsonAllowance allowance) {
  auto parsed = parse_strict_json(text, allowance);
  if (!parsed) return tl::unexpected(std::move(parsed.error()));
  return std::move(parsed->value);
}

bool is_non_negative_integer(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return true;
  return v.is_number_integer() && v.get<std::int64_t>() >= 0;
}

}  // namespace fw
