// "net_fetch" end to end against real servers on 127.0.0.1:5199 (reached as
// http://localhost:5199/). The tests of this file share the port and never run in parallel.
#include "native/net_fetch.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "commands/dispatcher.h"

namespace {

using namespace std::chrono_literals;
// The base URL matches the bridge's allowed localhost prefix, so every test server must bind this
// port.
constexpr int kPort = 5199;
const std::string kBase = "http://localhost:5199/";

fw::Bytes bytes(std::string_view s) { return fw::Bytes(s.begin(), s.end()); }

// `plain` in the gzip format.
std::string gzip(const std::string& plain) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(plain.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  zs.avail_in = plain.size();
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = out.size();
  deflate(&zs, Z_FINISH);
  // Trims the buffer to the bytes deflate actually wrote.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// A frame split into its parts.
struct Frame {
  std::string meta;
  std::string body;
};

// Decodes the 4-byte big-endian meta length n, then cuts the reply into the n meta bytes and the
// body after them.
Frame split(const fw::Bytes& reply) {
  EXPECT_GE(reply.size(), 4u);
  std::uint32_t n = (std::uint32_t(reply[0]) << 24) | (std::uint32_t(reply[1]) << 16) | (std::uint32_t(reply[2]) << 8) |
                    std::uint32_t(reply[3]);
  EXPECT_LE(4 + n, reply.size());
  return {std::string(reply.begin() + 4, reply.begin() + 4 + n), std::string(reply.begin() + 4 + n, reply.end())};
}

// Dispatches the command (a task on the shared runtime) and waits for its one reply.
fw::Reply call(fw::http::HeaderList headers, fw::Payload payload = fw::Payload(fw::Bytes{})) {
  // The resolver holds its own share of the promise, so a reply that comes after the 30 s wait has
  // given up still has a live promise to fill.
  auto promise = std::make_shared<std::promise<fw::Reply>>();
  auto future = promise->get_future();
  fw::Invoke invoke;
  invoke.command = "net_fetch";
  invoke.payload = std::move(payload);
  invoke.headers.items = std::move(headers);
  invoke.resolver = fw::Resolver([promise](fw::Reply r) { promise->set_value(std::move(r)); });
  EXPECT_TRUE(orvo::dispatch_command(std::move(invoke)));
  // The cap keeps a lost reply from hanging the suite; the failed Reply then makes the caller's
  // kind check fail.
  if (future.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "no reply";
    return fw::Reply::fail("no reply");
  }
  return future.get();
}

// A server that takes exactly one connection, records the request and answers `response`
// verbatim, so every byte of the response head is under the test's control.
//
// With `hold`, the connection stays open after the response (as a keep-alive server's does)
// until the client closes it or release() is called.
class RawServer {
 public:
  // The acceptor is bound and listening before the constructor returns, so a call made right after
  // finds the port open. Only one async_accept is armed, so only one connection is served.
  // run_for(20s) bounds the thread if no client ever comes.
  explicit RawServer(std::string response, bool hold = false) : response_(std::move(response)), hold_(hold) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), kPort});
    acceptor_.listen();
    acceptor_.async_accept([this](std::error_code ec, asio::ip::tcp::socket s) {
      if (!ec) serve(std::move(s));
    });
    thread_ = std::thread([this] { io_.run_for(20s); });
  }
  // Joining here stops a thread that outlives the object from touching its freed members.
  ~RawServer() { release(); }
  // Ends a held connection; waits for the server's thread.
  void release() {
    // A held connection keeps an async read pending, which would keep run_for going until the
    // client closes; stop ends it now. Without hold, serve stops io_ itself.
    if (hold_) io_.stop();
    if (thread_.joinable()) thread_.join();
  }
  // The request as it arrived, head and body; waits until it has been answered.
  std::string request() {
    // The join waits until serve has written the response or run_for has expired; it also makes
    // request_ safe to read without a lock.
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void serve(asio::ip::tcp::socket s) {
    std::error_code ec;
    asio::streambuf buf;
    // read_until may pull in bytes past the blank line, so the whole buffer is copied and head
    // marks where the head ends.
    std::size_t head = asio::read_until(s, buf, "\r\n\r\n", ec);
    if (ec) return;
    std::string all(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    std::string head_text = all.substr(0, head);
    std::size_t length = 0;
    // The search is case-sensitive and finds the first occurrence; without a match, no body is
    // awaited.
    auto at = head_text.find("Content-Length: ");
    if (at != std::string::npos) length = std::stoul(head_text.substr(at + 16));
    // Reads until the bytes after the head reach the announced length; a read error keeps what has
    // arrived.
    while (all.size() - head < length) {
      char chunk[4096];
      std::size_t got = s.read_some(asio::buffer(chunk), ec);
      if (ec) break;
      all.append(chunk, got);
    }
    request_ = all;
    asio::write(s, asio::buffer(response_), ec);
    // The socket moves into a member so it outlives serve. Its pending read finishes when the
    // client closes or sends anything, and that ends io_.
    if (hold_) {
      held_ = std::move(s);
      held_.async_read_some(asio::buffer(sink_), [this](std::error_code, std::size_t) { io_.stop(); });
      return;
    }
    // Shutting both directions gives the client end of stream; stopping io_ lets request() return.
    s.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    io_.stop();
  }

  std::string response_;
  bool hold_;
  std::string request_;
  char sink_[256];
  // io_ must be declared before the acceptor and socket built from it, so that they are destroyed
  // before it.
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  asio::ip::tcp::socket held_{io_};
  std::thread thread_;
};

struct Event {
  // Holds one journal callback as received: the event name and its detail object.
  std::string ev;
  nlohmann::json detail;
};

class NetFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Logging starts off, so only the tests that set ORVO_NET_LOG expect journal events.
    unsetenv("ORVO_NET_LOG");
    // The callback may run on the runtime's thread, so appends are guarded by mu_.
    orvo::set_net_journal([this](std::string_view ev, nlohmann::json detail) {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(ev), std::move(detail)});
    });
  }
  void TearDown() override {
    // Removing the sink first keeps later calls from reaching a destroyed fixture.
    orvo::set_net_journal(nullptr);
    unsetenv("ORVO_NET_LOG");
    // stop() is called only if start_http ran; stopping also ends the listening thread so it can
    // be joined.
    if (http_thread_.joinable()) {
      http_.stop();
      http_thread_.join();
    }
  }

  void start_http() {
    // SO_REUSEADDR lets the port be bound again while earlier connections sit in TIME_WAIT.
    http_.set_socket_options([](int sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    http_.set_keep_alive_timeout(1);  // the bridge keeps its connection open; stop() waits for it
    ASSERT_TRUE(http_.bind_to_port("127.0.0.1", kPort));
    // Binding happens before the thread starts, so a failed bind fails the test at once instead of
    // on the thread.
    http_thread_ = std::thread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::sleep_for(1ms);
  }

  // Returns a copy under the lock, so callers can inspect it while the sink keeps appending.
  std::vector<Event> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

  httplib::Server http_;
  std::thread http_thread_;
  std::mutex mu_;
  std::vector<Event> events_;
};

// The frame lowercases header names and keeps their order and duplicates (both Set-Cookie lines).
// It drops the header whose value has UTF-8 bytes and keeps the empty one.
TEST_F(NetFetchTest, ReplyFrameKeepsVisibleHeadersInOrder) {
  RawServer server(
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: application/json\r\n"
      "X-Accent: caf\xC3\xA9\r\n"
      "X-Empty:\r\n"
      "Set-Cookie: a=1\r\n"
      "Set-Cookie: b=2\r\n"
      "Content-Length: 8\r\n"
      "Connection: close\r\n"
      "\r\n"
      "{\"ok\":1}");
  auto reply = call({{"x-orvo-url", kBase + "api/thing"}});
  ASSERT_EQ(reply.kind, fw::Reply::Kind::bytes) << reply.error;
  auto frame = split(reply.bytes);
  EXPECT_EQ(frame.meta, R"({"headers":[["content-type","application/json"],["x-empty",""],["set-cookie","a=1"],)"
                        R"(["set-cookie","b=2"],["content-length","8"],["connection","close"]],"status":200})");
  EXPECT_EQ(frame.body, "{\"ok\":1}");
  // The 8 is the length of {"ok":1}.
  EXPECT_EQ(reply.bytes.size(), 4 + frame.meta.size() + 8);
  // rfind(x, 0) == 0 is a prefix check: the request line must carry GET and the URL's path.
  EXPECT_EQ(server.request().rfind("GET /api/thing HTTP/1.1\r\n", 0), 0u);
}

// A 404 is a bytes reply, not an error.
TEST_F(NetFetchTest, NotFoundIsASuccessAndAnEmptyBodyEndsAfterMeta) {
  RawServer server("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  auto reply = call({{"x-orvo-url", kBase + "missing"}});
  ASSERT_EQ(reply.kind, fw::Reply::Kind::bytes) << reply.error;
  auto frame = split(reply.bytes);
  EXPECT_EQ(frame.meta, R"({"headers":[["content-length","0"],["connection","close"]],"status":404})");
  EXPECT_EQ(frame.body, "");
  EXPECT_EQ(reply.bytes.size(), 4 + frame.meta.size());
}

// The method is sent as given, lower case and all, and the extra headers keep their order,
// including the empty one. "+0003" parses to 3, which matches the 3-byte payload. No Content-Type
// is added, and the NUL, CR and 0xFF bytes arrive unchanged.
TEST_F(NetFetchTest, MethodExtraHeadersAndBodyArriveAsSent) {
  RawServer server("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  // [["X-One","a"],["X-One","b c"],["x-two",""]], percent-encoded.
  const std::string extra =
      "%5B%5B%22X-One%22%2C%22a%22%5D%2C%5B%22X-One%22%2C%22b%20c%22%5D%2C%5B%22x-two%22%2C%22%22%5D%5D";
  auto reply = call(
      {{"x-orvo-url", kBase + "m?q=1"}, {"x-orvo-method", "patch"}, {"x-orvo-headers", extra}, {"x-orvo-len", "+0003"}},
      fw::Payload(fw::Bytes{0x00, 0x0D, 0xFF}));
  ASSERT_EQ(reply.kind, fw::Reply::Kind::bytes) << reply.error;
  EXPECT_EQ(split(reply.bytes).meta, R"({"headers":[["connection","close"]],"status":204})");
  const std::string req = server.request();
  EXPECT_EQ(req.rfind("patch /m?q=1 HTTP/1.1\r\n", 0), 0u) << req;
  auto one_a = req.find("\r\nX-One: a\r\n");
  auto one_b = req.find("\r\nX-One: b c\r\n");
  EXPECT_NE(one_a, std::string::npos) << req;
  EXPECT_NE(one_b, std::string::npos) << req;
  EXPECT_LT(one_a, one_b);
  EXPECT_NE(req.find("\r\nx-two:"), std::string::npos) << req;
  EXPECT_NE(req.find("\r\nContent-Length: 3\r\n"), std::string::npos) << req;
  EXPECT_EQ(req.find("Content-Type"), std::string::npos) << req;
  // The explicit length is needed because the literal contains a NUL.
  EXPECT_EQ(req.substr(req.size() - 3), std::string("\x00\x0D\xFF", 3));
}

TEST_F(NetFetchTest, JsonBodiesAndGzipResponses) {
  std::mutex seen_mu;
  std::vector<std::string> seen;
  http_.Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(seen_mu);
    // Records the body and whether a Content-Length header came with it ("1" or "0").
    seen.push_back(req.body + "|" + std::to_string(req.has_header("Content-Length")));
    res.set_content("ok", "application/octet-stream");
  });
  const std::string plain(5000, 'z');
  http_.Get("/gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gzip(plain), "application/octet-stream");
  });
  start_http();

  auto reply =
      call({{"x-orvo-url", kBase + "echo"}, {"x-orvo-method", "POST"}}, fw::Payload(nlohmann::json::parse("[0,255]")));
  ASSERT_EQ(reply.kind, fw::Reply::Kind::bytes) << reply.error;
  reply = call({{"x-orvo-url", kBase + "echo"}, {"x-orvo-method", "POST"}}, fw::Payload(nlohmann::json(nullptr)));
  ASSERT_EQ(reply.kind, fw::Reply::Kind::bytes) << reply.error;
  {
    std::lock_guard lock(seen_mu);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::string("\x00\xFF|1", 4));
    EXPECT_EQ(seen[1].substr(0, 1), "|");  // no body bytes
  }

  // The gzip body must come back decoded to the 5000 plain bytes.
  reply = call({{"x-orvo-url", kBase + "gz"}});
  ASSERT_EQ(reply.kind, fw::Reply::Kind::bytes) << reply.error;
  EXPECT_EQ(split(reply.bytes).body, plain);
}

