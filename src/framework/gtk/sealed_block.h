// A block of bytes handed from the program to its web process as a sealed memfd: one
// descriptor instead of a stream of messages, and the receiver knows that the sender can
// no longer change, grow or shrink it. Plain Linux calls, no toolkit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <tl/expected.hpp>

namespace fw {

// The seals every block carries before it leaves the program.
int sealed_block_seals();

// A new memfd named `name` (what the system shows of it) holding `bytes`, sealed against
// writing, growing and shrinking (and further sealing). The caller owns the descriptor
// (close-on-exec).
tl::expected<int, std::string> make_sealed_block(const char* name, std::span<const std::uint8_t> bytes);

// Reads a block received as `fd` into `into`: the block must carry the seals and hold at
// least `into.size()` bytes (whatever the sender does, the receiver never reads a block
// that could still change or shrink under it).
tl::expected<void, std::string> read_sealed_block(int fd, std::span<std::uint8_t> into);

}  // namespace fw
