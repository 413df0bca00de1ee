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

#include <tl/expected.hpp>

namespace orvo {

struct State {
  std::optional<std::string> current;
  std::optional<std::string> previous;
  std::optional<std::string> trial;
  bool trial_launched = false;
  std::vector<std::string> bad;  // oldest first; `mark_bad` holds it at 20
  std::optional<std::string> last_bad_reason;
  bool operator==(const State&) const = default;
  // Whether `id` is the current, previous or trial bundle.
  bool names(std::string_view id) const;
};

// Parses the text of "state.json"; the default `State` for anything not well-formed.
State parse_state(std::string_view text);

// The written form: indented by two spaces, keys in field order, no final newline.
std::string state_json(const State& state);

// "state.json" in `dir`: the default `State` when the file is missing or not a well-formed
// `State`. A read that fails for an I/O reason (no descriptor left, a disk error, no
// permission) is a failure naming the file and the reason: nothing may be decided, written
// or pruned from a `State` that was never read.
tl::expected<State, std::string> read_state(const std::filesystem::path& dir);

// Writes "state.json.tmp" in `dir` (creating `dir`), syncs it, renames it over
// "state.json" and syncs `dir`, so a crash or power loss leaves the old or the new file.
// A failure names the file and the system's reason; "state.json" then holds its old bytes
// (or, when only the sync after the rename failed, maybe the new ones).
tl::expected<void, std::string> write_state(const std::filesystem::path& dir, const State& state);

}  // namespace orvo
