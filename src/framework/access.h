// The access check for plug-in commands ("plugin:<name>|<command>") against the
// capability table.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "framework/context.h"
#include "framework/invoke.h"

namespace fw {

// Whether the page in the window `window_label` (web view `webview_label`), whose content
// is of kind `caller`, may call the plug-in command `key`. A grant matches when its
// context is the caller's and one of its window patterns matches the window label or one
// of its web view patterns matches the web view label (wildcard_match). A matching denial
// refuses the call even when a grant matches. The error is the text the page is given.
tl::expected<void, std::string> check_command_access(const CapabilityTable& table, std::string_view key,
                                                     std::string_view window_label, std::string_view webview_label,
                                                     CommandGrant::Context caller);

// The scopes of a granted plug-in command: the command scope named by the first of its
// grants that names one, and the global scope of `plugin`.
InvokeScopes scopes_for_command(const CapabilityTable& table, std::string_view key, std::string_view plugin);

}  // namespace fw