// Each case is refused before anything is sent and before the journal's start, so no events appear
// even with logging on. A URL header with a UTF-8 byte is unusable and counts as no URL. Any
// mismatch between x-orvo-len and the payload is refused with the arrived count first, then the
// announced one.
TEST_F(NetFetchTest, RefusalsBeforeSending) {
  start_http();
  struct Case {
    fw::http::HeaderList headers;
    fw::Payload payload;
    std::string error;
  } cases[] = {
      {{}, fw::Payload(fw::Bytes{}), "url not allowed"},
      {{{"x-orvo-url", "http://localhost:5199"}}, fw::Payload(fw::Bytes{}), "url not allowed"},
      {{{"x-orvo-url", kBase + "\xC3\xA9"}}, fw::Payload(fw::Bytes{}), "url not allowed"},
      {{{"x-orvo-url", kBase}, {"x-orvo-method", ""}}, fw::Payload(fw::Bytes{}), "invalid HTTP method"},
      {{{"x-orvo-url", kBase}, {"x-orvo-method", "GE T"}}, fw::Payload(fw::Bytes{}), "invalid HTTP method"},
      {{{"x-orvo-url", kBase}}, fw::Payload(nlohmann::json::object()), "request body unreadable"},
      {{{"x-orvo-url", kBase}, {"x-orvo-len", "3"}},
       fw::Payload(bytes("12345")),
       "request body arrived short (5 of 3 bytes)"},
      {{{"x-orvo-url", kBase}, {"x-orvo-len", "9"}},
       fw::Payload(bytes("12345")),
       "request body arrived short (5 of 9 bytes)"},
  };
  setenv("ORVO_NET_LOG", "1", 1);
  for (auto& c : cases) {
    auto reply = call(c.headers, c.payload);
    ASSERT_EQ(reply.kind, fw::Reply::Kind::error);
    EXPECT_EQ(reply.error, c.error);
  }
  EXPECT_TRUE(events().empty());
}

