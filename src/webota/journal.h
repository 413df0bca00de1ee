// The event journal "log.jsonl" in the web data directory: one compact JSON object per
// line, {"active", "d", "ev", "gen", "t"}. Each entry is appended whole (or not at all)
// before `log_event` returns, so a reader of the file sees every entry journalled before
// it. An append that leaves the file above 400000 bytes has it cut back to its last 300
// lines: on the blocking pool, under a temporary name that is synced and renamed over the
// journal, so a caller never waits for the rewrite and a crash never leaves a cut journal.
// No failure ever reaches the caller. `log_event` reads `active` under its reader lock,
// releases it, then takes `LOG_LOCK`; it takes no other lock, so a change of `State` may
// journal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvo {

struct WebOta;

// Serialises the journal's appends and the rename that ends a trim; taken only inside the
// journal.
extern std::mutex LOG_LOCK;

inline constexpr std::uint64_t kLogTrimAbove = 400000;
inline constexpr std::size_t kLogKeepLines = 300;

// One journal line; log_line writes `detail` as "d", `event` as "ev" and `time_ms` as "t".
struct LogEntry {
  std::optional<std::string> active;
  nlohmann::json detail;
  std::string event;
  std::uint64_t gen = 0;
  std::uint64_t time_ms = 0;  // Unix time in milliseconds
};

// The entry as one compact JSON line, without its line feed.
std::string log_line(const LogEntry& entry);

// Splits journal text into lines: each ends at "\n", a "\r" just before it is dropped, a
// last line without "\n" counts, and no empty line follows a final "\n".
std::vector<std::string_view> split_log_lines(std::string_view text);

// Journals an event to the `WebOta` in `WEB_OTA`; nothing at all while it is unset.
void log_event(std::string_view ev, nlohmann::json detail);

// Journals an event to a given `WebOta` (what `log_event` does once it has found it).
void log_event_at(const WebOta& ota, std::string_view ev, nlohmann::json detail);

// Waits until no trim asked for so far still runs (tests, and a reader that needs the
// journal at its settled length).
void settle_journal();

}  // namespace orvo
