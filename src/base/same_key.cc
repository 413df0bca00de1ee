#include "base/same_key.h"

namespace fw {

// Every call to the page IPC compares its key: written out here rather than taken from the
// crypto library, so that the calls never wait for that library to load.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace fw
