// Bytes: the buffer that bodies, assets and files are handed around in.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace fw {

using Bytes = std::vector<std::uint8_t>;

// The bytes of a contiguous byte buffer (`Bytes`, an array of bytes) as text, without a copy.
template <typename Buffer>
std::string_view text_view(const Buffer& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace fw
