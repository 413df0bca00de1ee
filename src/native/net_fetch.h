// The network bridge "net_fetch": the page hands over one HTTP request in request headers
// ("x-orvo-url", "x-orvo-method", "x-orvo-headers", "x-orvo-len") and the command's body;
// the shell performs it with one shared client and replies the whole response as one
// NetFetchReply: N (4 bytes, big-endian), META (N bytes of compact JSON
// {"headers":[[name,value],…],"status":code}), then the body. Only the maker's origin
// followed by "/" and "http://localhost:5199/" may be reached, by the first URL and by every
// redirect hop. An HTTP error status is a
// successful reply. With ORVO_NET_LOG exactly "1", requests that reach the network leave
// "net_start", then "net_end" or "net_error" in the journal.
//
// The command body is net_fetch_body; the rules it applies are exposed here for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "framework/invoke.h"
#include "net/http_client.h"
#include "shell/request_headers.h"

namespace orvo {

// Whether the URL text begins with one of the two allowed prefixes (byte for byte).
bool net_url_allowed(std::string_view url);

// Whether the text is an HTTP method: non-empty, made only of token characters.
bool valid_http_method(std::string_view method);

// The extra request headers from the raw value of "x-orvo-headers": percent-decoded, then a
// JSON array of [name, value] string pairs (read by fw::read_json: no byte-order mark,
// nested at most fw::kMaxJsonDepth levels). Anything else gives no headers.
fw::http::HeaderList parse_extra_headers(std::string_view raw);

// The request body: raw bytes as they are, JSON null as empty, a JSON array of integers
// 0-255 as those bytes; anything else fails with "request body unreadable".
tl::expected<fw::Bytes, std::string> net_request_body(const fw::Payload& payload);

// The URL's text after its last "/".
std::string_view url_fn(std::string_view url);

// The pair (name, value) when every byte of the value is a tab or lies in 0x20-0x7E.
std::optional<std::pair<std::string, std::string>> keep_visible_header(std::string_view name, std::string_view value);

// The reply frame: N, META, body, in one buffer of exactly 4 + N + body bytes.
fw::Bytes net_fetch_reply(long status, const fw::http::HeaderList& kept, const fw::Bytes& body);

// The one client of the bridge, built on first use (idle 90 s, keep-alive 30 s, 120 s per
// request, at most 16 connections: further calls wait for one) and kept until the process
// ends. Fails with "http client" when it cannot be built.
tl::expected<fw::http::Client*, std::string> bridge_client();

// Where the bridge's journal events go; a no-op until start-up connects it to the journal.
using NetJournal = std::function<void(std::string_view ev, nlohmann::json detail)>;
void set_net_journal(NetJournal journal);

// "net_fetch": performs the request the call's headers and payload describe; the reply is
// the response's frame or an error text. Headers and payload must outlive the task.
asio::awaitable<fw::Reply> net_fetch_body(const fw::Headers& headers, const fw::Payload& payload);

}  // namespace orvo
