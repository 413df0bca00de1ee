#include "platform/export_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include <glib.h>

#include "platform/folders.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// The value in quotes with '"' and '\' escaped and every byte outside printable ASCII
// written as \xNN, so that any byte sequence reads back unambiguously.
std::string quoted(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b >= 0x20 && b <= 0x7E) {
      out += c;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    }
  }
  return out + "\"";
}

// The text between the '"' that starts `text` and the next unescaped '"' (a backslash
// escapes the next character); none when either quote is missing.
std::optional<std::string> unquote(std::string_view text) {
  if (text.empty() || text.front() != '"') return std::nullopt;
  text.remove_prefix(1);
  std::string value;
  while (!text.empty()) {
    char c = text.front();
    text.remove_prefix(1);
    if (c == '"') return value;
    if (c == '\\' && !text.empty()) {
      c = text.front();
      text.remove_prefix(1);
    }
    value += c;
  }
  return std::nullopt;
}

// The folder a value of XDG_DOWNLOAD_DIR names: "$HOME/yyy" under `home`, or an absolute
// path; none for anything else and for "$HOME" itself, which switches the folder off.
std::optional<fs::path> download_value_path(const std::string& value, const fs::path& home) {
  constexpr std::string_view home_var = "$HOME";
  if (value.starts_with(home_var) && (value.size() == home_var.size() || value[5] == '/')) {
    std::string rest = value.substr(home_var.size());
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    if (rest.empty()) return std::nullopt;
    return home / rest;
  }
  if (!value.empty() && value.front() == '/') return fs::path(value);
  return std::nullopt;
}

// The value of XDG_DOWNLOAD_DIR in one line of "user-dirs.dirs", which has the form
// XDG_DOWNLOAD_DIR="$HOME/yyy" or XDG_DOWNLOAD_DIR="/yyy" ("\" escapes the next character).
std::optional<fs::path> parse_download_line(std::string_view line, const fs::path& home) {
  const auto skip_blanks = [&] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skip_blanks();
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR";
  if (line.substr(0, key.size()) != key) return std::nullopt;
  line.remove_prefix(key.size());
  skip_blanks();
  if (line.empty() || line.front() != '=') return std::nullopt;
  line.remove_prefix(1);
  skip_blanks();
  auto value = unquote(line);
  if (!value) return std::nullopt;
  return download_value_path(*value, home);
}

std::optional<fs::path> configured_download_dir(const fs::path& home) {
  fs::path config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/')
    config = xdg;
  else
    config = home / ".config";
  std::ifstream in(config / "user-dirs.dirs");
  std::optional<fs::path> found;
  for (std::string line; std::getline(in, line);)
    if (auto p = parse_download_line(line, home)) found = std::move(p);
  return found;
}

}  // namespace

tl::expected<fs::path, std::string> download_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return tl::unexpected(std::string("environment variable not found"));
  if (!g_utf8_validate(home, -1, nullptr))
    return tl::unexpected("environment variable was not valid unicode: " + quoted(home));
  if (auto configured = configured_download_dir(home)) return *configured;
  return fs::path(home) / "Downloads";
}

tl::expected<fs::path, std::string> previews_dir() {
  const fs::path dir = temp_dir() / "ORVO previews";
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  ::mkdir(dir.c_str(), 0700);  // an existing folder is checked below; other failures show on write
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return dir;
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return tl::unexpected("the previews folder " + dir.string() +
                          " is not a folder of this user's own; remove it and try again");
  return dir;
}

}  // namespace platform