// Only the exact value "1" turns the journal on; empty, "true", "01", "1 " and unset all leave it
// off. With it on, a call gives net_start with fn, then net_end with exactly bytes, fn, status and
// ms. Here fn is "list?x=1" and bytes is the 5-byte body.
TEST_F(NetFetchTest, JournalEventsOnlyWithNetLogExactlyOne) {
  http_.Get("/a/list", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("12345", "application/octet-stream");
  });
  start_http();
  // The explicit initializer_list type is needed because string literals mixed with nullptr cannot
  // be deduced.
  for (const char* value : std::initializer_list<const char*>{"", "true", "01", "1 ", nullptr}) {
    if (value)
      setenv("ORVO_NET_LOG", value, 1);
    else
      unsetenv("ORVO_NET_LOG");
    auto reply = call({{"x-orvo-url", kBase + "a/list?x=1"}});
    ASSERT_EQ(reply.kind, fw::Reply::Kind::bytes) << reply.error;
  }
  EXPECT_TRUE(events().empty());

  setenv("ORVO_NET_LOG", "1", 1);
  auto reply = call({{"x-orvo-url", kBase + "a/list?x=1"}});
  ASSERT_EQ(reply.kind, fw::Reply::Kind::bytes) << reply.error;
  auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].ev, "net_start");
  EXPECT_EQ(ev[0].detail, (nlohmann::json{{"fn", "list?x=1"}}));
  EXPECT_EQ(ev[1].ev, "net_end");
  EXPECT_EQ(ev[1].detail["bytes"], 5);
  EXPECT_EQ(ev[1].detail["fn"], "list?x=1");
  EXPECT_EQ(ev[1].detail["status"], 200);
  EXPECT_TRUE(ev[1].detail["ms"].is_number_unsigned());
  EXPECT_EQ(ev[1].detail.size(), 4u);
}

