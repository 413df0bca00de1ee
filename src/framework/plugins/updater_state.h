// What the updater plug-in keeps between calls; shared by its commands (updater.cc) and its
// set-up from the running application (updater_app.cc).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/plugins/update_reply.h"
#include "framework/plugins/updater.h"

namespace fw::plugins {

struct Update {
  updater::UpdateOffer offer;
  bool busy = false;                        // a download or install is running
  std::optional<std::filesystem::path> file;  // the verified package
};

struct UpdaterState {
  UpdaterConfig config;
  UpdaterOptions options;
  std::function<void(std::string_view, nlohmann::json)> emit;
  std::string config_error;  // why the plug-in cannot work; empty when set up
  std::mutex mu;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, Update> updates;
};
using Shared = std::shared_ptr<UpdaterState>;

// Takes the version and identifier from the application's configuration.
void configure_updater(UpdaterState& s, const AppConfig& app);

// Removes what a killed download or install left: the download folder's files and, in a
// per-user install, the staging folder and unused version folders. Run once at start.
void remove_update_leftovers(const UpdaterState& s);

// The plug-in over a state.
Plugin make_updater_plugin(Shared shared);

}  // namespace fw::plugins
