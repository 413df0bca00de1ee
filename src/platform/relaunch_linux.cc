#include "platform/relaunch.h"

#include "platform/install_layout.h"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

extern char** environ;

namespace platform {

namespace {

// This process's own arguments, from /proc/self/cmdline.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string current;
  for (char c : raw) {
    if (c == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) args.push_back(current);
  return args;
}

std::filesystem::path read_program_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

// Read while the process starts, before anything can replace the program file.
const std::filesystem::path kProgramPath = read_program_path();

}  // namespace

std::filesystem::path program_path() { return kProgramPath; }

tl::expected<void, std::string> relaunch_self() {
  std::vector<std::string> args = own_arguments();
  if (args.empty()) args.push_back("/proc/self/exe");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  std::string program = "/proc/self/exe";
  // An installed copy starts the version in use now, which an update may have changed.
  const auto now = kProgramPath.empty() ? kProgramPath : current_program(kProgramPath);
  if (!now.empty() && access(now.c_str(), X_OK) == 0) program = now.string();
  int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return tl::unexpected(std::string("cannot start the program again: ") + std::strerror(rc));
  return {};
}

}  // namespace platform
