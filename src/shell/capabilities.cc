/*
 * Builds the program's single capability and turns capabilities plus permission manifests into the
 * framework's capability table. resolve_capabilities makes one PermissionResolver per capability
 * permission. Each resolver follows the permission's reference through entries and nested sets,
 * and apply writes grants, denials and scopes into one shared table. A single scope counter is
 * shared by every resolver, so command scope ids are unique across the table and follow resolution
 * order.
 */
#include "shell/capabilities.h"

#include "build_settings.h"

namespace orvo {

Capability main_capability() {
  // These URL values belong to the "http:default" permission; apply adds them to the allow list of
  // the command scope of every entry reached through that set.
  std::vector<nlohmann::json> http_scope = {{{"url", std::string(build::kWebOrigin) + "/*"}},
                                            {{"url", "http://localhost:5199/*"}}};
  return {"main",
          {{"core:default", {}},
           {"http:default", std::move(http_scope)},
           {"opener:default", {}},
           {"updater:default", {}},
           {"window-state:default", {}},
           {"process:allow-restart", {}},
           {"core:webview:allow-set-webview-zoom", {}}}};
}

namespace {

// Sets may name other sets; deeper nesting than this is a cycle.
constexpr int kMaxSetDepth = 8;

// Holds references, not copies, so that every resolver writes into the same table and advances the
// same scope counter.
struct PermissionResolver {
  const std::map<std::string, fw::PermissionManifest>& manifests;
  const Capability& capability;
  const CapabilityPermission& permission;
  fw::CapabilityTable& table;
  std::uint64_t& next_scope_id;

  // Example: "core:webview" gives "webview", while "http" stays "http"; the result keys both
  // grants and global scopes.
  static std::string plugin_name(const std::string& manifest_key) {
    return manifest_key.starts_with("core:") ? manifest_key.substr(5) : manifest_key;
  }

  // The grant allows only local content in windows matching the capability's window; scope_id is
  // empty when no command scope was made.
  fw::CommandGrant grant(std::optional<std::uint64_t> scope_id) const {
    return {fw::CommandGrant::Context::local, {capability.window}, {}, scope_id};
  }

  void apply(const std::string& manifest_key, const fw::PermissionEntry& entry) {
    std::string plugin = plugin_name(manifest_key);
    // An entry that allows and denies no command only widens its plug-in's global scope, which
    // builds up across every entry that reaches it.
    if (entry.allow.empty() && entry.deny.empty()) {
      if (!entry.scope_allow && !entry.scope_deny) return;
      auto& scope = table.global_scopes[plugin];
      if (entry.scope_allow)
        scope.allow.insert(scope.allow.end(), entry.scope_allow->begin(), entry.scope_allow->end());
      if (entry.scope_deny) scope.deny.insert(scope.deny.end(), entry.scope_deny->begin(), entry.scope_deny->end());
      return;
    }
    std::optional<std::uint64_t> scope_id;
    // A command scope's allow list is the capability's values followed by the entry's; its deny
    // list is the entry's. Every such entry gets a fresh id, even when its values match an earlier
    // scope.
    if (!permission.scope_allow.empty() || entry.scope_allow || entry.scope_deny) {
      fw::UrlScope scope{permission.scope_allow, entry.scope_deny.value_or(std::vector<nlohmann::json>{})};
      if (entry.scope_allow)
        scope.allow.insert(scope.allow.end(), entry.scope_allow->begin(), entry.scope_allow->end());
      scope_id = next_scope_id++;
      table.command_scopes.emplace(*scope_id, std::move(scope));
    }
    // Allowed and denied commands get the same grant shape, under keys such as
    // "plugin:webview|<command>".
    for (const auto& command : entry.allow) table.grants["plugin:" + plugin + "|" + command].push_back(grant(scope_id));
    for (const auto& command : entry.deny) table.denials["plugin:" + plugin + "|" + command].push_back(grant(scope_id));
  }

  // `reference` is "<manifest key>:<name>"; the manifest key may itself hold ":".
  tl::expected<void, std::string> resolve(const std::string& reference, int depth) {
    // The last ":" splits the reference, so "core:webview:allow-set-webview-zoom" gives manifest
    // "core:webview" and name "allow-set-webview-zoom".
    auto colon = reference.rfind(':');
    if (colon == std::string::npos) return tl::unexpected("the permission \"" + reference + "\" names no manifest");
    return resolve(reference.substr(0, colon), reference.substr(colon + 1), depth);
  }

  tl::expected<void, std::string> resolve(const std::string& manifest_key, const std::string& name, int depth) {
    // Depth starts at 0 and each nested set adds 1, so any chain of more than eight nested sets
    // fails with this message.
    if (depth > kMaxSetDepth)
      return tl::unexpected("the permission sets under \"" + permission.identifier + "\" name each other in a cycle");
    auto manifest = manifests.find(manifest_key);
    if (manifest == manifests.end()) return tl::unexpected("there is no permission manifest \"" + manifest_key + "\"");
    const fw::PermissionSet* set = nullptr;
    // "default" always means the default set. Otherwise an entry is tried before a set of the same
    // name.
    if (name == "default") {
      set = &manifest->second.default_set;
    } else if (auto entry = manifest->second.entries.find(name); entry != manifest->second.entries.end()) {
      apply(manifest_key, entry->second);
      return {};
    } else if (auto named = manifest->second.sets.find(name); named != manifest->second.sets.end()) {
      set = &named->second;
    } else {
      return tl::unexpected("the permission manifest \"" + manifest_key + "\" has no permission \"" + name + "\"");
    }
    // A member with ":" is a full reference; a bare name is looked up in the same manifest. The
    // first failure stops the walk.
    for (const auto& member : set->permissions) {
      auto done =
          member.find(':') != std::string::npos ? resolve(member, depth + 1) : resolve(manifest_key, member, depth + 1);
      if (!done) return done;
    }
    return {};
  }
};

}  // namespace

tl::expected<fw::CapabilityTable, std::string> resolve_capabilities(
    const std::map<std::string, fw::PermissionManifest>& manifests, const std::vector<Capability>& capabilities) {
  fw::CapabilityTable table;
  table.has_app_access_list = false;
  // Ids start at 1 and keep counting across every capability and permission.
  std::uint64_t next_scope_id = 1;
  for (const auto& capability : capabilities) {
    for (const auto& permission : capability.permissions) {
      PermissionResolver resolver{manifests, capability, permission, table, next_scope_id};
      // One failing permission fails the whole resolution, and the partly filled table is dropped.
      if (auto done = resolver.resolve(permission.identifier, 0); !done) return tl::unexpected(done.error());
    }
  }
  return table;
}

tl::expected<fw::CapabilityTable, std::string> capability_table(
    const std::map<std::string, fw::PermissionManifest>& manifests) {
  return resolve_capabilities(manifests, {main_capability()});
}

}  // namespace orvo
