// The one-shot loopback endpoint of the Google desktop sign-in. The sign-in opens a
// listener on 127.0.0.1 (port chosen by the system) before it sends the browser to Google;
// await_google_callback then takes the listener over, accepts the single redirect of the
// browser, reads its request once (at most 8192 bytes), answers a small HTML page with
// "Connection: close", checks the query's "state" against the expected one and closes both
// sockets. Only the first connection is served.
//
// The wait blocks its thread (accept is polled every 200 ms until the deadline), so it runs
// on the runtime's blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <tl/expected.hpp>

namespace orvo {

// What the browser brought back when the state matched: the decoded "code" and "error"
// query parameters, each absent when the query had no such name.
struct GoogleCallback {
  std::optional<std::string> code;
  std::optional<std::string> error;
};

// A listening TCP socket on 127.0.0.1 with its own I/O context, so that it can be handed
// from the sign-in's task to a blocking thread. Closed when destroyed.
struct LoopbackListener {
  std::unique_ptr<asio::io_context> io;               // declared first: outlives the socket
  std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
  std::uint16_t port = 0;
};

// Binds 127.0.0.1 port 0 and listens with a backlog of 128; fails with the operating
// system's error text. The listener and the connection it accepts are close-on-exec.
tl::expected<LoopbackListener, std::string> open_loopback_listener();

struct CallbackWaits {
  std::chrono::milliseconds deadline{std::chrono::seconds(300)};  // for a connection
  std::chrono::milliseconds pause{200};                           // between accept attempts
  // How long the one receive waits for the request's first bytes; a connection that sends
  // nothing in that time is answered as an empty request.
  std::chrono::milliseconds receive{std::chrono::seconds(10)};
};

// Waits for the browser's callback. Results: a GoogleCallback when the query's "state" is
// exactly `expected_state`; otherwise "state_mismatch" (after the failure page), or
// "timed_out_waiting_for_browser" when no connection came before the deadline, or an
// operating-system error text. The listener is closed on every path.
tl::expected<GoogleCallback, std::string> await_google_callback(LoopbackListener listener, std::string expected_state,
                                                                CallbackWaits waits = {});

// The query parameters of a callback request's bytes: first line, second word, the text
// after its first "?", pieces split at "&", name before the first "=", value after it
// ("+" read as a space); both percent-decoded. A name that comes again replaces the value.
std::map<std::string, std::string> callback_parameters(std::string_view request);

}  // namespace orvo
