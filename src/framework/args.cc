/*
 * Turns a call's named arguments into typed values or error texts. Each public arg_* function
 * pairs a converter (as_text, as_u64 and the like) with required or optional; these look the key
 * up through member, then fail, answer nullopt, or apply the converter to the member's JSON value.
 * Converters check the JSON type and build failures through arg_error and type_error, so each
 * message names the key and command first and ends with a description of the offending value. List
 * converters apply a scalar converter to each element and stop at the first failure.
 */
#include "framework/args.h"

namespace fw {

namespace {

using nlohmann::json;

// Every failure here passes through this prefix; e.g. key "id", command "open" and cause "x" give
// "invalid args `id` for command `open`: x".
std::string arg_error(const Invoke& call, std::string_view key, const std::string& cause) {
  return "invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + cause;
}

// The member for `key`: null pointer when missing; an error for a byte payload.
tl::expected<const json*, std::string> member(const Invoke& call, std::string_view key) {
  // A byte payload has no keys, so this fails before required or optional can treat the key as
  // missing; optional arguments fail here too.
  if (std::holds_alternative<Bytes>(call.payload))
    return tl::unexpected(arg_error(call, key,
                                    "command " + call.command + " expected a value for key " + std::string(key) +
                                        " but the IPC call used a bytes payload"));
  const json& args = std::get<json>(call.payload);
  // A JSON payload that is an array, a scalar or null has no members, so each key reads as missing
  // rather than as an error.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  // The pointer refers into call.payload and is usable only while that payload lives unchanged.
  return it == args.end() ? nullptr : &*it;
}

std::string describe(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  // Tested before is_number, which also holds for floating point values; otherwise 3.5 would be
  // described as an integer.
  if (v.is_number_float()) return "floating point `" + v.dump() + "`";
  if (v.is_number()) return "integer `" + v.dump() + "`";
  if (v.is_string()) return "string " + v.dump();
  return v.type_name();
}

std::string type_error(const json& v, const char* expected) {
  return "invalid type: " + describe(v) + ", expected " + expected;
}

tl::expected<std::string, std::string> as_text(const Invoke& call, std::string_view key, const json& v) {
  if (!v.is_string()) return tl::unexpected(arg_error(call, key, type_error(v, "a string")));
  return v.get<std::string>();
}

tl::expected<std::uint64_t, std::string> as_u64(const Invoke& call, std::string_view key, const json& v) {
  // The reader keeps a number with a fraction or an exponent as floating point and one
  // beyond 2^64-1 too, so only an unsigned integer token passes.
  // A value built in code rather than parsed may hold a non-negative integer as signed.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // e.g. a signed 7 built in code passes as 7, while -1 falls through to the next check.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  // A negative integer has the right type but the wrong range, so it gets a value error, e.g.
  // "invalid value: integer `-1`, expected u64".
  if (v.is_number_integer())
    return tl::unexpected(arg_error(call, key, "invalid value: integer `" + v.dump() + "`, expected u64"));
  return tl::unexpected(arg_error(call, key, type_error(v, "u64")));
}

tl::expected<bool, std::string> as_bool(const Invoke& call, std::string_view key, const json& v) {
  if (!v.is_boolean()) return tl::unexpected(arg_error(call, key, type_error(v, "a boolean")));
  return v.get<bool>();
}

tl::expected<double, std::string> as_f64(const Invoke& call, std::string_view key, const json& v) {
  if (!v.is_number()) return tl::unexpected(arg_error(call, key, type_error(v, "a number")));
  // Integer tokens are accepted too and converted to double, which cannot hold every integer above
  // 2^53 exactly.
  return v.get<double>();
}

tl::expected<std::int64_t, std::string> as_i64(const Invoke& call, std::string_view key, const json& v) {
  // An unsigned-stored value counts only up to INT64_MAX, so 2^63 is refused rather than wrapping
  // negative; a whole float such as 2.0 is refused as well.
  if (v.is_number_integer() && (!v.is_number_unsigned() || v.get<std::uint64_t>() <= INT64_MAX))
    return v.get<std::int64_t>();
  return tl::unexpected(arg_error(call, key, type_error(v, "i64")));
}

// The whole list fails on its first bad element, with that element's own error, which names the
// list's key but not the index; `what` appears only when the value is not an array.
template <typename T, typename Convert>
tl::expected<std::vector<T>, std::string> as_list(const Invoke& call, std::string_view key, const json& v,
                                                  Convert convert, const char* what) {
  if (!v.is_array()) return tl::unexpected(arg_error(call, key, type_error(v, what)));
  std::vector<T> out;
  for (const auto& item : v) {
    auto one = convert(call, key, item);
    if (!one) return tl::unexpected(one.error());
    out.push_back(std::move(*one));
  }
  return out;
}

// Accepts any JSON type, so through optional only a missing or null member yields nothing.
tl::expected<json, std::string> as_value(const Invoke&, std::string_view, const json& v) { return v; }

// A present but null member goes on to convert, which rejects it with a type error such as
// "invalid type: null, expected a string"; only an absent key gives the missing-key message.
template <typename Convert>
auto required(const Invoke& call, std::string_view key, Convert convert)
    -> decltype(convert(call, key, std::declval<const json&>())) {
  auto m = member(call, key);
  if (!m) return tl::unexpected(m.error());
  if (!*m)
    return tl::unexpected(
        arg_error(call, key, "command " + call.command + " missing required key " + std::string(key)));
  return convert(call, key, **m);
}

// Wraps the converter's value type in std::optional: a missing and a null member both give
// nullopt, and any other value must pass convert.
template <typename Convert>
auto optional(const Invoke& call, std::string_view key, Convert convert)
    -> tl::expected<std::optional<typename decltype(convert(call, key, std::declval<const json&>()))::value_type>,
                    std::string> {
  auto m = member(call, key);
  if (!m) return tl::unexpected(m.error());
  if (!*m || (*m)->is_null()) return std::nullopt;
  auto v = convert(call, key, **m);
  if (!v) return tl::unexpected(v.error());
  return std::move(*v);
}

}  // namespace

tl::expected<std::string, std::string> arg_text(const Invoke& call, std::string_view key) {
  return required(call, key, as_text);
}
tl::expected<std::optional<std::string>, std::string> arg_optional_text(const Invoke& call, std::string_view key) {
  return optional(call, key, as_text);
}
tl::expected<std::uint64_t, std::string> arg_u64(const Invoke& call, std::string_view key) {
  return required(call, key, as_u64);
}
tl::expected<std::optional<std::uint64_t>, std::string> arg_optional_u64(const Invoke& call, std::string_view key) {
  return optional(call, key, as_u64);
}
tl::expected<bool, std::string> arg_bool(const Invoke& call, std::string_view key) {
  return required(call, key, as_bool);
}
tl::expected<std::optional<bool>, std::string> arg_optional_bool(const Invoke& call, std::string_view key) {
  return optional(call, key, as_bool);
}

tl::expected<double, std::string> arg_f64(const Invoke& call, std::string_view key) {
  return required(call, key, as_f64);
}
tl::expected<std::optional<double>, std::string> arg_optional_f64(const Invoke& call, std::string_view key) {
  return optional(call, key, as_f64);
}
tl::expected<std::int64_t, std::string> arg_i64(const Invoke& call, std::string_view key) {
  return required(call, key, as_i64);
}
tl::expected<std::vector<std::string>, std::string> arg_text_list(const Invoke& call, std::string_view key) {
  // as_list needs its element type spelled out, so it is wrapped in a lambda with the converter
  // signature that required calls.
  return required(call, key, [](const Invoke& c, std::string_view k, const json& v) {
    return as_list<std::string>(c, k, v, as_text, "a list of strings");
  });
}
tl::expected<std::vector<std::uint64_t>, std::string> arg_u64_list(const Invoke& call, std::string_view key) {
  return required(call, key, [](const Invoke& c, std::string_view k, const json& v) {
    return as_list<std::uint64_t>(c, k, v, as_u64, "a list of u64");
  });
}
tl::expected<Bytes, std::string> arg_bytes(const Invoke& call, std::string_view key) {
  return required(
      call, key, [](const Invoke& c, std::string_view k, const json& v) -> tl::expected<Bytes, std::string> {
        if (!v.is_array()) return tl::unexpected(arg_error(c, k, type_error(v, "a list of bytes")));
        Bytes out;
        // One byte comes from each element, so the array's size is the final size.
        out.reserve(v.size());
        for (const auto& item : v) {
          // Only a value stored as an unsigned integer from 0 to 255 passes, so 256, -1 and 1.0
          // fail, and unlike as_u64 a non-negative integer held as signed fails too.
          if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255)
            return tl::unexpected(arg_error(c, k, "invalid value: " + describe(item) + ", expected a byte (0 to 255)"));
          out.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
        }
        return out;
      });
}
tl::expected<std::optional<json>, std::string> arg_optional_value(const Invoke& call, std::string_view key) {
  return optional(call, key, as_value);
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace fw
