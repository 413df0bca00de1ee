/*
 * Reads and checks Netscape-form cookie lines: read_cookie_file drops blanks and comments, keeps
 * "#HttpOnly_" lines as cookies, and rejects the whole file when any line fails valid_cookie_line.
 */
#include "net/cookie_file.h"

#include <fstream>

namespace fw::http {

namespace {

constexpr std::string_view kHttpOnly = "#HttpOnly_";

// Splits on every tab and keeps empty fields: "a\t\tb" gives three fields, and the empty line
// gives one.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    auto tab = line.find('\t');
    out.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return out;
    line.remove_prefix(tab + 1);
  }
}

bool is_flag(std::string_view f) { return f == "TRUE" || f == "FALSE"; }

bool all_digits(std::string_view f) {
  // Twenty digits is the length of the largest 64-bit unsigned value, so longer expiries are
  // refused.
  if (f.empty() || f.size() > 20) return false;
  for (char c : f)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool valid_cookie_line(std::string_view line) {
  for (unsigned char c : line)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  if (line.substr(0, kHttpOnly.size()) == kHttpOnly) line.remove_prefix(kHttpOnly.size());
  auto f = fields(line);
  return f.size() == 7 && !f[0].empty() && is_flag(f[1]) && !f[2].empty() && f[2].front() == '/' && is_flag(f[3]) &&
         all_digits(f[4]) && !f[5].empty();
}

bool persistent_cookie_line(std::string_view line) {
  // Checks only the field count and the expiry, not the rest of the line's form.
  if (line.substr(0, kHttpOnly.size()) == kHttpOnly) line.remove_prefix(kHttpOnly.size());
  auto f = fields(line);
  return f.size() == 7 && f[4] != "0";
}

std::vector<std::string> read_cookie_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    // Strips the carriage return of CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.front() == '#' && line.substr(0, kHttpOnly.size()) != kHttpOnly) continue;  // a comment
    // One damaged line empties the whole result rather than skipping that line.
    if (!valid_cookie_line(line)) return {};
    lines.push_back(std::move(line));
  }
  // A read error empties the result; reaching the end of the file is not an error.
  if (in.bad()) return {};
  return lines;
}

}  // namespace fw::http
