/*
 * Builds the invoke key as the hex text of 16 random bytes, 32 characters.
 */
#include "framework/invoke_key.h"

#include <array>
#include <cstdint>

#include "base/ascii.h"
#include "base/bytes.h"
#include "platform/random.h"

namespace fw {

std::string make_invoke_key() {
  std::array<std::uint8_t, 16> raw{};
  platform::fill_random(raw);
  return to_hex(text_view(raw));
}

}  // namespace fw
