/*
 * Decides from the text alone whether a page, and a call from it, belong to the application's
 * origin.
 */
#include "framework/own_content.h"

namespace fw {

bool is_own_page(std::optional<std::string_view> page_uri, std::string_view app_origin) {
  return page_uri && page_uri->starts_with(app_origin) && page_uri->substr(app_origin.size()).starts_with('/');
}

bool from_own_content(std::optional<std::string_view> page_uri, std::optional<std::string_view> origin,
                      std::string_view app_origin) {
  return is_own_page(page_uri, app_origin) && origin && *origin == app_origin;
}

}  // namespace fw
