// The framework's HTTP client (libcurl is loaded with the first one, http_backend.h): one
// object owns a libcurl multi handle for each of its driver threads (one unless
// `ClientSettings::driver_threads` asks for more), each a pool of reusable connections.
// Requests are awaited from coroutines; while a request is in flight no worker thread is
// held. The driver thread of a request runs its transfer and posts the result to the
// executor of the coroutine that awaits it.
//
// Every client: HTTP/1.1 and HTTP/2 (over TLS, by negotiation), redirects followed (at most
// `max_redirects`) but only to http and https, gzip and deflate bodies decoded, proxies from
// the environment, server certificates checked against the system's CA store. Cookies only
// with a jar (`ClientSettings::cookie_jar`). Response header names are reported in lower
// case, in the order they arrived, from the final response only (never those of a proxy's
// CONNECT answer or of a redirect).
//
// Redirects are followed by the client itself, one hop at a time: 303 turns every method but
// HEAD into GET without a body; 301 and 302 turn POST into GET without a body and keep any
// other method; 307 and 308 keep method and body. A hop to another origin drops the
// Authorization, Cookie and Host headers the caller set. `Request::allow_redirect` is asked
// before each hop is requested; a refused hop sends nothing to its host.
//
// A Host header must name the URL's own host (and its port, when it gives one): any other
// fails as a "builder error" before anything is sent. HEAD goes without a request body and
// reads no response body, whatever the head announces.
//
// A failure is an Error: its stage, and one text that names the stage, then " for url (" +
// URL + ")", then, where it helps, ": " and the reason. Stages: "builder error" (the request
// cannot be built: bad URL, unsupported scheme, refused header), "error sending request"
// (resolve, connect, proxy, TLS, send, time limit before the response head), "error
// following redirect", "request or response body error" and "error decoding response body".
// The last two are used only once the final response head has arrived (see
// is_body_failure). A body over the
// request's `max_body` (of a 2xx response) fails as "request or response body error" with
// ": the body is larger than the limit of N bytes", or, when the final head announces more
// than the limit, ": the response announces M bytes, more than the limit of N bytes". A
// receiver callback that throws (a failed allocation above all) fails its request as
// "request or response body error" with ": out of memory: the response cannot be held"
// for std::bad_alloc, else with the exception's text; nothing it throws reaches libcurl.
// A connection that finds no descriptor free says so ("too many open files").
//
// Safe to use from any thread; many requests may be in flight at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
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

#include "base/bytes.h"

namespace fw::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";  // sent exactly as written
  std::string url;
  HeaderList headers;          // appended in order; a repeated name is sent repeatedly
  Bytes body;                  // sent only when not empty
  // Per-request settings; absent ones take the client's.
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<long> max_redirects;  // 0: a redirect response is the answer
  std::optional<std::string> proxy;   // proxy URL for this request; "" = no proxy at all
  // The most body bytes (after decoding) the response may have; none: no limit. With a
  // status of 200-299, a body that goes past it fails at the first byte beyond it and the
  // transfer ends there; a head that announces more (an unencoded body's Content-Length)
  // fails before any body byte and before `on_head`. With any other status the body (an
  // error page, which a caller reads at most for what it says) is cut at the limit instead:
  // the response ends there, and the caller reports its status.
  std::optional<std::uint64_t> max_body;
  // Asked with the absolute URL of each redirect hop before it is requested; false ends the
  // request with "error following redirect" and nothing is sent to that URL.
  std::function<bool(std::string_view url)> allow_redirect;
};

struct Response {
  long status = 0;
  std::optional<std::string> reason;  // the HTTP/1.x reason phrase; none over HTTP/2
  HeaderList headers;                 // names in lower case, in arrival order
  Bytes body;                         // decoded when the server compressed it
  std::string url;                    // the URL that answered (after redirects)
  std::optional<std::uint64_t> content_length;  // as announced (before decoding)
};

// The stage a request failed at; its text names it (see the failure texts above).
enum class Stage {
  build,     // "builder error"
  send,      // "error sending request"
  redirect,  // "error following redirect"
  body,      // "request or response body error"
  decode,    // "error decoding response body"
};

struct Error {
  Stage stage = Stage::send;
  std::string text;  // the whole failure text, the stage's name first
};

using Result = tl::expected<Response, Error>;
// How a streamed request ended: the whole body arrived, or the failure.
using Ended = tl::expected<void, Error>;

struct ClientSettings {
  // The whole request incl. body and every redirect hop, counted from when it starts
  // connecting: time spent waiting for a connection (max_host_connections,
  // max_connections) is not counted.
  // 0 = none.
  std::chrono::milliseconds timeout{0};
  std::chrono::seconds max_idle{118};           // idle pooled connections older than this are not reused
  std::optional<std::chrono::seconds> keepalive;  // TCP keep-alive idle and interval; none = off
  // At most this many requests to one host (scheme, host and port) at once, each on a
  // connection of its own or, over HTTP/2, as streams of one connection (0: no limit).
  // Requests beyond them wait inside the client, in the order they came, and each starts
  // as the first one to that host ends, without a round trip through the caller.
  long max_host_connections = 0;
  // At most this many requests at once in all, as above, and at most this many connections,
  // in use or idle (0: no limit). Requests beyond them wait inside the client, as above,
  // and hold no descriptor while they wait; idle connections beyond the bound are closed.
  long max_connections = 0;
  // Threads that run the transfers, each with connections of its own (max_host_connections
  // and max_connections are shared out among them); requests go to them in turn. One with a
  // cookie jar, and at most max_host_connections or max_connections when set.
  std::size_t driver_threads = 1;
  long max_redirects = 10;
  // With a jar file, the client keeps cookies (RFC 6265) for all its requests: loaded from
  // the file when the client is built (a damaged file is ignored and will be replaced),
  // written back whole (0600, through a temporary file and a rename) whenever a response
  // set cookies. Session cookies are not written.
  std::optional<std::filesystem::path> cookie_jar;
};

