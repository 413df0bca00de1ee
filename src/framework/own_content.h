// Whether a page, and a call to the page IPC, belong to the application's own content.
#pragma once

#include <optional>
#include <string_view>

namespace fw {

// Whether the web view shows a page of the application: `page_uri` starts with
// `app_origin` and a "/". No page, or any other scheme, host or port, is not one.
bool is_own_page(std::optional<std::string_view> page_uri, std::string_view app_origin);

// Whether a call comes from the application's own content: the view that sent it shows
// one of its pages and the request's Origin header is `app_origin` exactly (no header
// refuses).
bool from_own_content(std::optional<std::string_view> page_uri, std::optional<std::string_view> origin,
                      std::string_view app_origin);

}  // namespace fw
