#include "platform/opener.h"

#include <mutex>

namespace platform {

namespace {
std::mutex opener_mu;
Opener& installed() {
  static Opener opener = system_opener();
  return opener;
}
}  // namespace

Opener set_opener(Opener opener) {
  std::lock_guard lock(opener_mu);
  std::swap(installed(), opener);
  return opener;
}

tl::expected<void, std::string> open_path(const std::filesystem::path& file) {
  Opener::Action action;
  {
    std::lock_guard lock(opener_mu);
    action = installed().open;
  }
  if (!action) return tl::unexpected(std::string("no way to open files is installed"));
  return action(file);
}

tl::expected<void, std::string> reveal_path(const std::filesystem::path& file) {
  Opener::Action action;
  {
    std::lock_guard lock(opener_mu);
    action = installed().reveal;
  }
  if (!action) return tl::unexpected(std::string("no way to reveal files is installed"));
  return action(file);
}

tl::expected<void, std::string> open_url(const std::string& url) {
  std::function<tl::expected<void, std::string>(const std::string&)> action;
  {
    std::lock_guard lock(opener_mu);
    action = installed().open_url;
  }
  if (!action) return tl::unexpected(std::string("no way to open links is installed"));
  return action(url);
}

}  // namespace platform