// True when the final response head had arrived and the body could not be read or decoded.
bool is_body_failure(const Error& error);

// How a streamed response reaches its reader. The callbacks run on the client's driver
// thread: they must be quick and must not wait for the client. `on_head` runs once, with
// the final head (body empty); `on_data` with each piece of the body, in order — returning
// false pauses the transfer after that piece until `Client::resume`; `on_end` runs exactly
// once, last: with a value when the whole body arrived, else with the failure (on_head may
// not have run).
struct Receiver {
  std::function<void(const Response& head)> on_head;
  std::function<bool(const std::uint8_t* data, std::size_t size)> on_data;
  std::function<void(Ended end)> on_end;
};

using TransferId = std::uint64_t;

struct Backend;

class Client {
 public:
  // Builds a client and starts its driver threads; the first one loads the HTTP stack.
  static tl::expected<std::unique_ptr<Client>, std::string> create(ClientSettings settings);

  // Builds a client that is never destroyed (its requests may run until the process ends),
  // for a process-wide client kept in a function-local static.
  static tl::expected<Client*, std::string> create_lasting(ClientSettings settings);

  // Waits for transfers in flight; each still-pending request fails with
  // "error sending request … : the HTTP client was shut down".
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts a streamed request. The receiver's callbacks never run on the calling thread
  // (a request that cannot be built ends on the driver thread too), except when the client
  // is being shut down.
  TransferId start(Request request, Receiver receiver);
  // Lets a paused transfer go on; nothing when it has ended.
  void resume(TransferId id);
  // Ends a transfer at whatever stage it is: `on_end` runs with a failure that ends in
  // "the request was cancelled". Nothing when it has ended already.
  void cancel(TransferId id);

  // Gives the bytes that async_fetch_prefixed places in front of the body.
  using PrefixFn = std::function<Bytes(const Response& head)>;

 private:
  // collect() as an asynchronous operation: the handler runs on its associated executor.
  template <typename Token>
  auto async_collect(Request request, PrefixFn prefix, Bytes buffer, Token&& token) {
    return asio::async_initiate<Token, void(Result)>(
        [this](auto handler, Request req, PrefixFn pre, Bytes into) {
          auto ex = asio::get_associated_executor(handler, executor_fallback());
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          collect(std::move(req), std::move(pre), std::move(into), [shared, ex](Result r) mutable {
            asio::post(ex, [shared, r = std::move(r)]() mutable { (*shared)(std::move(r)); });
          });
        },
        token, std::move(request), std::move(prefix), std::move(buffer));
  }

 public:
  // Like async_fetch (below), but the body is written into `buffer` (emptied first; its memory is
  // reused, and grows only when the body needs more): for a caller that fetches many
  // bodies one after another and hands each buffer back.
  template <typename Token>
  auto async_fetch_into(Request request, Bytes buffer, Token&& token) {
    return async_collect(std::move(request), nullptr, std::move(buffer), std::forward<Token>(token));
  }

  // Performs one request; completes with the whole response or the failure. The body
  // is written once into a buffer reserved from the announced length (at most 1 GiB ahead;
  // `Request::max_body` refuses a larger announcement first). The handler runs on its
  // associated executor.
  template <typename Token>
  auto async_fetch(Request request, Token&& token) {
    return async_fetch_into(std::move(request), Bytes{}, std::forward<Token>(token));
  }

  asio::awaitable<Result> fetch(Request request) {
    co_return co_await async_fetch(std::move(request), asio::use_awaitable);
  }

  // Like fetch, but `prefix` (called on the driver thread with the final head) gives bytes
  // that are placed in front of the body in the same buffer: Response::body is the prefix
  // followed by the body, in a buffer of exactly that size. For replies framed around a
  // body: a body of announced length is written into place as it arrives; one of unknown
  // length (not announced, or compressed) is gathered and placed once when complete.
  template <typename Token>
  auto async_fetch_prefixed(Request request, PrefixFn prefix, Token&& token) {
    return async_collect(std::move(request), std::move(prefix), Bytes{}, std::forward<Token>(token));
  }

 private:
  Client(const Backend* backend, void* driver);
  // Gathers the whole response into `buffer` (emptied), `prefix` first when there is one.
  void collect(Request request, PrefixFn prefix, Bytes buffer, std::function<void(Result)> done);
  static asio::any_io_executor executor_fallback();
  const Backend* backend_;
  void* driver_;
};

}  // namespace fw::http
