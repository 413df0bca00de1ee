// The HTTP plug-in's commands against real servers on 127.0.0.1.
#include <httplib.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "call_recorder.h"
#include "framework/plugins/http.h"
#include "framework/plugins/plugins.h"
#include "net/http_frame.h"
#include "temp_dir.h"

namespace fw::plugins {
namespace {

using nlohmann::json;
using orvo::test_support::make_call;
using orvo::test_support::Replies;
using namespace std::chrono_literals;

// Copies every byte of b into a std::string, NULs included.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Each test gets its own httplib server on a free loopback port, run on its own thread, plus a
// temporary folder for the cookie jar. The helpers drive the plug-in the way a page would: fetch,
// then fetch_send, then fetch_read_body.
class HttpPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Echoes the method, the body and the x-probe header back as X-Seen with status 201, so one
    // reply shows whether each part of the request arrived.
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_header("X-Seen", req.get_header_value("x-probe"));
      res.set_content(req.method + ":" + req.body, "text/plain");
    });
    // A 404 with no body, to show that an error status still gives a head and a body.
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      // 5 MiB where byte i holds i*7 cut to a char, so a piece that is dropped, repeated or out of
      // order shows up at almost any offset.
      std::string body(5 << 20, 0);
      for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
      res.set_content(body, "application/octet-stream");
    });
    // An endless body, counted as the server writes it.
    server_.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      // Returning false ends the stream. written_ grows before each write, so it counts what the
      // server has tried to send, and the pause tests watch it.
      res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
        static const std::string block(64 << 10, 'e');
        // The 200 MiB cap bounds the test if the transfer never pauses. stop_ ends the stream at
        // TearDown or while a test waits.
        if (stop_ || written_ > (std::size_t{200} << 20)) return false;
        written_ += block.size();
        return sink.write(block.data(), block.size());
      });
    });
    // Holds back the head for up to 2 s (200 steps of 10 ms), so cancel can hit a request that
    // waits for its head. stop_ cuts the wait short at TearDown.
    server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      for (int i = 0; i < 200 && !stop_; ++i) std::this_thread::sleep_for(10ms);
      res.set_content("late", "text/plain");
    });
    server_.Get("/set", [](const httplib::Request&, httplib::Response& res) {
      // Max-Age makes the cookie last past this session, so the plug-in can write it to the jar
      // and read it back after a restart.
      res.set_header("Set-Cookie", "sid=abc; Max-Age=3600; Path=/");
      res.set_content("set", "text/plain");
    });
    server_.Get("/cookie", [](const httplib::Request& req, httplib::Response& res) {
      // Answers the Cookie header as it was sent, or "-" when there is none, so a test can see
      // what the jar added.
      res.set_content(req.has_header("Cookie") ? req.get_header_value("Cookie") : "-", "text/plain");
    });
    // Binding first gives the port before the server listens. The loop below keeps the first
    // request from racing the listener thread.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    // stop_ is set first so the /stall and /endless handlers return; otherwise server_.stop() and
    // the join could wait on them.
    stop_ = true;
    server_.stop();
    thread_.join();
  }

  // Every URL points at this fixture's server, which is inside the scope that start grants.
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Runs one command of `plugin` with the scope that allows this server; its one reply.
  Reply run(Plugin& plugin, const std::string& command, Payload payload) {
    // Blocks until the plug-in sends its one reply for the call.
    return start(plugin, command, std::move(payload))->wait();
  }
  // The same, without waiting for the reply.
  std::shared_ptr<Replies> start(Plugin& plugin, const std::string& command, Payload payload) {
    // The replies are shared because the plug-in may answer from another thread after start
    // returns.
    auto replies = std::make_shared<Replies>();
    Invoke call = make_call("plugin:http|" + command, std::move(payload), replies);
    // The label ties the request to the window that RequestsThePageLeftAreFreed closes as
    // Window(nullptr, "main").
    call.webview.window_label = "main";
    UrlScope scope;
    // Allows only this server's host and port. Any other address, including the second server in
    // the redirect test, falls outside.
    scope.allow.push_back({{"url", url("/*")}});
    call.scopes.command = scope;
    // handle must accept every command name the tests use. Its errors still arrive as a reply.
    EXPECT_TRUE(plugin.handle(command, std::move(call)));
    return replies;
  }

  // fetch + fetch_send; the id and the head.
  std::pair<std::uint64_t, json> open(Plugin& plugin, json args) {
    Reply id = run(plugin, "fetch", std::move(args));
    EXPECT_EQ(id.kind, Reply::Kind::json) << id.error;
    // If fetch fails, this returns id 0 and an empty head, so the test fails on its own checks
    // instead of throwing on get.
    if (id.kind != Reply::Kind::json) return {0, json()};
    Reply head = run(plugin, "fetch_send", json{{"rid", id.value}});
    EXPECT_EQ(head.kind, Reply::Kind::json) << head.error;
    return {id.value.get<std::uint64_t>(), head.value};
  }

  // Reads the whole body piece by piece; every piece ends in the end byte.
  std::string read_all(Plugin& plugin, std::uint64_t rid, int* pieces = nullptr) {
    std::string body;
    // Each reply is the piece followed by one marker byte: 0 when more follows, 1 on the last
    // piece. The 1000-read bound stops a body that never ends, and an empty or failed reply ends
    // the loop early.
    for (int i = 0; i < 1000; ++i) {
      Reply r = run(plugin, "fetch_read_body", json{{"rid", rid}});
      EXPECT_EQ(r.kind, Reply::Kind::bytes) << r.error;
      if (r.kind != Reply::Kind::bytes || r.bytes.empty()) break;
      // A piece is at most 1 MiB plus its marker byte, so 5 MiB needs at least 5 reads.
      EXPECT_LE(r.bytes.size(), (std::size_t{1} << 20) + 1);
      const bool last = r.bytes.back() == 1;
      // The marker byte is dropped and only the data is kept.
      body.append(r.bytes.begin(), r.bytes.end() - 1);
      if (pieces) ++*pieces;
      if (last) break;
    }
    return body;
  }

  Plugin plugin(std::chrono::milliseconds idle_unread = std::chrono::minutes(2)) {
    // The jar path, how long a request may sit done but unread, and the header that carries
    // fetch's arguments when the payload is raw bytes (see the raw test). The 2-minute default
    // keeps idle freeing out of the tests that do not exercise it.
    return http(HttpSettings{jar_, idle_unread, "x-orvo-fetch"});
  }
  // Waits (bounded) until the server has stopped writing the endless body; what it wrote.
  std::size_t settled_written() {
    // Reads written_ every 300 ms and returns once two readings agree. After 30 readings (about 9
    // s) without that, it returns the largest size_t, which fails every EXPECT_LT on it.
    std::size_t before = written_;
    for (int i = 0; i < 30; ++i) {
      std::this_thread::sleep_for(300ms);
      const std::size_t now = written_;
      if (now == before) return now;
      before = now;
    }
    return std::size_t(-1);
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Atomic because server threads write these while the test thread reads them.
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> written_{0};
  // tmp_ must be declared before jar_, since members are set up in declaration order and jar_ is
  // built from tmp_.
  orvo::test_support::TempDir tmp_{"http-plugin"};
  const std::filesystem::path jar_ = tmp_.path() / "app" / ".cookies";  // its folder is made by the plug-in
};

