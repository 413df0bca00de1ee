/*
 * Creates and reads sealed memfd blocks. make_sealed_block makes a close-on-exec memfd that allows
 * sealing, sets its length, fills it with pwrite and then adds the seals from sealed_block_seals.
 * read_sealed_block is the receiving side: it accepts a descriptor only if the shrink, grow and
 * write seals are all present and the file is at least as long as the caller expects, then reads
 * exactly that many bytes. Both report failures as text that ends with the system's error message.
 */
#include "framework/gtk/sealed_block.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fw {

namespace {

// Reads errno when called, so it must run before any other call that could overwrite errno.
std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

int sealed_block_seals() { return F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL; }

tl::expected<int, std::string> make_sealed_block(const char* name, std::span<const std::uint8_t> bytes) {
  int fd = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return tl::unexpected(failed("memfd_create"));
  // The error text is built before close(), because close can change errno.
  auto fail = [fd](const char* what) {
    std::string text = failed(what);
    ::close(fd);
    return tl::unexpected(std::move(text));
  };
  // Sets the final length first; the loop below then fills it at explicit offsets.
  if (ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) return fail("ftruncate");
  // write(), not a shared mapping: F_SEAL_WRITE is refused while a writable mapping exists.
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write also counts as a failure, so the loop cannot spin forever.
    if (n <= 0) return fail("write");
    done += static_cast<std::size_t>(n);
  }
  // Sealing comes last; once F_SEAL_WRITE is set, the bytes can no longer be written.
  if (fcntl(fd, F_ADD_SEALS, sealed_block_seals()) != 0) return fail("sealing");
  return fd;
}

tl::expected<void, std::string> read_sealed_block(int fd, std::span<std::uint8_t> into) {
  int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0) return tl::unexpected(failed("reading the block's seals"));
  const int needed = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
  // F_SEAL_SEAL is not required here: seals cannot be removed, and these three already keep the
  // contents and size fixed.
  if ((seals & needed) != needed) return tl::unexpected(std::string("the block is not sealed"));
  struct stat st {};
  if (fstat(fd, &st) != 0) return tl::unexpected(failed("fstat"));
  // A longer block is accepted; only the first into.size() bytes are read.
  if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) < into.size())
    return tl::unexpected("the block holds " + std::to_string(st.st_size) + " bytes, " + std::to_string(into.size()) +
                          " were announced");
  std::size_t done = 0;
  while (done < into.size()) {
    ssize_t n = ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(failed("reading the block"));
    if (n == 0) return tl::unexpected(std::string("the block ended early"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace fw
