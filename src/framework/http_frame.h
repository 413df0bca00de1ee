// The binary frame in which an HTTP response reaches the page in one buffer: N (4 bytes,
// big-endian), META (N bytes of compact JSON {"headers":[[name,value],…],"status":code}),
// then the body.
#pragma once

#include "framework/http_client.h"

namespace fw::http {

Bytes response_frame(long status, const HeaderList& headers, const Bytes& body);

}  // namespace fw::http
