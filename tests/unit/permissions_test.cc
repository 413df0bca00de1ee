// The permission manifests, the capability table resolved from them, and both inside the
// application context.
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "shell/app_context.h"
#include "shell/capabilities.h"
#include "shell/permission_manifests.h"

namespace orvo {
namespace {

using nlohmann::json;

// Splits text on whitespace into its words in order; blank text gives an empty list. It lets long
// command and permission lists be written as one string.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The commands the page in the window "main" may call, by plug-in or core group.
const std::map<std::string, std::string> kGrantedCommands = {
    {"app",
     "bundle_type identifier name register_listener remove_listener supports_multiple_windows version "
     "fw_version"},
    {"event", "emit emit_to listen unlisten"},
    {"http", "fetch fetch_cancel fetch_cancel_body fetch_read_body fetch_send"},
    {"image", "from_bytes from_path new rgba size"},
    {"menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
     "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
    {"opener", "open_url reveal_item_in_dir"},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {"process", "restart"},
    {"resources", "close"},
    {"tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
    {"updater", "check download download_and_install install"},
    {"webview", "get_all_webviews internal_toggle_devtools set_webview_zoom webview_position webview_size"},
    {"window-state", "filename restore_state save_window_state"},
    {"window",
     "activity_name available_monitors current_monitor cursor_position get_all_windows inner_position "
     "inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled "
     "is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized is_resizable "
     "is_visible monitor_from_point outer_position outer_size primary_monitor scale_factor "
     "scene_identifier theme title"},
};

// Builds each expected key as "plugin:<group>|<command>", e.g. "plugin:http|fetch"; core groups
// appear without their "core:" prefix, so core:window's commands land under "plugin:window|".
std::set<std::string> expected_keys() {
  std::set<std::string> keys;
  for (const auto& [plugin, commands] : kGrantedCommands)
    for (const auto& command : words(commands)) keys.insert("plugin:" + plugin + "|" + command);
  return keys;
}

// Builds the application context through build_app_context with an empty embedded asset table; the
// static asset data outlives every context built from it, and a failed build is reported with its
// message.
fw::AppContext context() {
  static const EmbeddedAssetData no_assets{};
  auto built = build_app_context(EmbeddedAssetTable(no_assets));
  EXPECT_TRUE(built) << built.error();
  return std::move(*built);
}

// Every entry but one follows a single naming rule: an id "allow-x" or "deny-x" holds exactly one
// command, x with dashes for underscores, on the matching side only; e.g. the command fw_version
// gives the id allow-fw-version.
TEST(PermissionManifests, FifteenManifestsWith365EntriesByTheAllowDenyRule) {
  auto manifests = permission_manifests();
  std::vector<std::string> keys;
  for (const auto& [key, _] : manifests) keys.push_back(key);
  EXPECT_EQ(keys, words("core core:app core:event core:image core:menu core:path core:resources core:tray "
                        "core:webview core:window http opener process updater window-state"));

  // The sizes add up to the 365 checked at the end; core has no entries of its own, and opener's 7
  // includes allow-default-urls.
  const std::map<std::string, std::size_t> sizes = {
      {"core", 0},       {"core:app", 32},      {"core:event", 8}, {"core:image", 10},   {"core:menu", 44},
      {"core:path", 16}, {"core:resources", 2}, {"core:tray", 24}, {"core:webview", 36}, {"core:window", 158},
      {"http", 10},      {"opener", 7},         {"process", 4},    {"updater", 8},       {"window-state", 6}};
  std::size_t total = 0;
  for (const auto& [key, manifest] : manifests) {
    SCOPED_TRACE(key);
    EXPECT_EQ(manifest.entries.size(), sizes.at(key));
    total += manifest.entries.size();
    EXPECT_TRUE(manifest.sets.empty());
    EXPECT_FALSE(manifest.scope_schema);
    EXPECT_EQ(manifest.default_set.identifier, "default");
    EXPECT_EQ(manifest.default_set.description, "");
    for (const auto& [id, entry] : manifest.entries) {
      SCOPED_TRACE(id);
      EXPECT_EQ(entry.identifier, id);
      EXPECT_FALSE(entry.description || entry.platforms || entry.version);
      // allow-default-urls carries a URL scope and no command, so it is exempt from the naming
      // rule; its contents are checked in the next test.
      if (key == "opener" && id == "allow-default-urls") continue;
      EXPECT_FALSE(entry.scope_allow || entry.scope_deny);
      bool allow = id.starts_with("allow-");
      ASSERT_TRUE(allow || id.starts_with("deny-"));
      const auto& commands = allow ? entry.allow : entry.deny;
      ASSERT_EQ(commands.size(), 1u);
      EXPECT_TRUE((allow ? entry.deny : entry.allow).empty());
      std::string dashed = commands[0];
      // Turns the command into its id form: fw_version becomes fw-version.
      for (char& c : dashed) c = c == '_' ? '-' : c;
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + dashed);
    }
    // Every name in a default set is an entry of the manifest or another manifest's set.
    for (const auto& name : manifest.default_set.permissions) {
      // Stripping the 8 characters of ":default" from "core:path:default" leaves "core:path",
      // which must be a manifest key.
      if (name.ends_with(":default"))
        EXPECT_TRUE(manifests.count(name.substr(0, name.size() - 8))) << name;
      else
        EXPECT_TRUE(manifest.entries.count(name)) << name;
    }
  }
  EXPECT_EQ(total, 365u);
}

TEST(PermissionManifests, DefaultSetsAndTheOpenersUrls) {
  auto manifests = permission_manifests();
  // core's default set only gathers the default sets of the nine core groups.
  EXPECT_EQ(manifests["core"].default_set.permissions,
            words("core:path:default core:event:default core:window:default core:webview:default "
                  "core:app:default core:image:default core:resources:default core:menu:default core:tray:default"));
  EXPECT_EQ(manifests["core:window"].default_set.permissions.size(), 28u);
  EXPECT_EQ(manifests["core:menu"].default_set.permissions.size(), 22u);
  EXPECT_EQ(manifests["core:tray"].default_set.permissions.size(), 12u);
  EXPECT_EQ(manifests["core:app"].default_set.permissions,
            words("allow-version allow-name allow-fw-version allow-identifier allow-bundle-type "
                  "allow-register-listener allow-remove-listener allow-supports-multiple-windows"));
  EXPECT_EQ(manifests["http"].default_set.permissions,
            words("allow-fetch allow-fetch-cancel allow-fetch-send allow-fetch-read-body allow-fetch-cancel-body"));
  // allow-exit is in this default set, yet plugin:process|exit is among the commands the
  // capability table must refuse below.
  EXPECT_EQ(manifests["process"].default_set.permissions, words("allow-exit allow-restart"));
  EXPECT_EQ(manifests["opener"].default_set.permissions,
            words("allow-open-url allow-reveal-item-in-dir allow-default-urls"));
  // allow-open-path exists as an entry but is left out of the default set, and
  // plugin:opener|open_path is refused in the table.
  EXPECT_TRUE(manifests["opener"].entries.count("allow-open-path"));

  // This entry grants no command; its whole effect is a URL scope for mailto:, tel:, http and
  // https addresses, which reappears as the opener's global scope in the capability table.
  const auto& urls = manifests["opener"].entries.at("allow-default-urls");
  EXPECT_TRUE(urls.allow.empty());
  EXPECT_TRUE(urls.deny.empty());
  EXPECT_FALSE(urls.scope_deny);
  ASSERT_TRUE(urls.scope_allow);
  EXPECT_EQ(
      *urls.scope_allow,
      (std::vector<json>{{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}));
}

// 108 is the sum of the lists in kGrantedCommands: 8 app, 4 event, 5 http, 5 image, 22 menu, 2
// opener, 8 path, 1 process, 1 resources, 12 tray, 4 updater, 5 webview, 3 window-state and 28
// window.
TEST(CapabilityTable, The108GrantsOfTheWindowMain) {
  auto ctx = context();
  const auto& table = ctx.capabilities;
  std::set<std::string> keys;
  for (const auto& [key, grants] : table.grants) {
    SCOPED_TRACE(key);
    keys.insert(key);
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].context, fw::CommandGrant::Context::local);
    EXPECT_EQ(grants[0].window_patterns, std::vector<std::string>{"main"});
    EXPECT_TRUE(grants[0].webview_patterns.empty());
    // Only the five http commands carry a scope id; their values are checked below.
    if (!key.starts_with("plugin:http|")) {
      EXPECT_FALSE(grants[0].scope_id);
    }
  }
  EXPECT_EQ(keys, expected_keys());
  EXPECT_EQ(table.grants.size(), 108u);
  // These are the smallest and largest expected keys in byte order: "plugin:window|" sorts after
  // "plugin:window-state|" because '|' comes after '-'.
  EXPECT_EQ(table.grants.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(table.grants.rbegin()->first, "plugin:window|title");

  // The ids follow the order of the http default set (fetch, fetch_cancel, fetch_send,
  // fetch_read_body, fetch_cancel_body), not the key order.
  const std::map<std::string, std::uint64_t> scope_ids = {{"plugin:http|fetch", 1},
                                                          {"plugin:http|fetch_cancel", 2},
                                                          {"plugin:http|fetch_send", 3},
                                                          {"plugin:http|fetch_read_body", 4},
                                                          {"plugin:http|fetch_cancel_body", 5}};
  for (const auto& [key, id] : scope_ids) EXPECT_EQ(table.grants.at(key)[0].scope_id, id) << key;

  for (const char* refused : {"plugin:window|close", "plugin:window|set_title", "plugin:window|minimize",
                              "plugin:process|exit", "plugin:opener|open_path", "plugin:webview|print"})
    EXPECT_FALSE(table.grants.count(refused)) << refused;
  EXPECT_TRUE(table.denials.empty());
  EXPECT_FALSE(table.has_app_access_list);
}

TEST(CapabilityTable, ScopesOfTheHttpCommandsAndTheOpener) {
  auto ctx = context();
  const auto& table = ctx.capabilities;
  std::vector<json> http = {{{"url", std::string(build::kWebOrigin) + "/*"}}, {{"url", "http://localhost:5199/*"}}};
  ASSERT_EQ(table.command_scopes.size(), 5u);
  std::uint64_t id = 1;
  // The scopes are keyed by the ids 1 to 5 in ascending order, which the running counter checks.
  for (const auto& [key, scope] : table.command_scopes) {
    EXPECT_EQ(key, id++);
    EXPECT_EQ(scope.allow, http);
    EXPECT_TRUE(scope.deny.empty());
  }
  // The opener is the only plug-in with a global scope, keyed by its name and holding the four URL
  // patterns of allow-default-urls.
  ASSERT_EQ(table.global_scopes.size(), 1u);
  const auto& opener = table.global_scopes.at("opener");
  EXPECT_EQ(
      opener.allow,
      (std::vector<json>{{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}));
  EXPECT_TRUE(opener.deny.empty());
}

// The context keeps the 15 manifests; resolving them again through capability_table gives as many
// grants as the stored table.
TEST(CapabilityTable, TheContextHoldsTheManifestsTheTableWasResolvedFrom) {
  auto ctx = context();
  EXPECT_EQ(ctx.manifests.size(), 15u);
  auto again = capability_table(ctx.manifests);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->grants.size(), ctx.capabilities.grants.size());
}

// Each way an identifier can fail gets its own message: an unknown manifest before ":default", an
// unknown entry in a known manifest, and a bare name with no manifest part.
TEST(CapabilityTable, PermissionsThatNameNothingAreErrors) {
  auto manifests = permission_manifests();
  struct Case {
    std::string identifier, error;
  };
  for (const Case& c :
       std::vector<Case>{{"nowhere:default", "there is no permission manifest \"nowhere\""},
                         {"process:allow-fly", "the permission manifest \"process\" has no permission \"allow-fly\""},
                         {"restart", "the permission \"restart\" names no manifest"}}) {
    // Resolves one capability for the window pattern "main" holding just this identifier.
    auto table = resolve_capabilities(manifests, {{"main", {{c.identifier, {}}}}});
    ASSERT_FALSE(table) << c.identifier;
    EXPECT_EQ(table.error(), c.error);
  }
  // Sets that name each other end in an error, not in endless recursion.
  manifests["process"].sets["loop"] = {"loop", "", {"loop"}};
  // The set "loop" lists itself, so resolving it must stop with the cycle error.
  auto looped = resolve_capabilities(manifests, {{"main", {{"process:loop", {}}}}});
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error(), "the permission sets under \"process:loop\" name each other in a cycle");
}

// A deny entry resolves into denials, not grants, under the window pattern it was given; the
// scope-only entry adds the opener's global scope of four URLs without creating any grant.
TEST(CapabilityTable, DenyEntriesAndEntryScopesResolveToo) {
  auto manifests = permission_manifests();
  auto table =
      resolve_capabilities(manifests, {{"w-*", {{"process:deny-exit", {}}, {"opener:allow-default-urls", {}}}}});
  ASSERT_TRUE(table);
  EXPECT_TRUE(table->grants.empty());
  ASSERT_EQ(table->denials.count("plugin:process|exit"), 1u);
  EXPECT_EQ(table->denials.at("plugin:process|exit")[0].window_patterns, std::vector<std::string>{"w-*"});
  EXPECT_EQ(table->global_scopes.at("opener").allow.size(), 4u);
}

}  // namespace
}  // namespace orvo
