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

#include <tl/expected.hpp>

#include "framework/invoke.h"

namespace fw {

tl::expected<std::string, std::string> arg_text(const Invoke& call, std::string_view key);
tl::expected<std::optional<std::string>, std::string> arg_optional_text(const Invoke& call, std::string_view key);
tl::expected<std::uint64_t, std::string> arg_u64(const Invoke& call, std::string_view key);
tl::expected<std::optional<std::uint64_t>, std::string> arg_optional_u64(const Invoke& call, std::string_view key);
tl::expected<bool, std::string> arg_bool(const Invoke& call, std::string_view key);
tl::expected<std::optional<bool>, std::string> arg_optional_bool(const Invoke& call, std::string_view key);

// The framework's answer to a command name that nobody handles: "Command <name> not found".
std::string command_not_found(std::string_view name);

}  // namespace fw