// Without a server, the error text starts with "error sending request for url (URL): ". The
// journal then holds net_start and a net_error with only error, fn and ms.
TEST_F(NetFetchTest, ConnectionFailureRepliesTheClientTextAndJournalsIt) {
  // Nothing listens on the port.
  setenv("ORVO_NET_LOG", "1", 1);
  auto reply = call({{"x-orvo-url", kBase + "down"}});
  ASSERT_EQ(reply.kind, fw::Reply::Kind::error);
  EXPECT_EQ(reply.error.rfind("error sending request for url (" + kBase + "down): ", 0), 0u) << reply.error;
  auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].ev, "net_start");
  EXPECT_EQ(ev[1].ev, "net_error");
  EXPECT_EQ(ev[1].detail["error"], reply.error);
  EXPECT_EQ(ev[1].detail["fn"], "down");
  EXPECT_TRUE(ev[1].detail["ms"].is_number_unsigned());
  EXPECT_EQ(ev[1].detail.size(), 3u);
}

// The server announces 10 bytes, sends 3 and closes. The body error is returned, and the journal
// keeps only net_start: no net_end or net_error follows.
TEST_F(NetFetchTest, BodyFailureJournalsOnlyTheStart) {
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nabc");
  setenv("ORVO_NET_LOG", "1", 1);
  auto reply = call({{"x-orvo-url", kBase + "cut"}});
  ASSERT_EQ(reply.kind, fw::Reply::Kind::error);
  EXPECT_EQ(reply.error.rfind("request or response body error for url (" + kBase + "cut): ", 0), 0u) << reply.error;
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].ev, "net_start");
}