TEST_F(HttpPluginTest, SendsAndAnswersTheHeadThenTheBody) {
  Plugin p = plugin();
  auto [rid, head] = open(p, {{"url", url("/echo")},
                              {"method", "POST"},
                              {"headers", json::array({json::array({"x-probe", "yes"})})},
                              {"body", "hi"}});
  EXPECT_EQ(head["status"], 201);
  EXPECT_EQ(head["statusText"], "Created");
  EXPECT_EQ(head["url"], url("/echo"));
  EXPECT_EQ(head["rid"], rid);
  bool seen = false;
  // The server sent X-Seen; the head lists it as the lower-case pair ["x-seen", "yes"].
  for (const auto& h : head["headers"]) seen = seen || (h[0] == "x-seen" && h[1] == "yes");
  EXPECT_TRUE(seen) << head.dump();
  EXPECT_EQ(read_all(p, rid), "POST:hi");
  // Read to its end, the id is free.
  Reply again = run(p, "fetch_read_body", json{{"rid", rid}});
  // The id is dropped as soon as its last piece is read, not when it is read again.
  EXPECT_EQ(again.error, "fetch_read_body: no open request has the id " + std::to_string(rid) +
                             " (it is unknown, finished or cancelled)");
}

TEST_F(HttpPluginTest, BodiesComeAsBytesTextOrTheCallsRawPayload) {
  Plugin p = plugin();
  // A body given as byte values is sent as those exact bytes, so the echo is "POST:" followed by 0
  // and 0xFF, 7 bytes in all.
  auto [a, h1] = open(p, {{"url", url("/echo")}, {"method", "POST"}, {"body", {0, 255}}});
  EXPECT_EQ(read_all(p, a), std::string("POST:\0\xFF", 7));
  auto replies = std::make_shared<Replies>();
  // With a raw byte payload, the arguments come percent-encoded in the header named in
  // HttpSettings, and the payload itself becomes the body, so the echo ends in "raw".
  Invoke call = make_call("plugin:http|fetch", Bytes{'r', 'a', 'w'}, replies);
  call.headers.items = {{"x-orvo-fetch", "%7B%22url%22%3A%22" + url("/echo") + "%22%2C%22method%22%3A%22POST%22%7D"}};
  UrlScope scope;
  scope.allow.push_back({{"url", url("/*")}});
  call.scopes.command = scope;
  p.handle("fetch", std::move(call));
  Reply id = replies->wait();
  ASSERT_EQ(id.kind, Reply::Kind::json) << id.error;
  Reply head = run(p, "fetch_send", json{{"rid", id.value}});
  ASSERT_EQ(head.kind, Reply::Kind::json) << head.error;
  EXPECT_EQ(read_all(p, id.value.get<std::uint64_t>()), "POST:raw");
}

