// "web_status": the whole state of web bundle delivery as the page sees it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvo {

struct WebOta;

// Fields in the order of the reply's keys.
struct WebStatus {
  std::string running = "built-in";         // served version id, or "built-in"
  std::string shell;                        // SHELL_VERSION
  std::optional<std::string> waiting;       // a staged trial not launched yet
  bool on_trial = false;                    // `trial_running`
  std::optional<std::string> current;
  std::vector<std::string> bad;             // in stored order
  std::uint64_t gen = 0;
  std::optional<std::string> last_bad_reason;
};

// The status of `ota` from `WebOta::state()` (no file is read); null `ota`: delivery is
// absent, so the embedded set, no versions and `gen` 0.
WebStatus web_status_of(const WebOta* ota);

// The reply value, keys in field order, absent texts as null.
nlohmann::ordered_json web_status_json(const WebStatus& status);

}  // namespace orvo
