/*
 * Turns a response's status and headers into compact JSON, puts the JSON's byte length in front of
 * it, and appends the body, so the page gets the whole response in one buffer. frame_prefix_size
 * reads that length back so the reader knows where the body starts.
 */
#include "net/http_frame.h"

#include <cstring>

#include <nlohmann/json.hpp>

namespace fw::http {

Bytes frame_prefix(long status, const HeaderList& headers) {
  nlohmann::ordered_json meta;
  meta["headers"] = nlohmann::ordered_json::array();
  // Each header becomes a two-element array rather than an object key, so duplicate names survive
  // in their original order.
  for (const auto& [name, value] : headers) meta["headers"].push_back({name, value});
  // ordered_json keeps insertion order, so "headers" always comes before "status" in the text.
  meta["status"] = status;
  // A header with bytes that are not UTF-8 cannot break the frame.
  return frame_prefix(meta.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

Bytes frame_prefix(std::string_view text) {
  const auto n = static_cast<std::uint32_t>(text.size());
  Bytes out(4 + text.size());
  // The length is written most significant byte first: for example, 300 (0x0000012C) becomes the
  // bytes 00 00 01 2C.
  out[0] = static_cast<std::uint8_t>(n >> 24);
  out[1] = static_cast<std::uint8_t>(n >> 16);
  out[2] = static_cast<std::uint8_t>(n >> 8);
  out[3] = static_cast<std::uint8_t>(n);
  std::memcpy(out.data() + 4, text.data(), text.size());
  return out;
}

std::size_t frame_prefix_size(const Bytes& frame) {
  if (frame.size() < 4) return 0;
  const std::size_t n =
      (std::size_t{frame[0]} << 24) | (std::size_t{frame[1]} << 16) | (std::size_t{frame[2]} << 8) | frame[3];
  // For example, the leading bytes 00 00 00 0A give 4 + 10 = 14.
  return 4 + n;
}

Bytes response_frame(long status, const HeaderList& headers, const Bytes& body) {
  Bytes out = frame_prefix(status, headers);
  out.reserve(out.size() + body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace fw::http
