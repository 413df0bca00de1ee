// The asset keys a request to the application's own origin is tried as.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fw {

// For the request path `path` (as the web view hands it over, percent-encoded): one
// trailing "/" dropped, the rest percent-decoded (kept as it is when it does not decode),
// one leading "/" dropped, the empty path read as "index.html"; then the keys of that
// path, of path + ".html", of path + "/index.html" and of "index.html", in this order.
std::vector<std::string> asset_keys_for(std::string_view path);

}  // namespace fw
