#include "webota/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace orvo {

namespace {

std::string failure(std::string_view what, const std::filesystem::path& path, int err) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

}  // namespace

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

tl::expected<void, std::string> write_file_reporting(const std::filesystem::path& path,
                                                     std::string_view bytes) {
  auto fail = [&](int err) { return tl::unexpected(failure("cannot write", path, err)); };
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return fail(errno);
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    int err = errno;
    std::fclose(f);
    return fail(err);
  }
  if (std::fclose(f) != 0) return fail(errno);
  return {};
}

}  // namespace orvo
