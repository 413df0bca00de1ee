// The shell's configuration, fixed when the program is built.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "framework/context.h"

namespace orvo {

// The shell's own version, "1.2.1"; the same text as the configuration's `version`.
// Defined in version.cc alone, so that a program can be linked at another version.
extern const char* const SHELL_VERSION;

inline constexpr char APP_IDENTIFIER[] = "app.orvovelmar.desktop";

// The updater plug-in's settings: {"endpoints": [template], "pubkey": minisign key}.
struct UpdaterSettings {
  std::string endpoint;  // URL template with {{current_version}}, {{target}}, {{arch}}
  std::string pubkey;    // 152 characters of Base64: a minisign public key
  nlohmann::json to_json() const;
};

UpdaterSettings updater_settings();

// The one window "main".
fw::WindowSettings main_window_settings();

// The whole configuration record.
fw::AppConfig make_app_config();

// Replaces the updater's placeholders in an endpoint template.
std::string expand_update_endpoint(std::string templ, const std::string& current_version, const std::string& target,
                                   const std::string& arch);

}  // namespace orvo
