/*
 * Converts an accelerator text such as "Ctrl+Shift+F5" into GTK accelerator syntax. The text is
 * split at every "+" and lowercased; each part but the last is looked up as a modifier and the
 * last as a key. Any unknown name fails with a message quoting the whole input.
 */
#include "framework/core/accelerator.h"

#include <cctype>
#include <vector>

#include "base/ascii.h"

namespace fw {

namespace {

struct Named {
  const char* name;
  const char* gtk;
};

constexpr Named kModifiers[] = {
    {"ctrl", "<Control>"}, {"control", "<Control>"}, {"cmdorctrl", "<Control>"}, {"commandorcontrol", "<Control>"},
    {"cmd", "<Super>"},    {"command", "<Super>"},   {"super", "<Super>"},       {"meta", "<Super>"},
    {"alt", "<Alt>"},      {"option", "<Alt>"},      {"shift", "<Shift>"},
};

constexpr Named kKeys[] = {
    {"enter", "Return"},        {"return", "Return"}, {"tab", "Tab"},       {"space", "space"},
    {"backspace", "BackSpace"}, {"delete", "Delete"}, {"insert", "Insert"}, {"escape", "Escape"},
    {"esc", "Escape"},          {"home", "Home"},     {"end", "End"},       {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},  {"up", "Up"},         {"down", "Down"},     {"left", "Left"},
    {"right", "Right"},         {"plus", "plus"},     {"minus", "minus"},
};

}  // namespace

tl::expected<std::string, std::string> accelerator_to_gtk(std::string_view accelerator) {
  auto fail = [&](const std::string& why) {
    return tl::unexpected("the accelerator \"" + std::string(accelerator) + "\" " + why);
  };
  std::vector<std::string> parts;
  std::size_t i = 0;
  // The <= keeps a trailing empty part, so "Ctrl+" ends in an empty key and fails with "names no
  // key"; the plus key must be written "plus".
  while (i <= accelerator.size()) {
    std::size_t j = accelerator.find('+', i);
    if (j == std::string_view::npos) j = accelerator.size();
    parts.push_back(ascii_lower(std::string(accelerator.substr(i, j - i))));
    i = j + 1;
  }
  if (parts.empty() || parts.back().empty()) return fail("names no key");
  std::string out;
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    const char* gtk = nullptr;
    for (const auto& m : kModifiers)
      if (parts[k] == m.name) gtk = m.gtk;
    if (!gtk) return fail("has an unknown modifier \"" + parts[k] + "\"");
    // Repeated or synonymous modifiers add their GTK tag once; e.g. "ctrl+cmdorctrl+a" gives
    // "<Control>a".
    if (out.find(gtk) == std::string::npos) out += gtk;
  }
  const std::string& key = parts.back();
  // A single letter or digit is kept as it is, lowercased; e.g. "Shift+A" gives "<Shift>a".
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) return out + key;
  // "f" followed only by digits is a function key from F1 to F24; e.g. "f5" gives "F5", while "f0"
  // or "f25" fall through to the table and fail.
  if (key.size() >= 2 && key[0] == 'f' && key.find_first_not_of("0123456789", 1) == std::string::npos) {
    int n = std::stoi(key.substr(1));
    if (n >= 1 && n <= 24) return out + "F" + std::to_string(n);
  }
  for (const auto& k : kKeys)
    if (key == k.name) return out + k.gtk;
  return fail("has an unknown key \"" + key + "\"");
}

}  // namespace fw
