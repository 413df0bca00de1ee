// Sealed memory blocks: what the program seals is what the web process reads, and the
// reader refuses a block that is unsealed or shorter than announced.
#include "framework/gtk/sealed_block.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace {

// Byte values change with the index, so a read that shifts or drops bytes is unlikely to match.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((i * 2654435761U) >> 13);
  return bytes;
}

TEST(SealedBlock, WhatIsSealedIsReadBackWhole) {
  // Sizes cover an empty block, a single byte, and a large size that is not a whole number of
  // pages.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{3 * 1024 * 1024 + 7}}) {
    auto bytes = pattern(size);
    auto fd = fw::make_sealed_block("test-block", bytes);
    ASSERT_TRUE(fd) << fd.error();
    // Prefilled with a byte the pattern does not start with, so a reader that writes nothing fails
    // the comparison.
    std::vector<std::uint8_t> back(size, 0xEE);
    auto read = fw::read_sealed_block(*fd, back);
    EXPECT_TRUE(read) << size << ": " << read.error();
    EXPECT_EQ(back, bytes) << size;
    ::close(*fd);
  }
}

TEST(SealedBlock, TheSenderCanNeitherChangeNorResizeIt) {
  auto bytes = pattern(8192);
  auto fd = fw::make_sealed_block("test-block", bytes);
  ASSERT_TRUE(fd) << fd.error();
  // The seals must be exactly those sealed_block_seals reports. The calls below show that writing,
  // shrinking, growing and a writable shared mapping are refused, and that the seal set cannot
  // change.
  EXPECT_EQ(fcntl(*fd, F_GET_SEALS), fw::sealed_block_seals());
  EXPECT_LT(::pwrite(*fd, "x", 1, 0), 0);
  EXPECT_NE(ftruncate(*fd, 100), 0);
  EXPECT_NE(ftruncate(*fd, 100000), 0);
  EXPECT_EQ(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, *fd, 0), MAP_FAILED);
  EXPECT_NE(fcntl(*fd, F_ADD_SEALS, F_SEAL_FUTURE_WRITE), 0);  // no seal can be taken off or added
  ::close(*fd);
}

TEST(SealedBlock, TheReaderRefusesUnsealedOrShortBlocks) {
  auto bytes = pattern(4096);
  // This block holds the right bytes but was never sealed, and the reader must refuse it for that
  // alone.
  int open = memfd_create("unsealed", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  ASSERT_GE(open, 0);
  ASSERT_EQ(::write(open, bytes.data(), bytes.size()), 4096);
  std::vector<std::uint8_t> into(4096);
  auto unsealed = fw::read_sealed_block(open, into);
  ASSERT_FALSE(unsealed);
  EXPECT_EQ(unsealed.error(), "the block is not sealed");
  ::close(open);

  auto fd = fw::make_sealed_block("test-block", bytes);
  ASSERT_TRUE(fd) << fd.error();
  // Asking for more bytes than the block holds is refused, and the message gives both sizes.
  std::vector<std::uint8_t> more(5000);
  auto shorter = fw::read_sealed_block(*fd, more);
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.error(), "the block holds 4096 bytes, 5000 were announced");
  ::close(*fd);
}

}  // namespace
