/*
 * Serves the single browser redirect of the desktop sign-in on a loopback socket.
 * open_loopback_listener gives the listener its own I/O context. await_google_callback polls
 * accept until a connection arrives or the deadline passes. It then drives one bounded receive and
 * one bounded write on that context through run_bounded. callback_parameters pulls the query out
 * of the request line, the state decides which page is sent, and every socket is closed before the
 * result returns.
 */
#include "native/google_callback.h"

#include <array>
#include <thread>

#include <asio/buffer.hpp>
#include <asio/write.hpp>

#include "base/percent_decode.h"
#include "base/same_key.h"
#include "base/utf8.h"
#include "platform/sockets.h"

namespace orvo {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRequestBytes = 8192;

std::string page(std::string_view heading, std::string_view paragraph) {
  std::string out =
      "<html><body style=\"font-family:-apple-system,sans-serif;text-align:center;"
      "padding-top:80px;color:#222\"><h2>";
  out += heading;
  out += "</h2><p>";
  out += paragraph;
  out += "</p></body></html>";
  return out;
}

std::string reply(bool signed_in) {
  const std::string body = signed_in ? page("You're signed in to ORVO", "You can close this tab.")
                                     : page("Something went wrong", "Close this tab and try again in ORVO.");
  // Content-Length counts the body's bytes, and the status is 200 for success and failure alike.
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Runs the one operation just started on `io` for at most `limit`; an operation still open
// then is cancelled and its handler run.
void run_bounded(asio::io_context& io, tcp::socket& conn, std::chrono::milliseconds limit, const bool& done) {
  // A run on this context ends in the stopped state once it runs out of work, so restart is needed
  // before the next run does anything.
  io.restart();
  io.run_for(limit);
  // If the handler has not run, cancelling makes it complete with an error, and running the
  // context again executes it. The handler therefore never touches the caller's locals after they
  // are gone.
  if (!done) {
    asio::error_code ignored;
    conn.cancel(ignored);
    io.restart();
    io.run();
  }
}

// The bytes of one receive; a failure, a shut-down connection or silence count as none.
std::string receive_once(asio::io_context& io, tcp::socket& conn, std::chrono::milliseconds limit) {
  std::array<char, kRequestBytes> buffer{};
  std::size_t got = 0;
  bool done = false;
  // A request that arrives in several parts is read only as far as the first part.
  conn.async_receive(asio::buffer(buffer), [&](const asio::error_code& ec, std::size_t n) {
    done = true;
    if (!ec) got = n;
  });
  run_bounded(io, conn, limit, done);
  return std::string(buffer.data(), got);
}

// Writes the whole reply; failures are of no consequence to the result.
void send_all(asio::io_context& io, tcp::socket& conn, const std::string& bytes, std::chrono::milliseconds limit) {
  bool done = false;
  asio::async_write(conn, asio::buffer(bytes), [&](const asio::error_code&, std::size_t) { done = true; });
  run_bounded(io, conn, limit, done);
}

std::optional<std::string> lookup(const std::map<std::string, std::string>& params, const char* name) {
  auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

}  // namespace

tl::expected<LoopbackListener, std::string> open_loopback_listener() {
  LoopbackListener listener;
  listener.io = std::make_unique<asio::io_context>(1);
  listener.acceptor = std::make_unique<tcp::acceptor>(*listener.io);
  auto& acceptor = *listener.acceptor;
  auto fd = platform::tcp4_socket();
  if (!fd) return tl::unexpected(std::move(fd.error()));
  asio::error_code ec;
  // Each `if (!ec)` skips the remaining steps after the first failure, and that failure's message
  // becomes the result.
  acceptor.assign(tcp::v4(), *fd, ec);
  if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) acceptor.listen(128, ec);
  tcp::endpoint local;
  if (!ec) local = acceptor.local_endpoint(ec);
  if (ec) return tl::unexpected(ec.message());
  listener.port = local.port();
  return listener;
}

std::map<std::string, std::string> callback_parameters(std::string_view request) {
  const std::string text = fw::to_valid_utf8(request);
  std::string_view line = text;
  // Only the first line counts; without a line feed the whole text is the line.
  if (auto lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  const auto words = fw::split_unicode_space(line);
  const std::string_view target = words.size() >= 2 ? words[1] : std::string_view("/");
  const auto mark = target.find('?');
  std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);

  std::map<std::string, std::string> params;
  for (;;) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const auto eq = piece.find('=');
    // A raw "+" in a value becomes a space before percent-decoding, so "a+b%2Bc" gives "a b+c",
    // while names keep "+". A piece without "=" is a name with the empty value, and an empty query
    // still stores one entry with an empty name.
    std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    for (char& c : value)
      if (c == '+') c = ' ';
    params[fw::percent_decode(piece.substr(0, eq))] = fw::percent_decode(value);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return params;
}

tl::expected<GoogleCallback, std::string> await_google_callback(LoopbackListener listener, std::string expected_state,
                                                                CallbackWaits waits) {
  auto& io = *listener.io;
  auto& acceptor = *listener.acceptor;
  asio::error_code ec;
  // The loop below reads an empty result of accept_connection as "no connection yet", which needs
  // a listening socket that does not block.
  acceptor.non_blocking(true, ec);
  if (ec) return tl::unexpected(ec.message());

  // The deadline is looked at only after an attempt that found nothing, so a connection
  // queued when it passes is still served.
  const auto deadline = Clock::now() + waits.deadline;
  tcp::socket conn(io);
  for (;;) {
    auto accepted = platform::accept_connection(acceptor.native_handle());
    if (!accepted) return tl::unexpected(std::move(accepted.error()));
    if (*accepted) {
      conn.assign(tcp::v4(), **accepted, ec);
      if (ec) return tl::unexpected(ec.message());
      break;
    }
    // With the default waits (a 300 s deadline and a 200 ms pause) this allows about 1500
    // attempts.
    if (Clock::now() >= deadline) return tl::unexpected(std::string("timed_out_waiting_for_browser"));
    std::this_thread::sleep_for(waits.pause);
  }

  const auto params = callback_parameters(receive_once(io, conn, waits.receive));
  const auto state = params.find("state");
  const bool matched = state != params.end() && fw::same_key(state->second, expected_state);
  // The page is sent before the result is decided, so the browser gets an answer on both outcomes.
  send_all(io, conn, reply(matched), waits.receive);

  // Errors from the shutdown and the closes are ignored; closing the acceptor turns later
  // connections away.
  conn.shutdown(tcp::socket::shutdown_send, ec);
  conn.close(ec);
  acceptor.close(ec);
  if (!matched) return tl::unexpected(std::string("state_mismatch"));
  return GoogleCallback{lookup(params, "code"), lookup(params, "error")};
}

}  // namespace orvo
