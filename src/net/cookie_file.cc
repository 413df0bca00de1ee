#include "net/cookie_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace fw::http {

namespace {

constexpr std::string_view kHttpOnly = "#HttpOnly_";
constexpr std::string_view kFileHeader = "# Netscape HTTP Cookie File\n";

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
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.front() == '#' && line.substr(0, kHttpOnly.size()) != kHttpOnly) continue;  // a comment
    if (!valid_cookie_line(line)) return {};
    lines.push_back(std::move(line));
  }
  if (in.bad()) return {};
  return lines;
}

tl::expected<void, std::string> write_cookie_file(const std::filesystem::path& file,
                                                  const std::vector<std::string>& lines) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return tl::unexpected("cannot create " + file.parent_path().string() + ": " + ec.message());

  std::string text(kFileHeader);
  for (const auto& line : lines) {
    text += line;
    text += '\n';
  }
  const std::filesystem::path tmp = file.string() + ".tmp";
  ::unlink(tmp.c_str());  // a leftover (or a planted link) is never written through
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return tl::unexpected("cannot write " + tmp.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool ok = done == text.size() && ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
    const int why = ok ? errno : saved;
    ::unlink(tmp.c_str());
    return tl::unexpected("cannot write " + file.string() + ": " + std::strerror(why));
  }
  return {};
}

}  // namespace fw::http