TEST_F(HttpPluginTest, AnErrorStatusIsAResponse) {
  Plugin p = plugin();
  // A 404 is answered like any other response; its empty body reads back as "".
  auto [rid, head] = open(p, {{"url", url("/missing")}});
  EXPECT_EQ(head["status"], 404);
  EXPECT_EQ(read_all(p, rid), "");
}

// "fetch" with send: one call; a small body comes with the head and the id is freed, a
// large one is read as after fetch_send, a failure rejects the call.
TEST_F(HttpPluginTest, FetchWithSendAnswersAtOnceWithASmallBody) {
  Plugin p = plugin();
  Reply small = run(p, "fetch", json{{"url", url("/echo")}, {"method", "POST"}, {"body", "hi"}, {"send", true}});
  ASSERT_EQ(small.kind, Reply::Kind::bytes) << small.error;
  // The reply is one frame: the length, the JSON head, then the body. n is 4 plus the head's
  // length, so the head is the bytes from 4 up to n.
  const std::size_t n = fw::http::frame_prefix_size(small.bytes);
  ASSERT_GT(n, 4u);
  json head = json::parse(small.bytes.begin() + 4, small.bytes.begin() + static_cast<std::ptrdiff_t>(n));
  EXPECT_EQ(head["status"], 201);
  EXPECT_EQ(head["statusText"], "Created");
  EXPECT_EQ(text(Bytes(small.bytes.begin() + static_cast<std::ptrdiff_t>(n), small.bytes.end())), "POST:hi");
  // The small body came with the head, so its id is already freed.
  EXPECT_EQ(run(p, "fetch_read_body", json{{"rid", head["rid"]}}).kind, Reply::Kind::error);

  // Large as announced, or small on the wire but decoding to more than a piece.
  server_.Get("/zeros", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(std::size_t{3} << 20, 'z'), "text/plain");
  });
  for (const auto& [path, size] :
       {std::pair{"/big", std::size_t{5} << 20}, std::pair{"/zeros", std::size_t{3} << 20}}) {
    // Both bodies are larger than one piece, so send answers only the JSON head with an rid, and
    // the body is read as after fetch_send.
    Reply large = run(p, "fetch", json{{"url", url(path)}, {"send", true}});
    ASSERT_EQ(large.kind, Reply::Kind::json) << large.error;
    EXPECT_EQ(large.value["status"], 200);
    EXPECT_EQ(read_all(p, large.value["rid"].get<std::uint64_t>()).size(), size) << path;
  }

  server_.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    // Announces 100 bytes, but the provider fails at once. The body breaks off, and with send the
    // whole call rejects instead of answering a partial head.
    res.set_header("Content-Length", "100");
    res.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink&) { return false; });
  });
  Reply cut = run(p, "fetch", json{{"url", url("/cut")}, {"send", true}});
  EXPECT_EQ(cut.kind, Reply::Kind::error);
}

