// The updater plug-in: program updates from the endpoint of its settings (the configuration's
// "updater" section).
//
//   check                 → null (no update) or {"id", "current_version", "version", "date",
//                           "notes"} for a higher version than the running one
//   download {id}         → streams the package into "<local data>/<identifier>/updates",
//                           sending "updater-download-progress" {"id", "downloaded", "total"
//                           (null when unknown)} to the page, and verifies its minisign
//                           signature; answers {"id", "bytes"}. A failed or interrupted
//                           download leaves only a ".part" file, which nothing installs.
//   install {id}          → installs the verified package over this copy: a "tar" install
//                           is replaced in place (see platform::install_tar_package); "deb"
//                           and "rpm" go to the system's package manager through pkexec; a
//                           program run from a build folder refuses. Answers null. A
//                           failed or refused install removes the downloaded package.
//   download_and_install {id}
// The page restarts the program afterwards ("plugin:process|restart").
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/plugins/update_reply.h"

namespace fw::plugins {

// The largest package the updater downloads. The packages built here are 0.7 MB, with the
// full app's set embedded a few tens of MB; 1 GiB leaves them room to grow and keeps a
// server from filling the disk.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{1} << 30;
// The largest answer of the update endpoint read: a real one is well under 10 KiB, even
// with long release notes.
inline constexpr std::uint64_t kMaxUpdateReplyBytes = std::uint64_t{1} << 20;

struct UpdaterOptions {
  // The package kind of this copy ("deb", "rpm", "tar"; none when run from a build folder).
  std::function<std::optional<std::string>()> package_kind;
  // The program file as started (links resolved), <prefix>/lib/<identifier>/<version>/<name>;
  // a tar update installs into <prefix>.
  std::filesystem::path program;
  std::filesystem::path pkexec = "/usr/bin/pkexec";
  // Where downloads go; empty: "<local data>/<identifier>/updates".
  std::filesystem::path download_dir;
  // The largest package downloaded: a longer one fails at its first byte too many, one
  // that announces more fails before its body.
  std::uint64_t max_package_bytes = kMaxPackageBytes;
};

// The options of the running program: its installed package kind and start-time path.
UpdaterOptions installed_updater_options();

// The plug-in with its settings (the version and identifier are read from the application's
// configuration when it is set up).
Plugin updater(updater::Settings settings, UpdaterOptions options);

// What the plug-in works from, for callers that have no application (tests).
struct UpdaterConfig {
  updater::Settings settings;
  std::string current_version;  // the running version
  std::string identifier;       // names the download folder below the local data folder
  std::string file_prefix;      // the first word of a downloaded package's name
};

// A plug-in set up with `config` at once (no App needed), leftovers of earlier runs removed as
// at the program's start; `emit` receives the events.
Plugin updater_for(UpdaterConfig config, UpdaterOptions options,
                   std::function<void(std::string_view event, nlohmann::json payload)> emit);

}  // namespace fw::plugins
