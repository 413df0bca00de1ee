// The one runtime object of web bundle delivery, the process-wide cell that holds it, and
// the start-up step that creates it and picks the bundle this run serves.
//
// Lock order: `state_lock` may be held while the journal reads `active`;
// `set_served_bundle` is never called with `state_lock` held, and takes the
// `served_roots` write lock and, inside it, the `active` write lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "framework/assets.h"
#include "framework/context.h"
#include "shell/app_handle.h"

namespace orvo {

// A value behind a reader-writer lock.
template <typename T>
struct RwLocked {
  mutable std::shared_mutex lock;
  T value{};

  T read() const {
    std::shared_lock guard(lock);
    return value;
  }
};

struct WebOta {
  WebOta(std::filesystem::path dir, std::unique_ptr<fw::AssetProvider> builtin)
      : dir(std::move(dir)), builtin(std::move(builtin)) {}
  WebOta(const WebOta&) = delete;
  WebOta& operator=(const WebOta&) = delete;

  const std::filesystem::path dir;                        // the web data directory
  const std::unique_ptr<fw::AssetProvider> builtin;       // the embedded set; never null
  RwLocked<std::vector<std::filesystem::path>> served_roots;  // at most 3; empty: embedded
  RwLocked<std::optional<std::string>> active;             // served version id; none: embedded
  std::atomic<std::uint64_t> gen{0};                       // page generation
  std::mutex state_lock;                                   // around read-modify-write of "state.json"
  std::atomic<bool> trial_running{false};                  // serving an unconfirmed trial
  std::atomic<bool> checking{false};                       // an update check is running
};

// Set once by `start_web_ota`; unset means web bundle delivery is absent.
inline OnceCell<std::shared_ptr<WebOta>> WEB_OTA;

// The `WebOta` in `WEB_OTA`, or null while it is unset.
std::shared_ptr<WebOta> web_ota();

// The web data directory for an application identifier: local data, identifier, "web".
std::filesystem::path web_data_dir(const std::string& identifier);

// What the start-up pick chose.
struct Launch {
  std::shared_ptr<WebOta> ota;
  std::optional<std::string> pick;  // none: the embedded set
};

// Creates a `WebOta` on `dir` and `builtin` (null counts as an empty set), picks the
// bundle to serve from "state.json" under `state_lock` (writing the outcome back) and
// serves it. Does not touch `WEB_OTA` and journals nothing.
Launch open_web_ota(std::filesystem::path dir, std::unique_ptr<fw::AssetProvider> builtin);

// The detail of the "launch" event for an opened `WebOta`.
nlohmann::json launch_detail(const Launch& launch);

// The start-up step: moves the embedded set out of `ctx.assets`, opens the `WebOta` on
// the web data directory, installs `BundleAssets` in `ctx.assets`, sets `WEB_OTA` and
// journals "launch".
void start_web_ota(fw::AppContext& ctx);

// Serves bundle `id` (none: the embedded set). With `keep_old` the roots served so far
// stay behind the new one, at most 3 roots in all. Never call with `state_lock` held.
void set_served_bundle(WebOta& ota, const std::optional<std::string>& id, bool keep_old);

}  // namespace orvo
