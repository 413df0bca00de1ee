/*
 * Keeps one replaceable Opener record, made from system_opener on first use, and forwards each
 * request to one of its actions.
 */
#include "platform/opener.h"

#include "platform/installed.h"

namespace platform {

namespace {
Installed<Opener>& installed() {
  // A function-local static, so the record exists before its first use from any file.
  static Installed<Opener> opener(system_opener);
  return opener;
}
}  // namespace

Opener set_opener(Opener opener) { return installed().swap(std::move(opener)); }

tl::expected<void, std::string> open_path(const std::filesystem::path& file) {
  // The action is copied out under the lock and called after it is released, so a slow backend
  // does not hold up set_opener.
  auto action = installed().get(&Opener::open);
  // A test may install a record with empty actions; each empty one answers with an error rather
  // than a call.
  if (!action) return tl::unexpected(std::string("no way to open files is installed"));
  return action(file);
}

tl::expected<void, std::string> reveal_path(const std::filesystem::path& file) {
  auto action = installed().get(&Opener::reveal);
  if (!action) return tl::unexpected(std::string("no way to reveal files is installed"));
  return action(file);
}

tl::expected<void, std::string> open_url(const std::string& url) {
  auto action = installed().get(&Opener::open_url);
  if (!action) return tl::unexpected(std::string("no way to open links is installed"));
  return action(url);
}

}  // namespace platform
