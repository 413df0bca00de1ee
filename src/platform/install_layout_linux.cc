/*
 * Finds an installed copy from its program path and reads the "current" file to pick the version
 * folder whose program should be started. Every version folder name read from that file or a path
 * must pass plain_name.
 */
#include "platform/install_layout.h"

#include <system_error>

#include "platform/files.h"

#ifndef ORVO_APP_IDENTIFIER
#error "ORVO_APP_IDENTIFIER must name the application identifier"
#endif

namespace platform {

namespace fs = std::filesystem;

fs::path private_dir() { return fs::path("lib") / ORVO_APP_IDENTIFIER; }

namespace {

bool plain_name(const std::string& name) {
  // The 64-character limit is this code's own bound, beyond what the header states.
  if (name.empty() || name == "." || name == ".." || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> current_version_folder(const fs::path& private_folder) {
  auto text = read_file_inside(private_folder, kCurrentFile);
  if (!text) return std::nullopt;
  // Only one trailing "\n" is dropped: "1.2.1\n" gives "1.2.1", while "1.2.1\r\n" keeps "\r" and
  // is refused.
  if (!text->empty() && text->back() == '\n') text->pop_back();
  if (!plain_name(*text)) return std::nullopt;
  return text;
}

std::optional<InstalledCopy> installed_copy(const fs::path& program) {
  std::error_code ec;
  // canonical resolves links and fails when the program does not exist, so a missing file yields
  // no copy.
  const fs::path real = fs::canonical(program, ec);
  if (ec) return std::nullopt;
  InstalledCopy copy;
  copy.version_dir = real.parent_path();
  copy.private_dir = copy.version_dir.parent_path();
  // For /usr/lib/<identifier>/1.2.1/orvo this gives the version folder
  // /usr/lib/<identifier>/1.2.1, the private folder /usr/lib/<identifier> and the prefix /usr.
  copy.prefix = copy.private_dir.parent_path().parent_path();
  if (copy.private_dir.filename() != ORVO_APP_IDENTIFIER || copy.private_dir.parent_path().filename() != "lib" ||
      !plain_name(copy.version_dir.filename().string()))
    return std::nullopt;
  return copy;
}

fs::path current_program(const fs::path& program) {
  auto copy = installed_copy(program);
  if (!copy) return program;
  auto current = current_version_folder(copy->private_dir);
  if (!current) return program;
  std::error_code ec;
  const fs::path now = copy->private_dir / *current / program.filename();
  // The old program is kept when the named folder lacks a regular file of that name.
  return fs::is_regular_file(now, ec) ? now : program;
}

}  // namespace platform
