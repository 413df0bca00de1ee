// The HTTP client against a real HTTP server on 127.0.0.1.
#include "net/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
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
    // "/long/<n>" sends n bytes in 64 KiB pieces, chunked; "/announce/<n>" announces n
    // bytes and sends them. Both record what they sent, and whether the client went away
    // before the end.
    static const std::string piece(64 << 10, 'x');
    auto sender = [this](std::size_t total) {
      return [this, total](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= total) {
          sink.done();
          return true;
        }
        const std::size_t n = std::min(piece.size(), total - offset);
        if (!sink.write(piece.data(), n)) {
          client_went_.release();
          return false;
        }
        sent_ += n;
        return true;
      };
    };
    server_.Get(R"(/long/(\d+))", [sender](const httplib::Request& req, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", sender(std::stoull(req.matches[1].str())));
    });
    // "/error/<n>" and "/error-announced/<n>": the same with the status 500.
    for (const char* kind : {"/announce", "/error-announced"}) {
      server_.Get(std::string(kind) + R"(/(\d+))", [sender, kind](const httplib::Request& req, httplib::Response& res) {
        const std::size_t total = std::stoull(req.matches[1].str());
        if (std::string_view(kind) == "/error-announced") res.status = 500;
        res.set_content_provider(total, "application/octet-stream",
                                 [send = sender(total)](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   return send(offset, sink);
                                 });
      });
    }
    server_.Get(R"(/error/(\d+))", [sender](const httplib::Request& req, httplib::Response& res) {
      res.status = 500;
      res.set_chunked_content_provider("application/octet-stream", sender(std::stoull(req.matches[1].str())));
    });
    // Takes "/slow" 400 ms to answer.
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(400ms);
      res.set_content("slow", "text/plain");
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

  // Caps the address space at a little more than is in use, fetches a body announced at
  // 1 TiB with no limit (the client reserves 1 GiB ahead for it), then a small one: 0 when
  // the first failed as out of memory and the second arrived.
  int fetch_under_a_memory_cap() {
    auto c = client();
    if (!fetch(*c, request("GET", url("/final")))) return 3;  // the driver thread is up
    long vm_kib = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmSize:", 0) == 0) vm_kib = std::stol(line.substr(7));
    const rlim_t cap = static_cast<rlim_t>(vm_kib) * 1024 + (rlim_t{384} << 20);
    const rlimit limit{cap, cap};
    if (vm_kib == 0 || setrlimit(RLIMIT_AS, &limit) != 0) return 4;
    const std::string huge = url("/announce/1099511627776");
    auto got = fetch(*c, request("GET", huge));
    if (got) return 5;
    if (got.error().text !=
        "request or response body error for url (" + huge + "): out of memory: the response cannot be held") {
      std::fprintf(stderr, "%s\n", got.error().text.c_str());
      return 6;
    }
    auto after = fetch(*c, request("GET", url("/final")));
    return after && text(after->body) == "done" ? 0 : 7;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  Gate gate_;
  std::atomic<int> overlapping_{0};
  std::atomic<int> peak_overlap_{0};
  std::atomic<std::size_t> sent_{0};  // by "/long" and "/announce"
  Gate client_went_;                  // opened when a client left one of them early
  asio::thread_pool pool_{2};
};

