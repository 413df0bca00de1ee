/*
 * Parses semantic version texts into SemVer values and orders them by precedence. parse_semver
 * splits off the build part at the first "+", then the pre-release part at the first "-" of what
 * remains, checks each with valid_identifiers, and reads the three core numbers with from_chars.
 * compare_semver orders by the core numbers and puts a release above its pre-releases. Otherwise
 * it compares the pre-release identifier lists through compare_pre_release and compare_identifier.
 * Build metadata is stored but never compared.
 */
#include "framework/plugins/semver.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace fw {

namespace {

bool is_number(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Dot-separated identifiers, each non-empty and of [0-9A-Za-z-]; numbers without leading
// zeros when `numbers_strict`.
bool valid_identifiers(std::string_view s, bool numbers_strict) {
  // An empty part fails, such as the text after a trailing "+" in "1.0.0+", and so does an empty
  // identifier between two dots.
  if (s.empty()) return false;
  while (true) {
    auto dot = s.find('.');
    std::string_view id = s.substr(0, dot);
    if (id.empty()) return false;
    for (char c : id) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    // Only pre-release parts pass true here, so "1.0.0-01" is refused while "1.0.0+01" is
    // accepted.
    if (numbers_strict && is_number(id) && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    auto dot = s.find('.');
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

// -1, 0 or 1: two numbers by value, a number below a word, two words by bytes.
int compare_identifier(std::string_view x, std::string_view y) {
  bool xn = is_number(x), yn = is_number(y);
  if (xn != yn) return xn ? -1 : 1;
  // Numeric identifiers have no leading zeros, so the longer one is the larger: "9" against "10"
  // gives -1 on length before any byte comparison.
  if (xn && x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  int c = x.compare(y);
  return c == 0 ? 0 : (c < 0 ? -1 : 1);
}

// Two non-empty pre-release texts: identifier by identifier, then the shorter list first.
int compare_pre_release(std::string_view a, std::string_view b) {
  auto xs = split_dots(a), ys = split_dots(b);
  for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i)
    if (int c = compare_identifier(xs[i], ys[i]); c != 0) return c;
  if (xs.size() == ys.size()) return 0;
  // When the lists agree up to the shorter one, the longer list is higher: "alpha" is below
  // "alpha.1".
  return xs.size() < ys.size() ? -1 : 1;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // Splitting at "+" first keeps a "-" inside build metadata, as in "1.0.0+build-7", from being
  // read as a pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(rest.substr(plus + 1), false)) return std::nullopt;
    v.build_metadata = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    if (!valid_identifiers(rest.substr(dash + 1), true)) return std::nullopt;
    v.pre_release = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    std::string_view number = i < 2 ? rest.substr(0, dot) : rest;
    if ((i < 2 && dot == std::string_view::npos) || !is_number(number) || (number.size() > 1 && number[0] == '0'))
      return std::nullopt;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), *parts[i]);
    // A number beyond 64 bits makes from_chars report out of range, and the text is refused.
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    if (i < 2) rest = rest.substr(dot + 1);
  }
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // When only one side has no pre-release, that side is higher: 1.0.0-rc.1 against 1.0.0 gives -1.
  // Two plain releases with equal numbers give 0.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;
  }
  return compare_pre_release(a.pre_release, b.pre_release);
}

}  // namespace fw
