// Lists in JSON arguments: byte values and [name, value] header pairs.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "framework/assets.h"
#include "net/http_client.h"

namespace fw {

// The bytes of a JSON list of whole numbers 0-255 (written as integers; "-0" counts as 0),
// or none when `list` is anything else.
std::optional<Bytes> json_byte_list(const nlohmann::json& list);

// A check of one header pair: fails with the reason when the pair may not stand.
using HeaderPairCheck =
    std::function<tl::expected<void, std::string>(const std::string& name, const std::string& value)>;

// The pairs of a JSON list of [name, value] texts, in order. Fails with an empty text when
// `list` is not such a list, or with the reason of `check` at the first pair it refuses;
// pairs are checked in order, each for its form and then by `check`.
tl::expected<http::HeaderList, std::string> json_header_list(const nlohmann::json& list,
                                                             const HeaderPairCheck& check = {});

}  // namespace fw
