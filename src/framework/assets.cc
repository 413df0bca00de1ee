#include "framework/assets.h"

namespace fw {

std::string make_asset_key(std::string_view path) {
  std::string key;
  key.reserve(path.size() + 1);
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t end = i;
    while (end < path.size() && path[end] != '/' && path[end] != '\\') ++end;
    std::string_view segment = path.substr(i, end - i);
    if (!segment.empty() && segment != ".") {
      key += '/';
      key += segment;
    }
    i = end + 1;
  }
  if (key.empty()) key.push_back('/');
  return key;
}

}  // namespace fw
