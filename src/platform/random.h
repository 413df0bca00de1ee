// The system's random source.
#pragma once

#include <cstdint>
#include <span>

namespace platform {

// Fills `out` from the kernel's random source, which waits until it is seeded and then
// never blocks. A source that fails leaves nothing to trust: the process ends with a
// message on standard error.
void fill_random(std::span<std::uint8_t> out);

}  // namespace platform
