/*
 * Reads the package-kind marker next to a program file and accepts it only when it holds exactly
 * one of the three words. installed_package_kind resolves /proc/self/exe and passes that path to
 * package_kind_of.
 */
#include "platform/package_kind.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

fs::path package_kind_marker() { return "package-kind"; }

std::optional<std::string> package_kind_of(const fs::path& exe) {
  std::error_code ec;
  fs::path marker = exe.parent_path() / package_kind_marker();
  if (!fs::is_regular_file(marker, ec)) return std::nullopt;
  std::ifstream in(marker, std::ios::binary);
  if (!in) return std::nullopt;
  // The marker is one short word; read a little more than the longest to tell garbage.
  std::string text(16, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Keeping only gcount bytes trims the buffer to what was read: "deb\n" gives four bytes and
  // becomes "deb", while a longer file keeps 16 bytes and matches no word.
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (text == "deb" || text == "rpm" || text == "tar") return text;
  return std::nullopt;
}

std::optional<std::string> installed_package_kind() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return package_kind_of(exe);
}

}  // namespace platform
