// The opener plug-in's rules, exposed for tests.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "framework/context.h"

namespace fw::plugins {

// The refusal of a URL outside the opener's scope.
std::string opener_url_refused(std::string_view url);

// Opens `url` with the desktop's default handler when it lies inside `scope` (a missing
// scope allows nothing); otherwise, and when the desktop fails, the error text.
tl::expected<void, std::string> open_url_in_scope(const UrlScope* scope, const std::string& url);

// The page script: a plain left click on an http, https, mailto or tel link that targets
// "_blank" or is made with Ctrl or Shift held goes to "plugin:opener|open_url" (through the
// page's IPC client window.<ipc_object>) instead of the web view. A click the page has
// already handled (default prevented) is left alone.
std::string opener_init_script(std::string_view ipc_object);

}  // namespace fw::plugins
