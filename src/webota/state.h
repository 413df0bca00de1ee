// The record of "state.json": which web bundle is current, previous, on trial and bad.
// Reading is all or nothing: a file that is not exactly a well-formed `State` reads as
// the default `State`. Writing replaces the file whole through "state.json.tmp".
// Nothing here locks: the running program changes "state.json" only through
// `WebOta::change_state`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

struct State {
  std::optional<std::string> current;
  std::optional<std::string> previous;
  std::optional<std::string> trial;
  bool trial_launched = false;
  std::vector<std::string> bad;  // oldest first; `mark_bad` holds it at 20
  std::optional<std::string> last_bad_reason;
  bool operator==(const State&) const = default;
};

// Parses the text of "state.json"; the default `State` for anything not well-formed.
State parse_state(std::string_view text);

// The written form: indented by two spaces, keys in field order, no final newline.
std::string state_json(const State& state);

// "state.json" in `dir`; never fails.
State read_state(const std::filesystem::path& dir);

// Writes "state.json.tmp" in `dir` (creating `dir`), syncs it, renames it over
// "state.json" and syncs `dir`, so a crash or power loss leaves the old or the new file.
// True when the new file is in place; on a failure the old "state.json" stays.
bool write_state(const std::filesystem::path& dir, const State& state);

}  // namespace orvo
