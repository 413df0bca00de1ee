// The HTTP client against a real HTTP server on 127.0.0.1.
#include "framework/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using fw::http::Client;
using fw::http::ClientSettings;
using fw::http::HeaderList;
using fw::http::Request;
using fw::http::Result;
using namespace std::chrono_literals;

// A latch the stalling handlers wait on; opened when the test ends so the server can stop.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 20s, [&] { return open; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/final", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Custom-Name", "A");
      res.set_header("X-Other", "b");
      res.set_content("done", "application/octet-stream");
    });
    server_.Get("/hop", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Hop", "1");
      res.set_redirect("/final");
    });
    server_.Get("/to-ftp",
                [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1/file"); });
    server_.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    server_.Get("/stall-head", [this](const httplib::Request&, httplib::Response& res) {
      gate_.wait();
      res.set_content("late", "application/octet-stream");
    });
    server_.Get("/stall-body", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          sink.write("part", 4);
          return true;
        }
        gate_.wait();
        sink.done();
        return true;
      });
    });
    server_.Get(R"(/echo/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.matches[1].str(), "application/octet-stream");
    });
    server_.Post("/post", [](const httplib::Request& req, httplib::Response& res) {
      std::string type = req.has_header("Content-Type") ? req.get_header_value("Content-Type") : "<none>";
      res.set_content(type + "|" + req.body, "application/octet-stream");
    });
    // "/redirect/<code>" answers every method with that redirect to "/what", which tells
    // how it was asked.
    auto redirect = [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1].str());
      res.set_header("Location", "/what");
    };
    auto what = [](const httplib::Request& req, httplib::Response& res) {
      std::string type = req.has_header("Content-Type") ? req.get_header_value("Content-Type") : "-";
      std::string auth = req.has_header("Authorization") ? req.get_header_value("Authorization") : "-";
      res.set_content(req.method + " " + req.body + " " + type + " " + auth, "text/plain");
    };
    for (const char* path : {R"(/redirect/(\d+))"}) {
      server_.Get(path, redirect);
      server_.Post(path, redirect);
      server_.Put(path, redirect);
      server_.Delete(path, redirect);
    }
    // Each hop takes 150 ms: "/sleepy/<n>" goes on to "/sleepy/<n-1>", "/sleepy/0" answers.
    server_.Get(R"(/sleepy/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      std::this_thread::sleep_for(150ms);
      const int n = std::stoi(req.matches[1].str());
      if (n == 0) {
        res.set_content("awake", "text/plain");
      } else {
        res.set_redirect("/sleepy/" + std::to_string(n - 1));
      }
    });
    // "/overlap" holds each request a while and records how many were answered at once.
    server_.Get("/overlap", [this](const httplib::Request&, httplib::Response& res) {
      const int now = ++overlapping_;
      for (int seen = peak_overlap_.load(); seen < now && !peak_overlap_.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(30ms);
      --overlapping_;
      res.set_content("ok", "text/plain");
    });
    server_.Get("/what", what);
    server_.Post("/what", what);
    server_.Put("/what", what);
    server_.Delete("/what", what);
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }

  void TearDown() override {
    gate_.release();
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  static std::unique_ptr<Client> client(ClientSettings s = {}) {
    if (s.timeout == 0ms) s.timeout = 20s;
    auto c = Client::create(s);
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }

  Result fetch(Client& c, Request r) { return asio::co_spawn(pool_, c.fetch(std::move(r)), asio::use_future).get(); }

  // A request with the client's settings for everything but these fields.
  static Request request(std::string method, std::string url, HeaderList headers = {}, fw::Bytes body = {}) {
    Request r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
  }

  static std::string text(const fw::Bytes& b) { return std::string(b.begin(), b.end()); }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  Gate gate_;
  std::atomic<int> overlapping_{0};
  std::atomic<int> peak_overlap_{0};
  asio::thread_pool pool_{2};
};

TEST_F(HttpClientTest, FollowsRedirectsAndReportsFinalHeadersInLowerCase) {
  auto c = client();
  auto r = fetch(*c, request("GET", url("/hop")));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->reason, "OK");
  EXPECT_EQ(text(r->body), "done");
  std::vector<std::string> names;
  for (const auto& [n, v] : r->headers) names.push_back(n);
  EXPECT_NE(std::find(names.begin(), names.end(), "x-custom-name"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "x-other"), names.end());
  // Nothing of the redirect response remains.
  EXPECT_EQ(std::find(names.begin(), names.end(), "x-hop"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "location"), names.end());
  for (const auto& n : names)
    for (char ch : n) EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << n;
}

