// "web_log" and "web_note" on a given `WebOta` (null: web bundle delivery is absent), and
// their command bodies, which call these with the `WebOta` of `WEB_OTA`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/invoke.h"

namespace orvo {

struct WebOta;

// The count "web_log" uses when the page gives none, and the most it returns.
inline constexpr std::uint64_t kWebLogDefaultLines = 30;
inline constexpr std::uint64_t kWebLogMaxLines = 300;
inline constexpr std::size_t kPageEventMaxChars = 32;
inline constexpr std::size_t kPageDetailMaxChars = 1500;

// The last `lines` (at most 300) journal entries that parse, oldest first.
fw::Reply web_log_at(const WebOta* ota, std::uint64_t lines);

// "page_" and the name's first 32 characters of A-Z, a-z, 0-9 and "_".
std::string page_event_name(std::string_view ev);

// Journals "page_…" with {"detail": the first 1500 characters, or null}; replies null.
fw::Reply web_note_at(const WebOta* ota, const std::string& ev, const std::optional<std::string>& detail);

// The command bodies; the dispatcher has decoded their arguments.
fw::Reply web_log_body(std::uint64_t lines);
fw::Reply web_note_body(const std::string& ev, const std::optional<std::string>& detail);

}  // namespace orvo
