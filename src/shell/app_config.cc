/*
 * Builds the shell's fixed configuration from build-time settings. make_app_config gathers the
 * product strings, the main window, the packaging values, the updater plug-in's JSON and the page
 * names into one AppConfig record. Each helper default-constructs its record and sets only the
 * fields shown, so every other field keeps its default. expand_update_endpoint only forwards to
 * the updater's template expansion.
 */
#include "shell/app_config.h"

#include "build_settings.h"
#include "framework/plugins/update_reply.h"

namespace orvo {

// The endpoint template and the public key come straight from the build settings, so changing
// either one needs a rebuild.
UpdaterSettings updater_settings() { return {build::kUpdaterEndpoint, build::kUpdaterPubkey}; }

fw::PageNames page_names() {
  fw::PageNames n;
  n.scheme = "orvo";
  n.ipc_object = "__ORVO_IPC__";
  n.block_function = "__ORVO_BLOCK__";
  n.invoke_key_header = "Orvo-Invoke-Key";
  n.block_header = "Orvo-Block";
  n.block_reply_type = "application/x-orvo-block";
  n.block_message = "orvo-block";
  n.fetch_header = "x-orvo-fetch";
  n.file_prefix = "orvo";
  return n;
}

fw::WindowSettings main_window_settings() {
  fw::WindowSettings w;
  w.label = "main";
  w.title = "ORVO";
  w.url = "index.html";
  w.create = true;
  w.width = 1400.0;
  w.height = 900.0;
  w.min_width = 900.0;
  w.min_height = 600.0;
  w.center = false;
  w.drag_drop_enabled = false;
  w.zoom_hotkeys_enabled = true;
  return w;
}

fw::PackagingSettings packaging_settings() {
  fw::PackagingSettings p;
  p.macos_minimum_system_version = build::kMacosMinimumSystemVersion;
  p.macos_disk_image.window = {build::kMacosDmgWindowWidth, build::kMacosDmgWindowHeight};
  p.macos_disk_image.app_icon = {build::kMacosDmgAppX, build::kMacosDmgAppY};
  p.macos_disk_image.applications_link = {build::kMacosDmgApplicationsX, build::kMacosDmgApplicationsY};
  p.ios_minimum_system_version = build::kIosMinimumSystemVersion;
  p.android_min_sdk_version = build::kAndroidMinSdkVersion;
  p.rpm_release = build::kRpmRelease;
  p.rpm_epoch = build::kRpmEpoch;
  return p;
}

fw::AppConfig make_app_config() {
  fw::AppConfig c;
  c.product_name = "ORVO";
  c.version = SHELL_VERSION;
  c.identifier = kAppIdentifier;
  // The window list holds exactly one entry, the main window.
  c.windows = {main_window_settings()};
  c.web_dist_dir = "../../app-src/dist-desktop";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.png",    "icons/icon.ico"};
  c.packaging = packaging_settings();
  // The plug-in map holds only "updater", serialised from the same settings that
  // updater_settings() returns.
  c.plugins = nlohmann::json::object({{"updater", updater_settings().to_json()}});
  c.page_names = page_names();
  return c;
}

std::string expand_update_endpoint(std::string templ, const std::string& current_version, const std::string& target,
                                   const std::string& arch) {
  return fw::updater::expand_endpoint(std::move(templ), current_version, target, arch);
}

}  // namespace orvo