TEST_F(HttpClientTest, RedirectsChangeTheMethodAsBrowsersDo) {
  auto c = client();
  struct Case {
    std::string method;
    int code;
    std::string seen;  // method, body and content type at the new location
  } cases[] = {
      {"PUT", 303, "GET  - x"},
      {"DELETE", 303, "GET  - x"},
      {"POST", 303, "GET  - x"},
      {"POST", 302, "GET  - x"},
      {"POST", 301, "GET  - x"},
      {"PUT", 302, "PUT data text/x-mine x"},
      {"DELETE", 301, "DELETE data text/x-mine x"},
      {"POST", 307, "POST data text/x-mine x"},
      {"PUT", 308, "PUT data text/x-mine x"},
  };
  for (const auto& tc : cases) {
    Request r = request(tc.method, url("/redirect/" + std::to_string(tc.code)),
                        {{"Content-Type", "text/x-mine"}, {"Authorization", "x"}}, fw::Bytes{'d', 'a', 't', 'a'});
    auto got = fetch(*c, r);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(text(got->body), tc.seen) << tc.method << " " << tc.code;
    EXPECT_EQ(got->url, url("/what"));
  }
}

TEST_F(HttpClientTest, ARefusedHopSendsNothingThere) {
  std::atomic<int> seen{0};
  httplib::Server other;
  other.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++seen;
    res.set_content("other", "text/plain");
  });
  const int other_port = other.bind_to_any_port("127.0.0.1");
  std::thread other_thread([&] { other.listen_after_bind(); });
  const std::string target = "http://127.0.0.1:" + std::to_string(other_port) + "/x";
  server_.Get("/away", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(target); });

  auto c = client();
  Request r = request("GET", url("/away"));
  std::vector<std::string> asked;
  r.allow_redirect = [&](std::string_view next) {
    asked.emplace_back(next);
    return next.rfind(url("/"), 0) == 0;
  };
  auto got = fetch(*c, r);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "error following redirect for url (" + url("/away") + "): the redirect to " + target + " is not allowed");
  EXPECT_EQ(asked, std::vector<std::string>{target});
  EXPECT_EQ(seen.load(), 0);

  // A hop that is allowed is followed.
  r.allow_redirect = [](std::string_view) { return true; };
  got = fetch(*c, r);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(text(got->body), "other");
  EXPECT_EQ(seen.load(), 1);
  other.stop();
  other_thread.join();
}

TEST_F(HttpClientTest, ARedirectIsTheAnswerWhenNoneMayBeFollowed) {
  auto c = client();
  Request r = request("GET", url("/hop"));
  r.max_redirects = 0;
  auto got = fetch(*c, r);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 302);
  r.max_redirects = 1;
  r.url = url("/loop");
  got = fetch(*c, r);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "error following redirect for url (" + url("/loop") + "): too many redirects (1 followed)");
}

TEST_F(HttpClientTest, StreamsTheBodyWithPausesAndCancels) {
  server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(4 << 20, 'b'), "application/octet-stream");
  });
  // Two driver threads: the transfer (the client's first) runs on the second one, which
  // its resumes and its cancel must reach.
  ClientSettings s;
  s.driver_threads = 2;
  auto c = client(s);
  std::mutex mu;
  std::condition_variable cv;
  std::size_t got = 0;
  int pieces = 0;
  std::optional<std::string> end;
  bool ended = false;
  long status = 0;
  fw::http::Receiver rx;
  rx.on_head = [&](const fw::http::Response& head) {
    std::lock_guard lock(mu);
    status = head.status;
  };
  rx.on_data = [&](const std::uint8_t*, std::size_t n) {
    std::lock_guard lock(mu);
    got += n;
    ++pieces;
    cv.notify_all();
    return false;  // pause after every piece
  };
  rx.on_end = [&](std::optional<std::string> failure) {
    std::lock_guard lock(mu);
    end = std::move(failure);
    ended = true;
    cv.notify_all();
  };
  auto id = c->start(request("GET", url("/big")), rx);
  // Each resume lets some more arrive; the transfer does not end while paused.
  for (int i = 0; i < 3; ++i) {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return pieces > i; }));
    lock.unlock();
    std::this_thread::sleep_for(20ms);
    lock.lock();
    EXPECT_FALSE(ended);
    lock.unlock();
    c->resume(id);
  }
  c->cancel(id);
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return ended; }));
  EXPECT_EQ(status, 200);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, "request or response body error for url (" + url("/big") + "): the request was cancelled");
  EXPECT_LT(got, std::size_t{4} << 20);
}

TEST_F(HttpClientTest, FailuresNameTheirStage) {
  auto c = client();
  struct Case {
    std::string url;
    std::string prefix;
  } cases[] = {
      {url("/to-ftp"), "error following redirect for url (" + url("/to-ftp") + ")"},
      {url("/loop"), "error following redirect for url (" + url("/loop") + ")"},
      {"ftp://127.0.0.1/x", "builder error for url (ftp://127.0.0.1/x)"},
      {"http://", "builder error for url (http://)"},
      {"http://127.0.0.1:1/", "error sending request for url (http://127.0.0.1:1/): "},
  };
  for (const auto& tc : cases) {
    auto r = fetch(*c, request("GET", tc.url));
    ASSERT_FALSE(r) << tc.url;
    EXPECT_EQ(r.error().substr(0, tc.prefix.size()), tc.prefix) << r.error();
    EXPECT_FALSE(fw::http::is_body_failure(r.error()));
  }
}