TEST_F(HttpClientTest, FollowsRedirectsAndReportsFinalHeadersInLowerCase) {
  auto c = client();
  auto r = fetch(*c, request("GET", url("/hop")));
  ASSERT_TRUE(r) << r.error().text;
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
    ASSERT_TRUE(got) << got.error().text;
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
  EXPECT_EQ(got.error().text,
            "error following redirect for url (" + url("/away") + "): the redirect to " + target + " is not allowed");
  EXPECT_EQ(asked, std::vector<std::string>{target});
  EXPECT_EQ(seen.load(), 0);

  // A hop that is allowed is followed.
  r.allow_redirect = [](std::string_view) { return true; };
  got = fetch(*c, r);
  ASSERT_TRUE(got) << got.error().text;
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
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->status, 302);
  r.max_redirects = 1;
  r.url = url("/loop");
  got = fetch(*c, r);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text,
            "error following redirect for url (" + url("/loop") + "): too many redirects (1 followed)");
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
  rx.on_end = [&](fw::http::Ended how) {
    std::lock_guard lock(mu);
    if (!how) end = std::move(how.error().text);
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
  using fw::http::Stage;
  struct Case {
    std::string url;
    std::string prefix;
    Stage stage;
  } cases[] = {
      {url("/to-ftp"), "error following redirect for url (" + url("/to-ftp") + ")", Stage::redirect},
      {url("/loop"), "error following redirect for url (" + url("/loop") + ")", Stage::redirect},
      {"ftp://127.0.0.1/x", "builder error for url (ftp://127.0.0.1/x)", Stage::build},
      {"http://", "builder error for url (http://)", Stage::build},
      {"http://127.0.0.1:1/", "error sending request for url (http://127.0.0.1:1/): ", Stage::send},
  };
  for (const auto& tc : cases) {
    auto r = fetch(*c, request("GET", tc.url));
    ASSERT_FALSE(r) << tc.url;
    EXPECT_EQ(r.error().text.substr(0, tc.prefix.size()), tc.prefix) << r.error().text;
    EXPECT_EQ(r.error().stage, tc.stage) << tc.url;
    EXPECT_FALSE(fw::http::is_body_failure(r.error()));
  }
}

TEST_F(HttpClientTest, RefusesHeadersThatCouldSmuggleLines) {
  auto c = client();
  for (auto h : {std::pair<std::string, std::string>{"X-A", "v\r\nX-Injected: 1"}, {"Bad Name", "v"}, {"", "v"}}) {
    auto r = fetch(*c, request("GET", url("/final"), {h}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text.rfind("builder error for url (", 0), 0u) << r.error().text;
  }
}

TEST_F(HttpClientTest, TimeLimitBeforeTheHeadFailsSending) {
  ClientSettings s;
  s.timeout = 300ms;
  auto c = client(s);
  auto r = fetch(*c, request("GET", url("/stall-head")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text.rfind("error sending request for url (" + url("/stall-head") + "): ", 0), 0u)
      << r.error().text;
  EXPECT_FALSE(fw::http::is_body_failure(r.error()));
}

TEST_F(HttpClientTest, TheTimeLimitCoversAllHopsTogether) {
  ClientSettings s;
  s.timeout = 400ms;
  auto c = client(s);
  auto r = fetch(*c, request("GET", url("/sleepy/5")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text.rfind("error sending request for url (" + url("/sleepy/5") + "): ", 0), 0u)
      << r.error().text;
}

TEST_F(HttpClientTest, TimeLimitDuringTheBodyIsABodyFailure) {
  ClientSettings s;
  s.timeout = 300ms;
  auto c = client(s);
  auto r = fetch(*c, request("GET", url("/stall-body")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text.rfind("request or response body error for url (" + url("/stall-body") + "): ", 0), 0u)
      << r.error().text;
  EXPECT_TRUE(fw::http::is_body_failure(r.error()));
}

TEST_F(HttpClientTest, SendsTheBodyWithoutAnInventedContentType) {
  auto c = client();
  auto r = fetch(*c, request("POST", url("/post"), {}, fw::Bytes{'a', 0, 'b'}));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(text(r->body), std::string("<none>|a\0b", 10));
  r = fetch(*c, request("POST", url("/post"), {{"Content-Type", "text/x-mine"}}, fw::Bytes{'z'}));
  ASSERT_TRUE(r) << r.error().text;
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
    ASSERT_TRUE(r) << r.error().text;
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
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(text(r->body), "ok");
    }
    EXPECT_LE(peak_overlap_.load(), tc.connections);
  }
}

// A body is taken up to the request's limit: the byte past it ends the transfer at once,
// and a head that announces more than the limit ends it before any body. An error page is
// cut at the limit instead, so that its status is the answer.
TEST_F(HttpClientTest, ABodyPastItsLimitFailsAtOnce) {
  constexpr std::size_t kFar = std::size_t{256} << 20;  // what the server would send
  const std::string far = std::to_string(kFar);
  struct Case {
    std::string path;
    std::uint64_t limit;
    std::string reason;  // "" = an answer arrives, with this status and body size
    long status = 200;
    std::size_t size = 65536;
  } cases[] = {
      {"/long/" + far, 1 << 20, "the body is larger than the limit of 1048576 bytes"},
      {"/long/" + far, 0, "the body is larger than the limit of 0 bytes"},
      {"/announce/" + far, 1 << 20, "the response announces " + far + " bytes, more than the limit of 1048576 bytes"},
      {"/announce/1099511627776", 1 << 20,
       "the response announces 1099511627776 bytes, more than the limit of 1048576 bytes"},
      {"/long/65537", 65536, "the body is larger than the limit of 65536 bytes"},
      {"/long/65536", 65536, ""},
      {"/announce/65536", 65536, ""},
      {"/final", 4, "", 200, 4},
      {"/error/" + far, 1000, "", 500, 1000},
      {"/error-announced/" + far, 1000, "", 500, 1000},
      {"/error/100", 1000, "", 500, 100},
  };
  auto c = client();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path + " " + std::to_string(tc.limit));
    Request r = request("GET", url(tc.path));
    r.max_body = tc.limit;
    auto got = fetch(*c, r);
    if (tc.reason.empty()) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(got->status, tc.status);
      EXPECT_EQ(got->body.size(), tc.size);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "request or response body error for url (" + url(tc.path) + "): " + tc.reason);
    EXPECT_TRUE(fw::http::is_body_failure(got.error()));
  }
  // The senders of the long bodies saw the client go long before their end.
  client_went_.wait();
  EXPECT_LT(sent_.load(), kFar);
}