TEST_F(NetFetchTest, MalformedExtraHeadersSendWithoutThem) {
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  // A malformed list parses to no headers, so the request still goes out, without the header.
  auto reply = call({{"x-orvo-url", kBase + "h"}, {"x-orvo-headers", R"([["X-Only-One"]])"}});
  ASSERT_EQ(reply.kind, fw::Reply::Kind::bytes) << reply.error;
  EXPECT_EQ(server.request().find("X-Only-One"), std::string::npos);
}

TEST_F(NetFetchTest, RefusedExtraHeaderFailsWhenSent) {
  setenv("ORVO_NET_LOG", "1", 1);
  // A JSON escape puts CR LF into the value.
  auto reply = call({{"x-orvo-url", kBase + "h"}, {"x-orvo-headers", R"([["X-A","1\r\nX-Injected: 1"]])"}});
  ASSERT_EQ(reply.kind, fw::Reply::Kind::error);
  // The refusal happens after the journal's start, so net_error follows net_start.
  EXPECT_EQ(reply.error.rfind("builder error for url (" + kBase + "h)", 0), 0u) << reply.error;
  auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].ev, "net_error");
}

// Every redirect hop must begin with an allowed prefix too; a hop that does not ends the
// call before anything reaches its host. Hops inside the prefix are followed.
TEST_F(NetFetchTest, RedirectsStayInsideTheAllowedPrefixes) {
  // A server on another loopback port, counting what reaches it.
  struct Foreign {
    std::atomic<int> hits{0};
    httplib::Server server;
    int port = 0;
    std::thread thread;
    Foreign() {
      server.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content("foreign", "text/plain");
      });
      port = server.bind_to_any_port("127.0.0.1");
      thread = std::thread([this] { server.listen_after_bind(); });
    }
    ~Foreign() {
      server.stop();
      thread.join();
    }
  } other;
  const std::string port = std::to_string(other.port);
  // The targets cover another host spelling on the foreign port, localhost on the foreign port,
  // and that port's root.
  const std::string targets[] = {
      "http://127.0.0.1:" + port + "/steal",
      "http://localhost:" + port + "/steal",
      "http://localhost:" + port + "/",
  };
  for (std::size_t i = 0; i < std::size(targets); ++i) {
    http_.Get("/out" + std::to_string(i),
              [target = targets[i]](const httplib::Request&, httplib::Response& res) { res.set_redirect(target); });
  }
  // A relative redirect stays under the allowed prefix and must be followed.
  http_.Get("/in", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/inside"); });
  http_.Get("/inside",
            [](const httplib::Request&, httplib::Response& res) { res.set_content("inside", "text/plain"); });
  start_http();
  setenv("ORVO_NET_LOG", "1", 1);

  for (std::size_t i = 0; i < std::size(targets); ++i) {
    const std::string url = kBase + "out" + std::to_string(i);
    auto reply = call({{"x-orvo-url", url}});
    ASSERT_EQ(reply.kind, fw::Reply::Kind::error) << targets[i];
    EXPECT_EQ(reply.error,
              "error following redirect for url (" + url + "): the redirect to " + targets[i] + " is not allowed");
  }
  // Zero hits shows each refused hop was stopped before connecting.
  EXPECT_EQ(other.hits.load(), 0);
  auto ev = events();
  // Each refused call journals a start and an error: two events per target.
  ASSERT_EQ(ev.size(), 2 * std::size(targets));
  EXPECT_EQ(ev.back().ev, "net_error");

  auto inside = call({{"x-orvo-url", kBase + "in"}});
  ASSERT_EQ(inside.kind, fw::Reply::Kind::bytes) << inside.error;
  EXPECT_EQ(split(inside.bytes).body, "inside");
}