TEST_F(HttpClientTest, RefusesHeadersThatCouldSmuggleLines) {
  auto c = client();
  for (auto h : {std::pair<std::string, std::string>{"X-A", "v\r\nX-Injected: 1"}, {"Bad Name", "v"}, {"", "v"}}) {
    auto r = fetch(*c, request("GET", url("/final"), {h}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("builder error for url (", 0), 0u) << r.error();
  }
}

TEST_F(HttpClientTest, TimeLimitBeforeTheHeadFailsSending) {
  ClientSettings s;
  s.timeout = 300ms;
  auto c = client(s);
  auto r = fetch(*c, request("GET", url("/stall-head")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("error sending request for url (" + url("/stall-head") + "): ", 0), 0u) << r.error();
  EXPECT_FALSE(fw::http::is_body_failure(r.error()));
}

TEST_F(HttpClientTest, TheTimeLimitCoversAllHopsTogether) {
  ClientSettings s;
  s.timeout = 400ms;
  auto c = client(s);
  auto r = fetch(*c, request("GET", url("/sleepy/5")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("error sending request for url (" + url("/sleepy/5") + "): ", 0), 0u) << r.error();
}

TEST_F(HttpClientTest, TimeLimitDuringTheBodyIsABodyFailure) {
  ClientSettings s;
  s.timeout = 300ms;
  auto c = client(s);
  auto r = fetch(*c, request("GET", url("/stall-body")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("request or response body error for url (" + url("/stall-body") + "): ", 0), 0u)
      << r.error();
  EXPECT_TRUE(fw::http::is_body_failure(r.error()));
}

TEST_F(HttpClientTest, SendsTheBodyWithoutAnInventedContentType) {
  auto c = client();
  auto r = fetch(*c, request("POST", url("/post"), {}, fw::Bytes{'a', 0, 'b'}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(text(r->body), std::string("<none>|a\0b", 10));
  r = fetch(*c, request("POST", url("/post"), {{"Content-Type", "text/x-mine"}}, fw::Bytes{'z'}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(text(r->body), "text/x-mine|z");
}

TEST_F(HttpClientTest, ServesConcurrentRequestsOnOneClient) {
  auto c = client();
  std::vector<std::future<Result>> pending;
  for (int i = 0; i < 6; ++i)
    pending.push_back(
        asio::co_spawn(pool_, c->fetch(request("GET", url("/echo/" + std::to_string(i)))), asio::use_future));
  for (int i = 0; i < 6; ++i) {
    auto r = pending[i].get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(text(r->body), std::to_string(i));
  }
}

TEST_F(HttpClientTest, RequestsBeyondTheConnectionsToAHostWaitForOne) {
  // With several driver threads the connections are shared out among them.
  struct Case {
    long connections;
    std::size_t threads;
  } cases[] = {{2, 1}, {2, 3}, {5, 2}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::to_string(tc.connections) + " connections, " + std::to_string(tc.threads) + " threads");
    peak_overlap_ = 0;
    ClientSettings s;
    s.max_host_connections = tc.connections;
    s.driver_threads = tc.threads;
    auto c = client(s);
    std::vector<std::future<Result>> pending;
    for (long i = 0; i < 4 * tc.connections; ++i)
      pending.push_back(asio::co_spawn(pool_, c->fetch(request("GET", url("/overlap"))), asio::use_future));
    for (auto& p : pending) {
      auto r = p.get();
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(text(r->body), "ok");
    }
    EXPECT_LE(peak_overlap_.load(), tc.connections);
  }
}

TEST_F(HttpClientTest, FetchesIntoTheGivenBufferEmptiedFirst) {
  auto c = client();
  fw::Bytes buffer(std::size_t{1} << 20, 'x');
  const std::size_t capacity = buffer.capacity();
  auto r =
      asio::co_spawn(pool_, c->async_fetch_into(request("GET", url("/final")), std::move(buffer), asio::use_awaitable),
                     asio::use_future)
          .get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(text(r->body), "done");
  EXPECT_EQ(r->body.capacity(), capacity);  // the same memory, not a new buffer
}

TEST_F(HttpClientTest, ShutdownFailsRequestsStillInFlight) {
  for (std::size_t threads : {1, 2}) {
    ClientSettings s;
    s.driver_threads = threads;
    auto c = client(s);
    std::vector<std::future<Result>> pending;
    for (std::size_t i = 0; i < threads; ++i)  // one on each driver thread
      pending.push_back(asio::co_spawn(pool_, c->fetch(request("GET", url("/stall-head"))), asio::use_future));
    std::this_thread::sleep_for(50ms);  // lets the transfers start; the outcome is the same either way
    c.reset();
    for (auto& p : pending) {
      auto r = p.get();
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find("the HTTP client was shut down"), std::string::npos) << r.error();
    }
  }
}

}  // namespace
