// The shell's configuration, fixed when the program is built.
#pragma once

#include <string>

#include "framework/context.h"
#include "framework/plugins/update_reply.h"
#include "identity/identity.h"

namespace orvo {

// The updater plug-in's settings: {"endpoints": [template], "pubkey": minisign key}; the
// key is 152 characters of Base64.
using UpdaterSettings = fw::updater::Settings;

UpdaterSettings updater_settings();

// The names of the scheme, headers and page objects that the program's pages and web
// process use.
fw::PageNames page_names();

// The one window "main".
fw::WindowSettings main_window_settings();

// The values of the installation packages (config/packaging.cmake, which CPack reads too).
fw::PackagingSettings packaging_settings();

// The whole configuration record.
fw::AppConfig make_app_config();

// Replaces the updater's placeholders in an endpoint template.
std::string expand_update_endpoint(std::string templ, const std::string& current_version, const std::string& target,
                                   const std::string& arch);

}  // namespace orvo
