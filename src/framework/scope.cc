#include "framework/scope.h"

namespace fw {

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Greedy matching with one back-track point: the most recent "*" absorbs one more
  // character whenever the literal part after it fails. At most pattern × text steps.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

bool any_matches(const std::vector<nlohmann::json>& values, std::string_view url) {
  for (const auto& value : values) {
    if (!value.is_object()) continue;
    auto it = value.find("url");
    if (it == value.end() || !it->is_string()) continue;
    if (wildcard_match(it->get_ref<const std::string&>(), url)) return true;
  }
  return false;
}

}  // namespace

bool url_in_scope(const UrlScope& scope, std::string_view url) {
  return any_matches(scope.allow, url) && !any_matches(scope.deny, url);
}

}  // namespace fw