// A Host header of the page may only name the URL's own host: another name would reach
// another site behind the same address (and its cookies). Refused before anything is sent.
TEST_F(NetFetchTest, AHostHeaderNamingAnotherHostIsRefused) {
  std::mutex mu;
  std::vector<std::string> hosts;
  http_.Get("/h", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    hosts.push_back(req.get_header_value("Host"));
    res.set_content("ok", "text/plain");
  });
  start_http();
  struct Case {
    std::string host;
    bool sent;
  } cases[] = {
      {"evil.test", false},        {"localhost.evil.test", false},
      {"127.0.0.1:5199", false},   {"localhost:5198", false},
      {"localhost:5199x", false},  {"user@localhost:5199", false},
      {"localhost:5199/x", false}, {"", false},
      {"localhost:5199", true},    {"LocalHost:5199", true},
      {"localhost", true},
  };
  for (const auto& c : cases) {
    // Builds [["Host", host]] with nlohmann so any host text is quoted correctly; plain JSON needs
    // no percent-encoding.
    const std::string list = nlohmann::json::array({nlohmann::json::array({"Host", c.host})}).dump();
    std::size_t before;
    {
      std::lock_guard lock(mu);
      // The count is read under the lock because the server's thread appends to hosts.
      before = hosts.size();
    }
    auto reply = call({{"x-orvo-url", kBase + "h"}, {"x-orvo-headers", list}});
    std::lock_guard lock(mu);
    if (c.sent) {
      ASSERT_EQ(reply.kind, fw::Reply::Kind::bytes) << c.host << ": " << reply.error;
      ASSERT_EQ(hosts.size(), before + 1) << c.host;
      EXPECT_EQ(hosts.back(), c.host);
    } else {
      ASSERT_EQ(reply.kind, fw::Reply::Kind::error) << c.host;
      EXPECT_EQ(reply.error, "builder error for url (" + kBase + "h): the Host header names " +
                                 nlohmann::json(c.host).dump() + ", not the URL's host localhost:5199")
          << c.host;
      EXPECT_EQ(hosts.size(), before) << c.host;
    }
  }
}

