// The updater plug-in as the running application registers it.
#include "framework/plugins/plugins.h"
#include "framework/plugins/updater_state.h"
#include "platform/package_kind.h"
#include "platform/relaunch.h"

namespace fw::plugins {

// Only two fields are filled; pkexec, download_dir and max_package_bytes keep their UpdaterOptions
// defaults.
UpdaterOptions installed_updater_options() {
  UpdaterOptions o;
  o.package_kind = [] { return platform::installed_package_kind(); };
  o.program = platform::program_path();
  return o;
}

Plugin updater(updater::Settings settings, UpdaterOptions options) {
  auto shared = std::make_shared<UpdaterState>();
  shared->config.settings = std::move(settings);
  shared->options = std::move(options);
  // Commands called before setup meet this reason; UpdaterState treats an empty config_error as
  // set up.
  shared->config_error = "the updater has not been set up yet";
  Plugin plugin = make_updater_plugin(shared);
  // Configuration comes first because removing leftovers needs the identifier that names the
  // download folder.
  plugin.setup = [shared](App& app) {
    configure_updater(*shared, app.config());
    remove_update_leftovers(*shared);
    // The handle is copied into a shared_ptr so the emit function can use it after this setup call
    // returns.
    auto handle = std::make_shared<AppHandle>(app.handle());
    shared->emit = [handle](std::string_view event, nlohmann::json payload) {
      handle->emit(event, std::move(payload));
    };
  };
  return plugin;
}

// Uses the running program's package kind and start-time path.
Plugin updater(const updater::Settings& settings) { return updater(settings, installed_updater_options()); }

}  // namespace fw::plugins
