// Decoding of a call's named arguments, one rule for every command:
// - a raw-bytes payload fails every named argument, optional ones included;
// - otherwise the argument is the member of the payload's JSON object with exactly that
//   key (a payload that is not an object has no members);
// - a required argument that is missing fails; one that is null or of the wrong type fails
//   with a type error; an optional one that is missing or null is absent;
// - text is a JSON string; an unsigned integer is a JSON number without fraction or
//   exponent from 0 to 2^64-1.
// The error text names the key and the command, then the cause.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "framework/invoke.h"

namespace fw {

tl::expected<std::string, std::string> arg_text(const Invoke& call, std::string_view key);
tl::expected<std::optional<std::string>, std::string> arg_optional_text(const Invoke& call, std::string_view key);
tl::expected<std::uint64_t, std::string> arg_u64(const Invoke& call, std::string_view key);
tl::expected<std::optional<std::uint64_t>, std::string> arg_optional_u64(const Invoke& call, std::string_view key);
tl::expected<bool, std::string> arg_bool(const Invoke& call, std::string_view key);
tl::expected<std::optional<bool>, std::string> arg_optional_bool(const Invoke& call, std::string_view key);
tl::expected<double, std::string> arg_f64(const Invoke& call, std::string_view key);
tl::expected<std::optional<double>, std::string> arg_optional_f64(const Invoke& call, std::string_view key);
tl::expected<std::int64_t, std::string> arg_i64(const Invoke& call, std::string_view key);
// A list of texts (a JSON array of strings).
tl::expected<std::vector<std::string>, std::string> arg_text_list(const Invoke& call, std::string_view key);
// A list of unsigned integers (a JSON array).
tl::expected<std::vector<std::uint64_t>, std::string> arg_u64_list(const Invoke& call, std::string_view key);
// Bytes: a JSON array of numbers from 0 to 255.
tl::expected<Bytes, std::string> arg_bytes(const Invoke& call, std::string_view key);
// The raw JSON member; absent when missing or null.
tl::expected<std::optional<nlohmann::json>, std::string> arg_optional_value(const Invoke& call, std::string_view key);

// The framework's answer to a command name that nobody handles: "Command <name> not found".
std::string command_not_found(std::string_view name);

}  // namespace fw
