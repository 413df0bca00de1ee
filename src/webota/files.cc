/*
 * Reads and writes whole files, returning errors instead of throwing. read_file streams a regular
 * file into a string. read_file_block reads into a block sized from the file's length and falls
 * back to read_file when that length no longer matches. write_file truncates and writes, building
 * its error text from errno through failure.
 */
#include "webota/files.h"

#include <algorithm>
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
  // The error code keeps this from throwing; any error counts as not a regular file.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only bad() signals a failed read: reaching the end sets eof and fail, which are expected here.
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::optional<fw::AssetBlock> read_file_block(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  fw::AssetBlock block = fw::AssetBlock::allocate(static_cast<std::size_t>(size));
  // A short read, or a byte left after size bytes because fgetc did not return EOF, means the
  // length changed.
  bool whole = std::fread(block.data.get(), 1, block.size, f) == block.size && std::fgetc(f) == EOF;
  std::fclose(f);
  if (whole) return block;
  // The file changed its length meanwhile: read it as it is now.
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  block = fw::AssetBlock::allocate(bytes->size());
  std::copy(bytes->begin(), bytes->end(), block.data.get());
  return block;
}

tl::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes) {
  auto fail = [&](int err) { return tl::unexpected(failure("cannot write", path, err)); };
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return fail(errno);
  // Empty bytes skip fwrite and leave a zero-length file.
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    // errno is saved before fclose, which may overwrite it.
    int err = errno;
    std::fclose(f);
    return fail(err);
  }
  // fclose flushes buffered data, so a late write error surfaces here.
  if (std::fclose(f) != 0) return fail(errno);
  return {};
}

}  // namespace orvo
