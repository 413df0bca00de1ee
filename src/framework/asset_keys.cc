/*
 * Builds the ordered asset keys a request path is tried as, from the exact file through its .html
 * and index variants to the root index.html.
 */
#include "framework/asset_keys.h"

#include "base/uri_unescape.h"
#include "framework/assets.h"

namespace fw {

std::vector<std::string> asset_keys_for(std::string_view request_path) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = uri_unescape(request_path).value_or(std::string(request_path));
  if (path.starts_with('/')) path.erase(0, 1);
  // e.g. "/" is empty after both trims and so maps to index.html.
  if (path.empty()) path = "index.html";
  return {make_asset_key(path), make_asset_key(path + ".html"), make_asset_key(path + "/index.html"),
          make_asset_key("index.html")};
}

}  // namespace fw
