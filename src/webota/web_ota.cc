#include "webota/web_ota.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include "identity/identity.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "webota/bundle_assets.h"
#include "webota/journal.h"
#include "webota/store.h"

namespace orvo {

namespace {

constexpr std::size_t kMaxRoots = 3;

// The pick of one start: the first change of `State`. Every start prunes what `State`
// does not name once it is written: the folder of a staging killed between its rename and
// its write, ".part" folders (no check runs yet), a trial that went bad.
std::optional<std::string> pick_bundle(WebOta& ota) {
  std::optional<std::string> pick;
  auto picked = ota.change_state([&](State& s) {
    if (s.trial && s.trial_launched) {
      // Served by an earlier run that never said it started.
      std::string id = *s.trial;
      s.last_bad_reason = id + ": quit or crashed before it said it started";
      mark_bad(s.bad, id);
      s.trial.reset();
      s.trial_launched = false;
    } else if (s.trial) {
      if (bundle_usable(ota.dir, *ota.builtin, *s.trial)) {
        s.trial_launched = true;
        ota.trial_running.store(true);
        pick = s.trial;
        return StateWrite::write_and_prune;
      }
      s.trial.reset();
    }
    pick = first_usable_bundle(ota.dir, *ota.builtin, s);
    if (!pick) {
      s.current.reset();
      s.previous.reset();
    }
    return StateWrite::write_and_prune;
  });
  // Start-up goes on whatever happened; the reason goes to the standard error stream (the
  // journal may be on the same failing disk).
  if (!picked) std::fprintf(stderr, "orvo: the web bundle store: %s\n", picked.error().c_str());
  return pick;
}

}  // namespace

tl::expected<void, std::string> WebOta::change_state(const std::function<StateWrite(State&)>& change) {
  std::lock_guard guard(state_lock_);
  const auto text = platform::read_file_if_present(dir / "state.json");
  if (!text) return tl::unexpected(text.error());
  State state = *text ? parse_state(**text) : State{};
  auto keep = [this](const State& s) {
    std::unique_lock memory(state_.lock);
    state_.value = s;
  };
  keep(state);
  const StateWrite what = change(state);
  if (what == StateWrite::none) return {};
  // A file that already holds these very bytes is not written (and synced) again: the
  // start-up pick of a store that needs no change costs no write before the first frame.
  // A temporary file that a write cut short left behind goes, as a write would replace it.
  if (*text && **text == state_json(state)) {
    std::error_code ec;
    std::filesystem::remove(dir / "state.json.tmp", ec);
  } else if (auto written = write_state(dir, state); !written) {
    // The file holds what it held (or, after a failed sync, maybe the new bytes): memory
    // follows the file, and nothing is pruned by a `State` that may not be on disk.
    if (auto now = read_state(dir)) keep(*now);
    return tl::unexpected(written.error());
  }
  keep(state);
  if (what == StateWrite::write_and_prune) {
    const auto check_running = [this] { return check_runs(); };
    prune_bundles(dir, state, check_running, served_ids());
  }
  return {};
}

State WebOta::state() const { return state_.read(); }

std::vector<std::string> WebOta::served_ids() const {
  std::vector<std::string> ids;
  std::shared_lock guard(served_roots.lock);
  for (const auto& root : served_roots.value) ids.push_back(root.filename().string());
  return ids;
}

std::shared_ptr<WebOta> web_ota() {
  const auto* cell = WEB_OTA.get();
  return cell ? *cell : nullptr;
}

std::filesystem::path web_data_dir(const std::string& identifier) {
  return platform::local_data_dir() / identifier / "web";
}

Launch open_web_ota(std::filesystem::path dir, std::unique_ptr<fw::AssetProvider> builtin) {
  if (!builtin) builtin = std::make_unique<NoAssets>();
  auto ota = std::make_shared<WebOta>(std::move(dir), std::move(builtin));
  std::optional<std::string> pick = pick_bundle(*ota);
  set_served_bundle(*ota, pick, false);
  return {std::move(ota), std::move(pick)};
}

nlohmann::json launch_detail(const Launch& launch) {
  return {{"pick", launch.pick ? nlohmann::json(*launch.pick) : nlohmann::json(nullptr)},
          {"shell", SHELL_VERSION},
          {"trial", launch.ota->trial_running.load()}};
}

void start_web_ota(fw::AppContext& ctx) {
  std::string identifier = ctx.configuration.identifier;
  std::unique_ptr<fw::AssetProvider> builtin = std::move(ctx.assets);
  ctx.assets = std::make_unique<NoAssets>();
  Launch launch = open_web_ota(web_data_dir(identifier), std::move(builtin));
  ctx.assets = std::make_unique<BundleAssets>(launch.ota);
  WEB_OTA.set(launch.ota);
  log_event("launch", launch_detail(launch));
}

void set_served_bundle(WebOta& ota, const std::optional<std::string>& id, bool keep_old) {
  std::unique_lock roots_guard(ota.served_roots.lock);
  std::vector<std::filesystem::path> old = std::exchange(ota.served_roots.value, {});
  auto& roots = ota.served_roots.value;
  if (id)
    if (auto root = bundle_dir(ota.dir, *id)) roots.push_back(std::move(*root));
  if (keep_old) {
    for (auto& r : old)
      if (roots.empty() || r != roots.front()) roots.push_back(std::move(r));
    if (roots.size() > kMaxRoots) roots.resize(kMaxRoots);
  }
  {
    std::unique_lock active_guard(ota.active.lock);
    ota.active.value = id;
  }
}

}  // namespace orvo