// HEAD gets no body, whatever the server announces; also when the page gave the request a
// body, which a HEAD does not carry. The server keeps its connection open, so waiting for a
// body would wait until the time limit.
TEST_F(NetFetchTest, AHeadRequestTakesNoBody) {
  // Runs once with no body and once with a 3-byte body, which a HEAD request must not send.
  for (fw::Bytes body : {fw::Bytes{}, fw::Bytes{'a', 'b', 'c'}}) {
    // The held connection and the 100 announced bytes would make a client that waits for a body
    // hit the time limit.
    RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Type: text/plain\r\n\r\n", /*hold=*/true);
    auto reply = call({{"x-orvo-url", kBase + "head"}, {"x-orvo-method", "HEAD"}}, fw::Payload(body));
    // Releasing after the reply ends the held connection, so request() can join.
    server.release();
    ASSERT_EQ(reply.kind, fw::Reply::Kind::bytes) << body.size() << ": " << reply.error;
    auto frame = split(reply.bytes);
    EXPECT_EQ(frame.meta, R"({"headers":[["content-length","100"],["content-type","text/plain"]],"status":200})");
    EXPECT_EQ(frame.body, "");
    // HEAD goes without a body (its content has no meaning).
    const std::string req = server.request();
    EXPECT_EQ(req.rfind("HEAD /head HTTP/1.1\r\n", 0), 0u) << req;
    EXPECT_EQ(req.find("Content-Length"), std::string::npos) << req;
    // The request ends right after the blank line of its head: no Content-Length and no body, even
    // when the page gave one.
    EXPECT_EQ(req.substr(req.size() - 4), "\r\n\r\n") << req;
  }
}

// The reply is one buffer of exactly 4 + N + body bytes, whether the body's length was
// announced, or not (chunked), or is known only once it is decoded (gzip).
TEST_F(NetFetchTest, TheReplyIsOneBufferOfItsExactSize) {
  // 3 << 20 is 3,145,728 bytes.
  const std::string plain(std::size_t{3} << 20, 'p');
  http_.Get("/length", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(plain, "application/octet-stream");
  });
  http_.Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    // Each call writes at most 70000 bytes from offset, so the body goes out in many chunks
    // without an announced length.
    res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      if (offset >= plain.size()) {
        sink.done();
        return true;
      }
      return sink.write(plain.data() + offset, std::min<std::size_t>(70000, plain.size() - offset));
    });
  });
  http_.Get("/gzip", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gzip(plain), "application/octet-stream");
  });
  start_http();
  for (const char* path : {"length", "chunked", "gzip"}) {
    auto reply = call({{"x-orvo-url", kBase + path}});
    ASSERT_EQ(reply.kind, fw::Reply::Kind::bytes) << path << ": " << reply.error;
    auto frame = split(reply.bytes);
    EXPECT_EQ(frame.body.size(), plain.size()) << path;
    EXPECT_EQ(reply.bytes.size(), 4 + frame.meta.size() + plain.size()) << path;
    // capacity equal to size shows the reply buffer was allocated at its final size, with no spare
    // room.
    EXPECT_EQ(reply.bytes.capacity(), reply.bytes.size()) << path;
  }
}

// Without a descriptor left for a connection, the failure says so.
TEST_F(NetFetchTest, NoDescriptorLeftIsSaidAsSuch) {
  {
    // The scope closes the first server so the next one can bind the same port.
    RawServer warm("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(call({{"x-orvo-url", kBase + "warm"}}).kind, fw::Reply::Kind::bytes);  // the client is built
  }
  RawServer server("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // No new descriptor below the lowest free one: every open fails with EMFILE.
  const int lowest = ::dup(0);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto reply = call({{"x-orvo-url", kBase + "nofd"}});
  // The limit is restored before any assertion, so a failing assertion cannot leave the process
  // short of descriptors.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_EQ(reply.kind, fw::Reply::Kind::error);
  EXPECT_EQ(reply.error.rfind("error sending request for url (" + kBase + "nofd): ", 0), 0u) << reply.error;
  // The failed call never connected, so server's single accepted connection is left for the next
  // call.
  EXPECT_NE(reply.error.find("too many open files"), std::string::npos) << reply.error;
  // With descriptors again, the same client connects.
  ASSERT_EQ(call({{"x-orvo-url", kBase + "again"}}).kind, fw::Reply::Kind::bytes);
}

}  // namespace