TEST_F(HttpPluginTest, ALargeBodyArrivesInPiecesOfAtMostOneMiB) {
  Plugin p = plugin();
  auto [rid, head] = open(p, {{"url", url("/big")}});
  int pieces = 0;
  std::string body = read_all(p, rid, &pieces);
  ASSERT_EQ(body.size(), std::size_t{5} << 20);
  // A step of 4099 checks about 1280 offsets spread over the 5 MiB.
  for (std::size_t i = 0; i < body.size(); i += 4099) ASSERT_EQ(body[i], static_cast<char>(i * 7)) << i;
  EXPECT_GE(pieces, 5);
}

// The page does not read: the transfer pauses, so the server cannot write much more than
// the plug-in's few MiB and what the sockets hold.
TEST_F(HttpPluginTest, AnUnreadBodyPausesTheTransfer) {
  Plugin p = plugin();
  auto [rid, head] = open(p, {{"url", url("/endless")}});
  ASSERT_EQ(head["status"], 200);
  // The server's count settles (bounded wait) well below the 200 MiB it would send.
  EXPECT_LT(settled_written(), std::size_t{40} << 20);
  // Reading lets it go on; cancelling mid-body stops it and frees the id.
  Reply piece = run(p, "fetch_read_body", json{{"rid", rid}});
  ASSERT_EQ(piece.kind, Reply::Kind::bytes) << piece.error;
  // A marker of 0 means the body is not done; the cancel below then lands mid-body.
  EXPECT_EQ(piece.bytes.back(), 0);
  Reply cancelled = run(p, "fetch_cancel_body", json{{"rid", rid}});
  EXPECT_EQ(cancelled.kind, Reply::Kind::json) << cancelled.error;
  // After fetch_cancel_body the id is gone, so reading it rejects.
  EXPECT_EQ(run(p, "fetch_read_body", json{{"rid", rid}}).kind, Reply::Kind::error);
}

// A sender as fast as the loopback allows and a reader as fast as the plug-in answers: the
// transfer pauses and resumes hundreds of times per body, and every read must answer
// however the pauses fall. Several large bodies in a row, each read bounded by its wait.
TEST_F(HttpPluginTest, EveryReadOfAFastLargeBodyAnswers) {
  // 200 MiB, sent 4 MiB at a time both ways below.
  constexpr std::size_t kSize = std::size_t{200} << 20;
  server_.Get("/fast", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kSize, "application/octet-stream",
                             [](size_t offset, size_t length, httplib::DataSink& sink) {
                               static const std::string block(4 << 20, 'f');
                               // min(length, block) keeps each write inside what the server still
                               // owes. offset can be ignored because every byte is 'f'.
                               return sink.write(block.data(), std::min(length, block.size()));
                             });
  });
  server_.Get("/fast-chunked", [](const httplib::Request&, httplib::Response& res) {
    // Each response keeps its own count. At 4 MiB a step, the 50th write reaches exactly kSize,
    // and the next call ends the stream with done.
    auto sent = std::make_shared<std::size_t>(0);
    res.set_chunked_content_provider("application/octet-stream", [sent](size_t, httplib::DataSink& sink) {
      static const std::string block(4 << 20, 'c');
      if (*sent >= kSize) {
        sink.done();
        return true;
      }
      *sent += block.size();
      return sink.write(block.data(), block.size());
    });
  });
  Plugin p = plugin();
  for (int round = 0; round < 6; ++round) {
    // Rounds alternate between a body with a known length and a chunked one, three of each.
    const std::string path = round % 2 ? "/fast-chunked" : "/fast";
    auto [rid, head] = open(p, {{"url", url(path)}});
    ASSERT_EQ(head["status"], 200);
    std::size_t length = 0;
    bool last = false;
    // A read answers with what has arrived, as little as one piece of the network's.
    for (int i = 0; i < 200000 && !last; ++i) {
      Reply r = run(p, "fetch_read_body", json{{"rid", rid}});
      ASSERT_EQ(r.kind, Reply::Kind::bytes)
          << "round " << round << " (" << path << "), read " << i << " after " << length << " bytes: " << r.error;
      // A read must always bring at least the marker byte; an empty reply would mean it gave up
      // without data.
      ASSERT_FALSE(r.bytes.empty());
      last = r.bytes.back() == 1;
      // One byte of each reply is the marker, not data.
      length += r.bytes.size() - 1;
    }
    EXPECT_TRUE(last) << path;
    EXPECT_EQ(length, kSize) << path;
  }
}

