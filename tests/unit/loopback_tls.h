// Test peers on 127.0.0.1 for proxy and TLS tests: a small CONNECT proxy and an HTTPS
// server whose certificate is self-signed, made by openssl when the test starts.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace orvo::test_support {

// A listening TCP socket on 127.0.0.1 with a port chosen by the system.
inline int listen_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) return -1;
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

inline int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// An HTTP proxy that answers CONNECT only: every tunnel goes to 127.0.0.1:`target_port`,
// whatever host the client named, or the proxy refuses with `refuse_status` when set.
// Serves one connection at a time for at most 20 s; records the request lines it got.
class ConnectProxy {
 public:
  explicit ConnectProxy(int target_port, int refuse_status = 0) : target_(target_port), refuse_(refuse_status) {
    fd_ = listen_loopback(port_);
    thread_ = std::thread([this] { run(); });
  }
  ~ConnectProxy() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void run() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) serve(client, until);
    }
  }

  // The request head (up to its blank line, or what came within 2 s and 64 KiB).
  static std::string read_head(int client) {
    std::string head;
    char buf[16384];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    return head;
  }

  // Copies bytes both ways until one side closes, the server stops or `until` passes.
  void relay(int client, int upstream, std::chrono::steady_clock::time_point until) {
    char buf[16384];
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      if (::poll(p, 2, 50) < 0) break;
      bool closed = false;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
        if (n <= 0 || ::send(p[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) closed = true;
      }
      if (closed) break;
    }
  }

  void serve(int client, std::chrono::steady_clock::time_point until) {
    std::string head = read_head(client);
    {
      std::lock_guard lock(mu_);
      requests_.push_back(head.substr(0, head.find("\r\n")));
    }
    int upstream = -1;
    if (head.rfind("CONNECT ", 0) != 0 || refuse_ != 0 || (upstream = connect_loopback(target_)) < 0) {
      std::string answer = "HTTP/1.1 " + std::to_string(refuse_ ? refuse_ : 502) + " No\r\nContent-Length: 0\r\n\r\n";
      ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(client);
      return;
    }
    const std::string ok = "HTTP/1.1 200 Connection established\r\nX-Proxy: here\r\n\r\n";
    ::send(client, ok.data(), ok.size(), MSG_NOSIGNAL);
    std::string rest = head.substr(head.find("\r\n\r\n") + 4);
    if (!rest.empty()) ::send(upstream, rest.data(), rest.size(), MSG_NOSIGNAL);
    relay(client, upstream, until);
    ::close(upstream);
    ::close(client);
  }

  int fd_ = -1;
  int port_ = 0;
  int target_;
  int refuse_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// An HTTPS server on 127.0.0.1 with a self-signed certificate (not trusted by the system's
// CA store, so every client that checks certificates fails its TLS handshake).
class SelfSignedServer {
 public:
  SelfSignedServer() {
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 1 -keyout '" +
                            (dir_.path() / "key.pem").string() + "' -out '" + (dir_.path() / "cert.pem").string() +
                            "' 2>/dev/null";
    made_ = std::system(cmd.c_str()) == 0;
    if (!made_) return;
    server_ =
        std::make_unique<httplib::SSLServer>((dir_.path() / "cert.pem").c_str(), (dir_.path() / "key.pem").c_str());
    server_->Get("/.*", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content("secret", "text/plain");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~SelfSignedServer() {
    if (server_) {
      server_->stop();
      thread_.join();
    }
  }
  bool ready() const { return made_ && port_ > 0; }
  int port() const { return port_; }
  int hits() const { return hits_; }

 private:
  TempDir dir_{"tls"};
  bool made_ = false;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::atomic<int> hits_{0};
  std::thread thread_;
};

}  // namespace orvo::test_support
