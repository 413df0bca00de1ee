// The binary frame in which an HTTP response reaches the page in one buffer: N (4 bytes,
// big-endian), META (N bytes of compact JSON {"headers":[[name,value],…],"status":code}),
// then the body.
#pragma once

#include "net/http_client.h"

namespace fw::http {

// N and META: the frame up to the body.
Bytes frame_prefix(long status, const HeaderList& headers);

// N and `meta` (the JSON text, used as it is): the prefix of a frame with other META.
Bytes frame_prefix(std::string_view meta);

// The length of the prefix at the front of a frame (4 + N), or 0 when it is shorter than 4.
std::size_t frame_prefix_size(const Bytes& frame);

Bytes response_frame(long status, const HeaderList& headers, const Bytes& body);

}  // namespace fw::http
