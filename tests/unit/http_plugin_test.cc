#include <httplib.h>

#include <gtest/gtest.h>

#include <thread>

#include "call_recorder.h"
#include "framework/plugins/http.h"
#include "framework/plugins/plugins.h"
#include "framework/runtime.h"

namespace fw::plugins {
namespace {

using nlohmann::json;
using orvo::testing::make_call;
using orvo::testing::Replies;

// A server on 127.0.0.1 that echoes what it got: method, one header and the body.
class HttpPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_header("X-Seen", req.get_header_value("x-probe"));
      res.set_content(req.method + ":" + req.body, "text/plain");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Runs "fetch" with the scope that allows this server and returns its one reply.
  Reply fetch(json args, bool in_scope = true) {
    auto replies = std::make_shared<Replies>();
    Invoke call = make_call("plugin:http|fetch", std::move(args), replies);
    UrlScope scope;
    scope.allow.push_back({{"url", in_scope ? url("/*") : std::string("https://elsewhere.test/*")}});
    call.scopes.command = scope;
    runtime().spawn(http_fetch(std::move(call)));
    return replies->wait();
  }

  // Splits a reply frame into its META object and body text.
  static std::pair<json, std::string> unframe(const Bytes& frame) {
    std::size_t n = (std::size_t{frame[0]} << 24) | (std::size_t{frame[1]} << 16) | (std::size_t{frame[2]} << 8) | frame[3];
    return {json::parse(frame.begin() + 4, frame.begin() + 4 + n), std::string(frame.begin() + 4 + n, frame.end())};
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(HttpPluginTest, AnswersTheResponseAsOneFrame) {
  Reply reply = fetch({{"url", url("/echo")}, {"method", "POST"}, {"headers", json::array({json::array({"x-probe", "yes"})})},
                       {"body", {104, 105}}});
  ASSERT_EQ(reply.kind, Reply::Kind::bytes) << reply.error;
  auto [meta, body] = unframe(reply.bytes);
  EXPECT_EQ(meta["status"], 201);
  EXPECT_EQ(body, "POST:hi");
  bool seen = false;
  for (const auto& h : meta["headers"]) seen = seen || (h[0] == "x-seen" && h[1] == "yes");
  EXPECT_TRUE(seen) << meta.dump();
}

TEST_F(HttpPluginTest, AnErrorStatusIsASuccess) {
  Reply reply = fetch({{"url", url("/missing")}});
  ASSERT_EQ(reply.kind, Reply::Kind::bytes) << reply.error;
  EXPECT_EQ(unframe(reply.bytes).first["status"], 404);
}

TEST_F(HttpPluginTest, RefusesWhatItCannotSendAndWhatIsOutsideItsScope) {
  struct Case {
    json args;
    bool in_scope;
    std::string error;
  } cases[] = {
      {{{"url", url("/echo")}}, false, "the HTTP plug-in may not reach " + url("/echo") + ": the address is outside its scope"},
      {json::object(), true, "fetch needs the argument url (text)"},
      {{{"url", url("/echo")}, {"method", "GE T"}}, true, "fetch's method must be an HTTP method name"},
      {{{"url", url("/echo")}, {"headers", json::array({json::array({"only-name"})})}}, true, "fetch's headers must be a list of [name, value] texts"},
      {{{"url", url("/echo")}, {"body", {1, 256}}}, true, "fetch's body must be null or a list of byte values 0-255"},
      {{{"url", url("/echo")}, {"body", "text"}}, true, "fetch's body must be null or a list of byte values 0-255"},
  };
  for (const auto& c : cases) {
    Reply reply = fetch(c.args, c.in_scope);
    EXPECT_EQ(reply.kind, Reply::Kind::error) << c.args.dump();
    EXPECT_EQ(reply.error, c.error) << c.args.dump();
  }
}

TEST(HttpPlugin, OtherCommandsSayWhatToUse) {
  auto replies = std::make_shared<Replies>();
  Plugin plugin = fw::plugins::http();
  ASSERT_TRUE(plugin.handle("fetch_send", make_call("plugin:http|fetch_send", json::object(), replies)));
  EXPECT_EQ(replies->wait().error, "plugin:http|fetch_send is not supported by this build: use fetch");
}

}  // namespace
}  // namespace fw::plugins