TEST_F(HttpPluginTest, CancelStopsARequestAtEveryStage) {
  Plugin p = plugin();
  // Before it is sent.
  Reply id = run(p, "fetch", json{{"url", url("/stall")}});
  // Cancelled before fetch_send, the id is gone. The error names it as id.value.dump(), the JSON
  // form of the number.
  EXPECT_EQ(run(p, "fetch_cancel", json{{"rid", id.value}}).kind, Reply::Kind::json);
  EXPECT_EQ(run(p, "fetch_send", json{{"rid", id.value}}).error,
            "fetch_send: no open request has the id " + id.value.dump() + " (it is unknown, finished or cancelled)");
  // While it waits for the head: the waiting send rejects.
  id = run(p, "fetch", json{{"url", url("/stall")}});
  auto sending = start(p, "fetch_send", json{{"rid", id.value}});
  // The sleep lets fetch_send reach the server, where /stall holds the head for up to 2 s, before
  // the cancel arrives.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(run(p, "fetch_cancel", json{{"rid", id.value}}).kind, Reply::Kind::json);
  Reply sent = sending->wait();
  EXPECT_EQ(sent.error, "error sending request for url (" + url("/stall") + "): the request was cancelled");
  // While a read waits for the network.
  auto [rid, head] = open(p, {{"url", url("/endless")}});
  // Three reads move the endless body along; their replies are not checked.
  for (int i = 0; i < 3; ++i) run(p, "fetch_read_body", json{{"rid", rid}});
  EXPECT_EQ(run(p, "fetch_cancel", json{{"rid", rid}}).kind, Reply::Kind::json);
  // A second cancel rejects, which shows the first one freed the id.
  EXPECT_EQ(
      run(p, "fetch_cancel", json{{"rid", rid}}).error,
      "fetch_cancel: no open request has the id " + std::to_string(rid) + " (it is unknown, finished or cancelled)");
}

// Requests the page has left: done and unread for a while, never sent, or of a window that
// closed. One still being read stays.
TEST_F(HttpPluginTest, RequestsThePageLeftAreFreed) {
  // Requests that finish but go unread are freed after 100 ms.
  Plugin p = plugin(100ms);
  auto [done, h1] = open(p, {{"url", url("/echo")}, {"method", "POST"}});
  Reply unsent = run(p, "fetch", json{{"url", url("/echo")}});
  auto [paused, h2] = open(p, {{"url", url("/endless")}});
  // 300 ms is past the 100 ms limit. The fetch that follows comes before any checks.
  std::this_thread::sleep_for(300ms);
  run(p, "fetch", json{{"url", url("/echo")}});  // the page makes another request
  // The echo body arrived in full but was never read, so its id is gone. The never-sent id is gone
  // too, while the paused endless body still answers a read.
  EXPECT_EQ(run(p, "fetch_read_body", json{{"rid", done}}).kind, Reply::Kind::error);
  EXPECT_EQ(run(p, "fetch_send", json{{"rid", unsent.value}}).kind, Reply::Kind::error);
  Reply piece = run(p, "fetch_read_body", json{{"rid", paused}});
  ASSERT_EQ(piece.kind, Reply::Kind::bytes) << piece.error;

  // The window closes: its transfer stops and its ids are gone.
  p.window_closing(Window(nullptr, "main"));
  // The count settles, so closing the window stopped the endless transfer.
  EXPECT_LT(settled_written(), std::size_t{40} << 20);
  EXPECT_EQ(run(p, "fetch_read_body", json{{"rid", paused}}).kind, Reply::Kind::error);
}

