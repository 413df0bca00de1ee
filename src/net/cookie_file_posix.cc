// Writing the jar file with the system's file calls: a file that no link leads elsewhere,
// private from its creation.
#include "net/cookie_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

namespace fw::http {

namespace {

constexpr std::string_view kFileHeader = "# Netscape HTTP Cookie File\n";

}  // namespace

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
