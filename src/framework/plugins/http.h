// The HTTP plug-in: "fetch" {url, method, headers: [[name, value], …], body: [bytes] | null}
// performs one request inside the URL scope its grant names and answers the response as
// one binary frame (see framework/http_frame.h). An HTTP error status is a success.
#pragma once

#include <asio/awaitable.hpp>

#include "framework/app.h"
#include "framework/http_client.h"

namespace fw::plugins {

// The request the page described, or why it cannot be made.
tl::expected<fw::http::Request, std::string> http_request_from(const Invoke& call);

// Performs "fetch" and replies once.
asio::awaitable<void> http_fetch(Invoke call);

}  // namespace fw::plugins
