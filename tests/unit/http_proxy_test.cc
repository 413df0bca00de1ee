// Requests through an HTTP proxy (a CONNECT proxy on 127.0.0.1) to an HTTPS server whose
// certificate the system does not trust: the failure is the TLS handshake's, reported as a
// sending failure, and the network bridge journals it.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <cstdlib>
#include <future>
#include <mutex>

#include "build_settings.h"
#include "commands/dispatcher.h"
#include "loopback_tls.h"
#include "native/net_fetch.h"
#include "net/http_client.h"

namespace {

using orvo::test_support::ConnectProxy;
using orvo::test_support::SelfSignedServer;
using namespace std::chrono_literals;

// Makes a new client with a 20 s timeout for each call and runs its fetch coroutine on a
// one-thread pool. It then blocks on the future until the coroutine finishes.
fw::http::Result fetch(fw::http::Request request) {
  fw::http::ClientSettings settings;
  settings.timeout = std::chrono::seconds(20);
  auto client = fw::http::Client::create(settings);
  EXPECT_TRUE(client);
  asio::thread_pool pool(1);
  return asio::co_spawn(pool, (*client)->fetch(std::move(request)), asio::use_future).get();
}

// rfind starting at position 0 can only match at index 0, so this is a prefix test.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

class HttpProxyTest : public ::testing::Test {
 protected:
  // Every test here needs the self-signed server, so when openssl fails the test is skipped, not
  // failed.
  void SetUp() override {
    if (!tls_.ready()) GTEST_SKIP() << "openssl could not make a certificate";
  }
  SelfSignedServer tls_;
};

// Two paths must give the same sending-stage error and not a body failure: a tunnel that meets an
// untrusted certificate, and a CONNECT the proxy refuses with 403. In both, the proxy sees a
// CONNECT for the URL's host with the default port 443, even though it tunnels to the local
// server.
TEST_F(HttpProxyTest, ATlsFailureBehindTheProxyIsASendingFailure) {
  struct Case {
    const char* what;
    int refuse;  // the proxy's refusal status, 0 = tunnel
  } cases[] = {{"tunnel, then an untrusted certificate", 0}, {"proxy refuses the tunnel", 403}};
  for (const auto& c : cases) {
    // A new proxy for each case, so requests()[0] is that case's own first request line.
    ConnectProxy proxy(tls_.port(), c.refuse);
    fw::http::Request r;
    r.url = "https://orvo.test/data";
    r.proxy = proxy.url();
    auto result = fetch(r);
    ASSERT_FALSE(result) << c.what;
    EXPECT_TRUE(starts_with(result.error().text, "error sending request for url (https://orvo.test/data): "))
        << result.error().text;
    EXPECT_FALSE(fw::http::is_body_failure(result.error())) << c.what;
    ASSERT_FALSE(proxy.requests().empty());
    EXPECT_EQ(proxy.requests()[0], "CONNECT orvo.test:443 HTTP/1.1") << c.what;
  }
  // The handler never ran: the handshake failed before any GET, and the refused case never reached
  // the server.
  EXPECT_EQ(tls_.hits(), 0);
}

// A direct connection to the same server gives the same error prefix and mentions the certificate.
// Adding the proxy therefore does not change the stage that reports the failure.
TEST_F(HttpProxyTest, WithoutAProxyTheSameFailureHasTheSameStage) {
  fw::http::Request r;
  r.url = "https://127.0.0.1:" + std::to_string(tls_.port()) + "/data";
  r.proxy = "";
  auto result = fetch(r);
  ASSERT_FALSE(result);
  EXPECT_TRUE(starts_with(result.error().text, "error sending request for url (" + r.url + "): "))
      << result.error().text;
  EXPECT_NE(result.error().text.find("certificate"), std::string::npos) << result.error().text;
}

// The bridge takes its proxy from the environment, as it does on a user's machine.
TEST_F(HttpProxyTest, TheBridgeJournalsATlsFailureBehindTheProxy) {
  ConnectProxy proxy(tls_.port());
  // Overwrites any existing value in this process's environment; both variables are unset once the
  // reply has arrived.
  setenv("https_proxy", proxy.url().c_str(), 1);
  setenv("ORVO_NET_LOG", "1", 1);
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  // The callback may run on another thread, so events is guarded by mu. It is cleared before the
  // assertions, so no later event writes into these locals.
  orvo::set_net_journal([&](std::string_view ev, nlohmann::json detail) {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(ev), std::move(detail));
  });

  const std::string url = std::string(orvo::build::kWebOrigin) + "/api/ping";
  // Held by shared_ptr, so the resolver's copy keeps the promise alive on its own.
  auto promise = std::make_shared<std::promise<fw::Reply>>();
  fw::Invoke call;
  call.command = "net_fetch";
  call.payload = fw::Bytes{};
  call.headers.items = {{"x-orvo-url", url}};
  call.resolver = fw::Resolver([promise](fw::Reply r) { promise->set_value(std::move(r)); });
  EXPECT_TRUE(orvo::dispatch_command(std::move(call)));
  auto future = promise->get_future();
  // Fails after 30 s instead of hanging if the resolver is never called.
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  fw::Reply reply = future.get();
  orvo::set_net_journal(nullptr);
  unsetenv("https_proxy");
  unsetenv("ORVO_NET_LOG");

  ASSERT_EQ(reply.kind, fw::Reply::Kind::error);
  EXPECT_TRUE(starts_with(reply.error, "error sending request for url (" + url + "): ")) << reply.error;
  std::lock_guard lock(mu);
  // Exactly two events are expected: net_start, then net_error, which carries the reply's error
  // text and "ping" as fn for the /api/ping path.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "net_start");
  EXPECT_EQ(events[1].first, "net_error");
  EXPECT_EQ(events[1].second["error"], reply.error);
  EXPECT_EQ(events[1].second["fn"], "ping");
  ASSERT_FALSE(proxy.requests().empty());
  EXPECT_TRUE(starts_with(proxy.requests()[0], "CONNECT ")) << proxy.requests()[0];
}

}  // namespace
