// A bundle service on 127.0.0.1 for update check tests: it serves a folder written by the
// publisher, answers chosen paths with a chosen status or body (or a long one sent as the
// client takes it), can hold the manifest request until released and a chosen path until
// a condition holds, can answer every file slowly, and records every request with its "t"
// query value.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "webota_fixture.h"

namespace orvo::test_support {

struct SeenRequest {
  std::string path;
  std::string t;
};

class BundleService {
 public:
  // Without `keep_alive`, one request per connection: a pooled idle connection would hold
  // stop() for the keep-alive time. Benchmarks keep connections alive, as a real service does.
  explicit BundleService(std::filesystem::path root, bool keep_alive = false) : root_(std::move(root)) {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    server_.set_keep_alive_max_count(keep_alive ? 1000000 : 1);
    server_.set_keep_alive_timeout(1);
    // Head and body go out in two writes: without this, a kept-alive connection waits for
    // the client's delayed acknowledgement (40 ms) on every response.
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~BundleService() {
    release();
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Answers `path` with this status and body instead of the folder's file.
  void answer_with(const std::string& path, int status, std::string body = {}) {
    std::lock_guard lock(mu_);
    long_.erase(path);
    overrides_[path] = {status, std::move(body)};
  }
  void clear_overrides() {
    std::lock_guard lock(mu_);
    overrides_.clear();
    long_.clear();
  }

  // Answers `path` with `bytes` bytes of "x", sent in 64 KiB pieces while the client takes
  // them (it stops when the client goes): chunked, or after announcing `announced` bytes
  // (the connection closes after `bytes` when that is less).
  void answer_long(const std::string& path, std::size_t bytes, std::optional<std::size_t> announced = std::nullopt) {
    std::lock_guard lock(mu_);
    overrides_.erase(path);
    long_[path] = {bytes, announced};
  }

  // Each file request waits this long before it is answered.
  void delay_files(std::chrono::milliseconds delay) {
    std::lock_guard lock(mu_);
    file_delay_ = delay;
  }

  // Holds "/manifest.json" requests until release().
  void hold_manifest() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  void release() {
    std::lock_guard lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }
  // Answers `path` only once `ready` gives true (asked every 2 ms, for at most 20 s).
  void hold_until(const std::string& path, std::function<bool()> ready) {
    std::lock_guard lock(mu_);
    holds_[path] = std::move(ready);
  }

  // Waits until a request of `path` has arrived.
  bool wait_for(const std::string& path) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& r : seen_)
        if (r.path == path) return true;
      return false;
    });
  }

  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::size_t file_requests() const {
    std::size_t n = 0;
    for (const auto& r : seen()) n += r.path.rfind("/f/", 0) == 0;
    return n;
  }
  void forget() {
    std::lock_guard lock(mu_);
    seen_.clear();
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mu_);
    seen_.push_back({req.path, req.has_param("t") ? req.get_param_value("t") : "<none>"});
    cv_.notify_all();
    if (req.path == "/manifest.json") cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !hold_; });
    if (auto it = holds_.find(req.path); it != holds_.end()) {
      const std::function<bool()> ready = it->second;
      lock.unlock();
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!ready() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      lock.lock();
    }
    if (auto it = overrides_.find(req.path); it != overrides_.end()) {
      res.status = it->second.first;
      res.set_content(it->second.second, "application/octet-stream");
      return;
    }
    if (auto it = long_.find(req.path); it != long_.end()) {
      const auto [bytes, announced] = it->second;
      lock.unlock();
      return send_long(res, bytes, announced);
    }
    const auto delay = req.path.rfind("/f/", 0) == 0 ? file_delay_ : std::chrono::milliseconds(0);
    lock.unlock();
    std::this_thread::sleep_for(delay);
    std::filesystem::path file = root_ / std::filesystem::path(req.path).relative_path();
    std::error_code ec;
    if (req.path.find("..") != std::string::npos || !std::filesystem::is_regular_file(file, ec)) {
      res.status = 404;
      return;
    }
    res.set_content(slurp(file), "application/octet-stream");
  }

  static void send_long(httplib::Response& res, std::size_t bytes, std::optional<std::size_t> announced) {
    static const std::string piece(64 << 10, 'x');
    if (announced) {
      res.set_content_provider(
          *announced, "application/octet-stream", [bytes](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            return offset < bytes && sink.write(piece.data(), std::min(piece.size(), bytes - offset));
          });
      return;
    }
    res.set_chunked_content_provider("application/octet-stream", [bytes](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= bytes) {
        sink.done();
        return true;
      }
      return sink.write(piece.data(), std::min(piece.size(), bytes - offset));
    });
  }

  std::filesystem::path root_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::pair<int, std::string>> overrides_;
  std::map<std::string, std::pair<std::size_t, std::optional<std::size_t>>> long_;
  std::chrono::milliseconds file_delay_{0};
  std::map<std::string, std::function<bool()>> holds_;
  std::vector<SeenRequest> seen_;
  bool hold_ = false;
};

}  // namespace orvo::test_support
