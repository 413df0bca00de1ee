/*
 * Fills the span from getrandom, looping over short reads and retrying on EINTR; any other error
 * or a zero return aborts the process.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform {

void fill_random(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "the system's random source failed\n");
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
}

}  // namespace platform
