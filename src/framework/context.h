// Everything the framework needs, besides the builder, to build the application.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/assets.h"
#include "framework/window_geometry.h"

namespace fw {

// One window the framework creates when its event loop has started.
struct WindowSettings {
  std::string label;
  std::string title;
  std::string url;  // a page of the application's own assets
  bool create = true;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, decorations = true, focus = true;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
};

// The names by which the application's pages, its web process and the framework's IPC
// know each other: part of what the application's own pages are written against, so the
// application chooses them and the framework only carries them.
struct PageNames {
  std::string scheme;             // of the application's own origin, "<scheme>://localhost"
  std::string ipc_object;         // the page's IPC client, window.<ipc_object>
  std::string block_function;     // what the web process offers the IPC client to take a block
  std::string invoke_key_header;  // the request header with the page's invoke key
  std::string block_header;       // the request header of a page that can take blocks
  std::string block_reply_type;   // the content type of a reply that names a block
  std::string block_message;      // the message that hands a block to the web process
  std::string fetch_header;       // the request header with the HTTP plug-in's arguments
  std::string file_prefix;        // the first word of the names of the framework's own files
};

// The macOS disk image: the size of the window it opens in, and where the program's icon
// and the link to the Applications folder sit in that window (logical pixels).
struct DiskImageLayout {
  Size window;
  Point app_icon, applications_link;
};

// The values of the installation packages for each system. This build makes the Linux
// packages from the RPM values; the others are carried for the systems' own builds.
struct PackagingSettings {
  std::string macos_minimum_system_version;
  DiskImageLayout macos_disk_image;
  std::string ios_minimum_system_version;
  int android_min_sdk_version = 0;
  std::string rpm_release;
  std::uint32_t rpm_epoch = 0;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  std::string web_dist_dir;
  std::vector<std::string> bundle_icons;
  PackagingSettings packaging;
  nlohmann::json plugins = nlohmann::json::object();
  PageNames page_names;
};

struct WindowIcon {
  Bytes rgba;  // width × height pixels, red, green, blue, alpha, top row first
  std::uint32_t width = 0, height = 0;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build_metadata;
  bool operator==(const SemVer&) const = default;
};

struct AppIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// A named group of permissions. An identifier names an entry of the same manifest, or
// (with a ":" in it) another manifest's set, such as "core:window:default".
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

// One permission: the commands it allows or refuses, and the scope values it adds to them.
struct PermissionEntry {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::optional<std::vector<nlohmann::json>> scope_allow, scope_deny;
  std::optional<std::vector<std::string>> platforms;  // absent: every system
  std::optional<std::uint64_t> version;
};

// A plug-in's or core group's permission catalogue; "<key>:default" names `default_set`.
struct PermissionManifest {
  PermissionSet default_set;
  std::map<std::string, PermissionEntry> entries;  // by identifier
  std::map<std::string, PermissionSet> sets;
  std::optional<nlohmann::json> scope_schema;
};

// What a command may reach: values of `allow` ({"url": pattern}) unless one of `deny` matches.
struct UrlScope {
  std::vector<nlohmann::json> allow, deny;
};

// One allowance of one command: from which content, and to which windows or web views
// (glob patterns over their labels).
struct CommandGrant {
  enum class Context { local, remote } context = Context::local;
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::optional<std::uint64_t> scope_id;  // a key of CapabilityTable::command_scopes
};

// Which plug-in commands ("plugin:<name>|<command>") the page may call, and what they reach.
struct CapabilityTable {
  using Grants = std::map<std::string, std::vector<CommandGrant>>;
  Grants grants;
  Grants denials;
  std::map<std::uint64_t, UrlScope> command_scopes;
  std::map<std::string, UrlScope> global_scopes;
  bool has_app_access_list = false;
};

struct AppContext {
  AppConfig configuration;
  std::unique_ptr<AssetProvider> assets;
  std::optional<WindowIcon> window_icon;
  AppIdentity identity;
  std::map<std::string, PermissionManifest> manifests;
  CapabilityTable capabilities;
};

}  // namespace fw
