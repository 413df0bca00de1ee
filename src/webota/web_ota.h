// The one runtime object of web bundle delivery, the process-wide cell that holds it, and
// the start-up step that creates it and picks the bundle this run serves.
//
// Lock order: a change of `State` (`WebOta::change_state`) may read `active` through the
// journal and reads `served_roots` for its prune; `set_served_bundle` is never called from
// inside a change, and takes the `served_roots` write lock and, inside it, the `active`
// write lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "framework/assets.h"
#include "framework/context.h"
#include "identity/app_handle.h"
#include "webota/state.h"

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

// What a change of `State` asks for once it has edited the `State` it was given.
enum class StateWrite {
  none,             // nothing changed: write nothing
  write,            // write the edited `State`
  write_and_prune,  // write it, then prune "b" to the bundles it names
};

struct WebOta {
  WebOta(std::filesystem::path dir, std::unique_ptr<fw::AssetProvider> builtin)
      : dir(std::move(dir)), builtin(std::move(builtin)) {}
  WebOta(const WebOta&) = delete;
  WebOta& operator=(const WebOta&) = delete;

  // The one read-modify-write of "state.json": reads the file, runs `change` on what it
  // holds and writes (and prunes) as `change` answers, all under one lock, so no two
  // changes interleave. `change` may also change the store ("b") under that lock; it must
  // not start another change nor call `set_served_bundle`. A file that already holds the
  // bytes a write would put there is left as it is.
  // A failure when "state.json" cannot be read (`change` then does not run: nothing is
  // decided from a `State` that was never read) or cannot be written (nothing is pruned:
  // the file may still name what the unwritten `State` drops). The prune never deletes a
  // bundle that is served.
  tl::expected<void, std::string> change_state(const std::function<StateWrite(State&)>& change);

  // What "state.json" held when a change last read or wrote it (the start-up pick is the
  // first change); no file is read. After a write that failed, what the file holds then.
  // A file written behind the program's back shows here only once a change has read it.
  State state() const;

  // The version ids of the bundles in `served_roots`.
  std::vector<std::string> served_ids() const;

  // Whether an update check runs; pruning keeps the ".part" folders while one does.
  bool check_runs() const { return checking.load(); }

  const std::filesystem::path dir;                        // the web data directory
  const std::unique_ptr<fw::AssetProvider> builtin;       // the embedded set; never null
  RwLocked<std::vector<std::filesystem::path>> served_roots;  // at most 3; empty: embedded
  RwLocked<std::optional<std::string>> active;             // served version id; none: embedded
  std::atomic<std::uint64_t> gen{0};                       // page generation
  std::atomic<bool> trial_running{false};                  // serving an unconfirmed trial
  std::atomic<bool> checking{false};                       // an update check is running

 private:
  std::mutex state_lock_;  // held from the read to the write (and prune) of each change
  RwLocked<State> state_;  // what `state()` gives; set under `state_lock_`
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
// bundle to serve from "state.json" in one change (writing the outcome back) and
// serves it. Does not touch `WEB_OTA` and journals nothing.
Launch open_web_ota(std::filesystem::path dir, std::unique_ptr<fw::AssetProvider> builtin);

// The detail of the "launch" event for an opened `WebOta`.
nlohmann::json launch_detail(const Launch& launch);

// The start-up step: moves the embedded set out of `ctx.assets`, opens the `WebOta` on
// the web data directory, installs `BundleAssets` in `ctx.assets`, sets `WEB_OTA` and
// journals "launch".
void start_web_ota(fw::AppContext& ctx);

// Serves bundle `id` (none: the embedded set). With `keep_old` the roots served so far
// stay behind the new one, at most 3 roots in all. Never call from inside a change of `State`.
void set_served_bundle(WebOta& ota, const std::optional<std::string>& id, bool keep_old);

}  // namespace orvo
