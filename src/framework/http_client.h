// The framework's HTTP client: one object owns one libcurl multi handle, which is one pool
// of reusable connections. Requests are awaited from coroutines; while a request is in
// flight no worker thread is held. A driver thread of the client runs the transfers and
// posts each result to the executor of the coroutine that awaits it.
//
// Every client: HTTP/1.1 and HTTP/2 (over TLS, by negotiation), redirects followed (at most
// `max_redirects`) but only to http and https, gzip and deflate bodies decoded, proxies from
// the environment, server certificates checked against the system's CA store, no cookies.
// Response header names are reported in lower case, in the order they arrived, from the
// final response only.
//
// Failures are one text that names the stage, then " for url (" + URL + ")", then, where it
// helps, ": " and libcurl's reason. Stages: "builder error" (the request cannot be built:
// bad URL, unsupported scheme, refused header), "error sending request" (resolve, connect,
// TLS, send, time limit before the response head), "error following redirect",
// "request or response body error" and "error decoding response body". The last two are
// used only once the final response head has arrived (see is_body_failure).
//
// Safe to use from any thread; many requests may be in flight at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <tl/expected.hpp>

#include "framework/assets.h"

namespace fw::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";  // sent exactly as written
  std::string url;
  HeaderList headers;          // appended in order; a repeated name is sent repeatedly
  Bytes body;                  // sent only when not empty
};

struct Response {
  long status = 0;
  std::optional<std::string> reason;  // the HTTP/1.x reason phrase; none over HTTP/2
  HeaderList headers;                 // names in lower case, in arrival order
  Bytes body;                         // decoded when the server compressed it
};

using Result = tl::expected<Response, std::string>;

struct ClientSettings {
  std::chrono::milliseconds timeout{0};         // whole request incl. body; 0 = none
  std::chrono::seconds max_idle{118};           // idle pooled connections older than this are not reused
  std::optional<std::chrono::seconds> keepalive;  // TCP keep-alive idle and interval; none = off
  long max_redirects = 10;
};

// True when a failure text of this client says the final response head had arrived and the
// body could not be read or decoded.
bool is_body_failure(std::string_view error_text);

class Client {
 public:
  // Builds a client and starts its driver thread.
  static tl::expected<std::unique_ptr<Client>, std::string> create(ClientSettings settings);

  // Builds a client that is never destroyed (its requests may run until the process ends),
  // for a process-wide client kept in a function-local static.
  static tl::expected<Client*, std::string> create_lasting(ClientSettings settings);

  // Waits for transfers in flight; each still-pending request fails with
  // "error sending request … : the HTTP client was shut down".
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Performs one request; completes with the whole response or the failure text. The
  // handler runs on its associated executor.
  template <typename Token>
  auto async_fetch(Request request, Token&& token) {
    return asio::async_initiate<Token, void(Result)>(
        [this](auto handler, Request req) {
          auto ex = asio::get_associated_executor(handler, executor_fallback());
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          submit(std::move(req), [shared, ex](Result r) mutable {
            asio::post(ex, [shared, r = std::move(r)]() mutable { (*shared)(std::move(r)); });
          });
        },
        token, std::move(request));
  }

  asio::awaitable<Result> fetch(Request request) {
    co_return co_await async_fetch(std::move(request), asio::use_awaitable);
  }

 private:
  struct Driver;
  explicit Client(std::unique_ptr<Driver> driver);
  void submit(Request request, std::function<void(Result)> done);
  static asio::any_io_executor executor_fallback();
  std::unique_ptr<Driver> driver_;
};

}  // namespace fw::http