TEST_F(HttpPluginTest, ARedirectOutOfScopeIsRefusedBeforeItsHostSeesAnything) {
  std::atomic<int> seen{0};
  httplib::Server other;
  // Counts every request that reaches the out-of-scope server; it must stay 0.
  other.Get(".*", [&](const httplib::Request&, httplib::Response&) { ++seen; });
  const int other_port = other.bind_to_any_port("127.0.0.1");
  std::thread other_thread([&] { other.listen_after_bind(); });
  const std::string target = "http://127.0.0.1:" + std::to_string(other_port) + "/steal";
  // Redirects to the second server's port, which the scope does not allow.
  server_.Get("/out", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(target); });
  // A relative hop on the same server stays inside the scope.
  server_.Get("/in", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/missing"); });

  Plugin p = plugin();
  Reply id = run(p, "fetch", json{{"url", url("/out")}});
  Reply sent = run(p, "fetch_send", json{{"rid", id.value}});
  // fetch accepts the request; the refusal comes from fetch_send, when the redirect is met.
  EXPECT_EQ(sent.error,
            "error following redirect for url (" + url("/out") + "): the redirect to " + target + " is not allowed");
  EXPECT_EQ(seen.load(), 0);
  // A hop inside the scope is followed, and the head names where it ended.
  auto [rid, head] = open(p, {{"url", url("/in")}});
  EXPECT_EQ(head["status"], 404);
  EXPECT_EQ(head["url"], url("/missing"));
  // The second server must stop before its thread can be joined.
  other.stop();
  other_thread.join();
}

TEST_F(HttpPluginTest, RefusesBadArgumentsBeforeAnythingIsSent) {
  Plugin p = plugin();
  const std::string kNoProxy =
      "fetch: the argument proxy is not accepted: requests take the system's proxy settings "
      "(the environment's http_proxy, https_proxy and no_proxy)";
  struct Case {
    json args;
    std::string error;
  } cases[] = {
      {{{"url", "https://elsewhere.test/x"}},
       "the HTTP plug-in may not reach https://elsewhere.test/x: the address is outside its scope"},
      {json::object(), "fetch: the argument url is required and must be text"},
      {{{"url", url("/echo")}, {"method", "GE T"}},
       "fetch: the argument method must be an HTTP method name (a token such as GET or POST)"},
      {{{"url", url("/echo")}, {"headers", json::array({json::array({"only-name"})})}},
       "fetch: the argument headers must be a list of [name, value] texts"},
      {{{"url", url("/echo")}, {"headers", json::array({json::array({"x-a", "v\r\nx-b: 1"})})}},
       "fetch: the argument headers holds a control character (CR, LF, …) in the value of x-a"},
      {{{"url", url("/echo")}, {"headers", json::array({json::array({"x a", "v"})})}},
       "fetch: the argument headers holds a name that is not a token: \"x a\""},
      {{{"url", url("/echo")}, {"body", {1, 256}}},
       "fetch: the argument body must be text, a list of byte values 0-255, or null"},
      {{{"url", url("/echo")}, {"body", {{"a", 1}}}},
       "fetch: the argument body must be text, a list of byte values 0-255, or null"},
      {{{"url", url("/echo")}, {"connectTimeout", -1}},
       "fetch: the argument connectTimeout must be a whole number of milliseconds from 1 to 86400000"},
      {{{"url", url("/echo")}, {"maxRedirections", 1.5}},
       "fetch: the argument maxRedirections must be a whole number from 0 to 100"},
      // A proxy named by the page could see (and answer for) what the scope keeps in.
      {{{"url", url("/echo")}, {"proxy", "ftp://p"}}, kNoProxy},
      {{{"url", url("/echo")}, {"proxy", "http://127.0.0.1:1"}}, kNoProxy},
      {{{"url", url("/echo")}, {"proxy", "socks5h://127.0.0.1:1"}}, kNoProxy},
      {{{"url", url("/echo")}, {"proxy", ""}}, kNoProxy},
      {{{"url", url("/echo")}, {"send", 1}}, "fetch: the argument send must be true or false"},
  };
  for (const auto& c : cases) {
    Reply reply = run(p, "fetch", c.args);
    // Each bad argument rejects at fetch, before any id is made.
    EXPECT_EQ(reply.kind, Reply::Kind::error) << c.args.dump();
    EXPECT_EQ(reply.error, c.error) << c.args.dump();
  }
  EXPECT_EQ(run(p, "fetch_send", json{{"rid", 99}}).error,
            "fetch_send: no open request has the id 99 (it is unknown, finished or cancelled)");
  // The argument is misnamed "id"; the error names the expected rid.
  EXPECT_NE(run(p, "fetch_read_body", json{{"id", 1}}).error.find("rid"), std::string::npos);
}

