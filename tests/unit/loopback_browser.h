// A browser-like client for the sign-in's loopback listener: connects to 127.0.0.1, sends
// the bytes of one request, and reads the answer until the server closes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <asio/buffer.hpp>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

namespace orvo::test_support {

enum class Send { request, request_then_close };

// The answer's bytes; "<refused>" when nothing listens on the port.
inline std::string browser_request(std::uint16_t port, std::string_view request, Send how = Send::request) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  asio::error_code ec;
  socket.connect({asio::ip::address_v4::loopback(), port}, ec);
  if (ec) return "<refused>";
  if (!request.empty()) asio::write(socket, asio::buffer(request.data(), request.size()), ec);
  if (how == Send::request_then_close) socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  std::string answer;
  asio::read(socket, asio::dynamic_buffer(answer), ec);  // until the server closes
  return answer;
}

// "GET <target> HTTP/1.1" with the head a browser would send.
inline std::string browser_get(std::string_view target, std::uint16_t port) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUser-Agent: test-browser\r\nAccept: text/html\r\n\r\n";
}

}  // namespace orvo::test_support