// A streamed transfer is held to its limit too; a head that announces more never reaches
// the receiver.
TEST_F(HttpClientTest, AStreamedBodyIsHeldToItsLimit) {
  auto c = client();
  for (const std::string path : {"/long/268435456", "/announce/268435456"}) {
    std::promise<std::optional<std::string>> ended;
    std::atomic<std::size_t> got{0};
    std::atomic<bool> head{false};
    fw::http::Receiver rx;
    rx.on_head = [&](const fw::http::Response&) { head = true; };
    rx.on_data = [&](const std::uint8_t*, std::size_t n) {
      got += n;
      return true;
    };
    rx.on_end = [&](fw::http::Ended how) {
      ended.set_value(how ? std::nullopt : std::optional<std::string>(std::move(how.error().text)));
    };
    Request r = request("GET", url(path));
    r.max_body = 100000;
    c->start(r, rx);
    auto failure = ended.get_future().get();
    ASSERT_TRUE(failure) << path;
    EXPECT_NE(failure->find("limit of 100000 bytes"), std::string::npos) << *failure;
    EXPECT_LE(got.load(), 100000u) << path;
    EXPECT_EQ(head.load(), path.starts_with("/long/")) << path;
  }
}

// Under a cap on the address space, the reservation for an announced length fails: that
// request fails with the reason, and the client goes on serving others. Run in a process of
// its own (the cap would hold back the rest of the tests).
TEST_F(HttpClientTest, AFailedReservationFailsOnlyItsRequest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(fetch_under_a_memory_cap()), ::testing::ExitedWithCode(0), "");
}

// The time limit counts from a request's connecting: requests that wait for one of the
// client's connections are not timed while they wait. Each answer takes well under the
// limit; the answers of all of them, a connection at a time, take more than it.
TEST_F(HttpClientTest, RequestsWaitingForAConnectionAreNotTimed) {
  struct Case {
    long connections;
    std::size_t threads;
  } cases[] = {{1, 1}, {4, 2}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::to_string(tc.connections) + " connections, " + std::to_string(tc.threads) + " threads");
    ClientSettings s;
    s.timeout = 1000ms;
    s.max_host_connections = tc.connections;
    s.driver_threads = tc.threads;
    auto c = client(s);
    std::vector<std::future<Result>> pending;
    for (long i = 0; i < 4 * tc.connections; ++i)  // four rounds of 400 ms on each connection
      pending.push_back(asio::co_spawn(pool_, c->fetch(request("GET", url("/slow"))), asio::use_future));
    for (auto& p : pending) {
      auto r = p.get();
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(text(r->body), "slow");
    }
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
  ASSERT_TRUE(r) << r.error().text;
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
      EXPECT_NE(r.error().text.find("the HTTP client was shut down"), std::string::npos) << r.error().text;
    }
  }
}

}  // namespace