// A Host header naming another host than the URL would reach another site behind the same
// address, with that site's cookies from the jar: the request fails before it is sent.
TEST_F(HttpPluginTest, AHostHeaderNamingAnotherHostIsRefused) {
  std::atomic<int> hits{0};
  // Counts the requests that got through, and answers the Host header it saw.
  server_.Get("/host", [&](const httplib::Request& req, httplib::Response& res) {
    ++hits;
    res.set_content(req.get_header_value("Host"), "text/plain");
  });
  Plugin p = plugin();
  const std::string own = "127.0.0.1:" + std::to_string(port_);
  // localhost:port reaches the same server but is still refused: the header must name the URL's
  // host and port as written.
  for (const std::string& host : {std::string("elsewhere.test"), "localhost:" + std::to_string(port_)}) {
    // fetch takes the header; the check runs at fetch_send.
    Reply id = run(p, "fetch", json{{"url", url("/host")}, {"headers", json::array({json::array({"Host", host})})}});
    ASSERT_EQ(id.kind, Reply::Kind::json) << id.error;
    Reply sent = run(p, "fetch_send", json{{"rid", id.value}});
    EXPECT_EQ(sent.error, "builder error for url (" + url("/host") + "): the Host header names " + json(host).dump() +
                              ", not the URL's host " + own);
  }
  EXPECT_EQ(hits.load(), 0);
  // A lower-case host header that names the URL's own host and port is sent, and the server sees
  // it as it was given.
  auto [rid, head] = open(p, {{"url", url("/host")}, {"headers", json::array({json::array({"host", own})})}});
  EXPECT_EQ(read_all(p, rid), own);
}

TEST_F(HttpPluginTest, ACookieIsSentAgainAndOutlivesARestart) {
  {
    // The plug-in is destroyed at the end of this block, before the jar file is checked.
    Plugin p = plugin();
    auto [a, h1] = open(p, {{"url", url("/set")}});
    EXPECT_EQ(read_all(p, a), "set");
    auto [b, h2] = open(p, {{"url", url("/cookie")}});
    EXPECT_EQ(read_all(p, b), "sid=abc");
  }
  struct stat st {};
  ASSERT_EQ(::stat(jar_.c_str(), &st), 0);
  // The jar may be read and written only by its owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A new plug-in on the same jar sends the cookie that the first one stored.
  Plugin restarted = plugin();
  auto [c, h3] = open(restarted, {{"url", url("/cookie")}});
  EXPECT_EQ(read_all(restarted, c), "sid=abc");
}

TEST_F(HttpPluginTest, ADamagedJarIsIgnoredAndReplaced) {
  std::filesystem::create_directories(jar_.parent_path());
  // A well-formed tab-separated cookie line, then a garbage line.
  std::ofstream(jar_) << "127.0.0.1\tFALSE\t/\tFALSE\t9999999999\tsid\told\n\x01garbage\xff\n";
  Plugin p = plugin();
  auto [a, h1] = open(p, {{"url", url("/cookie")}});
  // The whole damaged jar is dropped, so even the well-formed sid=old line is not sent.
  EXPECT_EQ(read_all(p, a), "-");
  auto [b, h2] = open(p, {{"url", url("/set")}});
  EXPECT_EQ(read_all(p, b), "set");
  std::ifstream in(jar_);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // After a new cookie is set, the jar is rewritten: the garbage is gone and the new sid is there.
  EXPECT_EQ(all.find("garbage"), std::string::npos) << all;
  EXPECT_NE(all.find("\tsid\tabc"), std::string::npos) << all;
}

}  // namespace
}  // namespace fw::plugins
