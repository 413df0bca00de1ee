/*
 * Checks access to plug-in commands and gathers their scopes from the capability table. Access
 * uses the same matcher in two passes, denials first and then grants, each keyed by the command
 * and filtered by the caller's context.
 */
#include "framework/access.h"

#include "framework/scope.h"

namespace fw {
namespace {

bool any_grant_matches(const CapabilityTable::Grants& map, std::string_view key, std::string_view window_label,
                       std::string_view webview_label, CommandGrant::Context caller) {
  // The key is copied into a std::string for the lookup; an unknown command has no grants and is
  // therefore refused.
  auto it = map.find(std::string(key));
  if (it == map.end()) return false;
  for (const auto& grant : it->second) {
    // A grant for another context never matches, whatever its patterns.
    if (grant.context != caller) continue;
    for (const auto& pattern : grant.window_patterns)
      if (wildcard_match(pattern, window_label)) return true;
    for (const auto& pattern : grant.webview_patterns)
      if (wildcard_match(pattern, webview_label)) return true;
  }
  return false;
}

}  // namespace

tl::expected<void, std::string> check_command_access(const CapabilityTable& table, std::string_view key,
                                                     std::string_view window_label, std::string_view webview_label,
                                                     CommandGrant::Context caller) {
  std::string window = "the window \"" + std::string(window_label) + "\"";
  if (any_grant_matches(table.denials, key, window_label, webview_label, caller))
    return tl::unexpected(std::string(key) + " not allowed: a denial for " + window + " refuses it");
  if (!any_grant_matches(table.grants, key, window_label, webview_label, caller))
    return tl::unexpected(std::string(key) + " not allowed: " + window + " has no grant for it");
  return {};
}

InvokeScopes scopes_for_command(const CapabilityTable& table, std::string_view key, std::string_view plugin) {
  InvokeScopes out;
  if (auto it = table.grants.find(std::string(key)); it != table.grants.end()) {
    for (const auto& grant : it->second) {
      if (!grant.scope_id) continue;
      if (auto scope = table.command_scopes.find(*grant.scope_id); scope != table.command_scopes.end())
        out.command = scope->second;
      // Stops at the first grant that names a scope, even when that id is missing from
      // command_scopes; out.command then stays empty.
      break;
    }
  }
  // The global scope depends only on the plug-in name, not on whether the command has any grants.
  if (auto it = table.global_scopes.find(std::string(plugin)); it != table.global_scopes.end()) out.global = it->second;
  return out;
}

}  // namespace fw
