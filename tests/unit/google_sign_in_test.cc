// Google desktop sign-in end to end: the opener seam plays the browser (it reads the consent
// address and requests the redirect address), a fake token endpoint runs on 127.0.0.1.
#include "native/google_sign_in.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "base/crypto.h"
#include "base/utf8.h"
#include "call_recorder.h"
#include "commands/dispatcher.h"
#include "framework/runtime.h"
#include "loopback_browser.h"
#include "platform/opener.h"

namespace {

// Installs `open_url` as the desktop's link opener, keeping its file actions; returns the
// opener that was installed before.
platform::Opener install_url_opener(std::function<tl::expected<void, std::string>(const std::string&)> open_url) {
  // Installing an empty opener hands back the current one. A copy of it, with only `open_url`
  // replaced, is then installed, so its file actions stay as they were.
  platform::Opener previous = platform::set_opener({});
  platform::Opener mine = previous;
  mine.open_url = std::move(open_url);
  platform::set_opener(mine);
  return previous;
}

using namespace std::chrono_literals;
using orvo::test_support::browser_get;
using orvo::test_support::browser_request;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// This id must reach both the consent address and the token form unchanged.
constexpr char kClientId[] = "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";
// This value must appear in the token form and never in any error text.
constexpr char kSecret[] = "GOCSPX-test-secret-of-the-fixture";

// "a=b&c=d" as pairs, in order, nothing decoded.
Pairs split_pairs(std::string_view text) {
  // Splits at every "&" and at the first "=" of each piece, without decoding anything, so a test
  // can check order and raw encoding. For example, "a=b&c" gives ("a","b"),("c",""). A trailing
  // "&" adds no pair.
  Pairs out;
  while (!text.empty()) {
    auto amp = text.find('&');
    auto piece = text.substr(0, amp);
    auto eq = piece.find('=');
    out.emplace_back(piece.substr(0, eq), eq == std::string_view::npos ? "" : piece.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

// By default the endpoint succeeds, and its id_token is the value sign_in must return.
struct TokenAnswer {
  int status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body = R"({"access_token":"at","id_token":"header.payload.signature","expires_in":3599})";
};

class GoogleSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each token request's body and content type are recorded under `mu_`. The reply is whatever
    // `answer_` holds at that moment, so a test can change it between sign-ins.
    server_.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      token_requests_.push_back(req.body);
      token_content_type_ = req.get_header_value("Content-Type");
      res.status = answer_.status;
      res.set_content(answer_.body, answer_.content_type);
    });
    // The server is bound first so that its port is known before `listen_after_bind` starts on its
    // own thread; the token endpoint address is built from that port.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    server_thread_ = std::thread([this] { server_.listen_after_bind(); });

    client_.client_id = kClientId;
    client_.client_secret = kSecret;
    // This endpoint is never contacted; the opener only reads the address built from it.
    client_.auth_endpoint = "https://accounts.example.test/o/oauth2/v2/auth";
    client_.token_endpoint = "http://127.0.0.1:" + std::to_string(port_) + "/token";

    previous_ = install_url_opener([this](const std::string& url) -> tl::expected<void, std::string> {
      std::lock_guard lock(mu_);
      consent_ = url;
      auto query = split_pairs(std::string_view(url).substr(url.find('?') + 1));
      for (const auto& [name, value] : query) consent_params_[name] = value;
      const std::string redirect = consent_params_["redirect_uri"];
      listener_port_ = static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind("%3A") + 3)));
      // The port is recorded before this point, so a failing launch can still be checked for
      // having freed it.
      if (launch_error_) return tl::unexpected(*launch_error_);
      if (!callback_query_) return {};  // the user never comes back
      // The browser follows Google's redirect on a thread of its own.
      browser_ = std::thread([this, port = listener_port_, target = "/?" + callback_query_(consent_params_["state"])] {
        std::string answer = browser_request(port, browser_get(target, port));
        std::lock_guard lock(mu_);
        browser_answer_ = std::move(answer);
      });
      return {};
    });
  }

  void TearDown() override {
    // The opener is restored first, then the browser thread is joined, and only then is the token
    // server stopped and its thread joined.
    platform::set_opener(previous_);
    if (browser_.joinable()) browser_.join();
    server_.stop();
    server_thread_.join();
  }

  tl::expected<std::string, std::string> sign_in() {
    // The sign-in runs on the runtime's workers. The 20 s bound makes a flow that never ends fail
    // the test instead of hanging it.
    auto done = asio::co_spawn(fw::runtime().workers(), orvo::google_desktop_sign_in(client_), asio::use_future);
    if (done.wait_for(20s) != std::future_status::ready) return tl::unexpected(std::string("test: no end in 20 s"));
    auto result = done.get();
    // Joining here makes `browser_answer_` safe to read and frees `browser_` for the next call.
    if (browser_.joinable()) browser_.join();
    return result;
  }

  httplib::Server server_;
  std::thread server_thread_;
  int port_ = 0;
  orvo::GoogleClient client_;
  platform::Opener previous_;

  std::mutex mu_;
  TokenAnswer answer_;
  std::optional<std::string> launch_error_;
  // By default the callback carries the right state, a percent-encoded code, and an extra
  // parameter that the sign-in ignores.
  std::function<std::string(const std::string& state)> callback_query_ = [](const std::string& state) {
    return "state=" + state + "&code=4%2F0AbCd-code&scope=email%20openid";
  };
  std::string consent_;
  std::map<std::string, std::string> consent_params_;
  std::uint16_t listener_port_ = 0;
  std::thread browser_;
  std::string browser_answer_;
  std::vector<std::string> token_requests_;
  std::string token_content_type_;
};

// Accepts only the base64url alphabet, so padding "=" or any percent-encoding fails the check.
bool url_safe(const std::string& text) {
  return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string::npos;
}

TEST_F(GoogleSignIn, FullFlowAnswersTheIdToken) {
  auto result = sign_in();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "header.payload.signature");
  EXPECT_NE(browser_answer_.find("You're signed in to ORVO"), std::string::npos);

  // The consent address: eight parameters in their order, values as written.
  const auto consent = split_pairs(std::string_view(consent_).substr(consent_.find('?') + 1));
  EXPECT_EQ(consent_.substr(0, consent_.find('?')), client_.auth_endpoint);
  ASSERT_EQ(consent.size(), 8u);
  const std::vector<std::string> names = {"client_id",      "redirect_uri",          "response_type", "scope",
                                          "code_challenge", "code_challenge_method", "state",         "prompt"};
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(consent[i].first, names[i]);
  EXPECT_EQ(consent[0].second, kClientId);
  EXPECT_EQ(consent[1].second, "http%3A%2F%2F127.0.0.1%3A" + std::to_string(listener_port_));
  EXPECT_EQ(consent[2].second, "code");
  EXPECT_EQ(consent[3].second, "openid%20email%20profile");
  // 43 characters is 32 bytes in unpadded base64url (32 × 4 / 3 rounded up), and the state's 22
  // characters are 16 bytes.
  EXPECT_EQ(consent[4].second.size(), 43u);
  EXPECT_TRUE(url_safe(consent[4].second));
  EXPECT_EQ(consent[5].second, "S256");
  EXPECT_EQ(consent[6].second.size(), 22u);
  EXPECT_TRUE(url_safe(consent[6].second));
  EXPECT_EQ(consent[7].second, "select_account");

  // One token request with the six fields in order; the verifier matches the challenge.
  ASSERT_EQ(token_requests_.size(), 1u);
  EXPECT_EQ(token_content_type_, "application/x-www-form-urlencoded");
  const auto form = split_pairs(token_requests_[0]);
  ASSERT_EQ(form.size(), 6u);
  EXPECT_EQ(form[0], (std::pair<std::string, std::string>{
                         "client_id", "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com"}));
  EXPECT_EQ(form[1], (std::pair<std::string, std::string>{"client_secret", kSecret}));
  // The callback's "4%2F0AbCd-code" was decoded to "4/0AbCd-code", and form encoding turned the
  // "/" back into "%2F".
  EXPECT_EQ(form[2], (std::pair<std::string, std::string>{"code", "4%2F0AbCd-code"}));
  EXPECT_EQ(form[3].first, "code_verifier");
  EXPECT_EQ(form[3].second.size(), 43u);
  EXPECT_TRUE(url_safe(form[3].second));
  // The verifier sent to the token endpoint must hash to the challenge sent earlier in the consent
  // address.
  EXPECT_EQ(orvo::pkce_challenge(form[3].second), consent[4].second);
  EXPECT_EQ(form[4], (std::pair<std::string, std::string>{
                         "redirect_uri", "http%3A%2F%2F127.0.0.1%3A" + std::to_string(listener_port_)}));
  EXPECT_EQ(form[5], (std::pair<std::string, std::string>{"grant_type", "authorization_code"}));
}

TEST_F(GoogleSignIn, EveryCallHasFreshValuesAndAPortOfItsOwn) {
  ASSERT_TRUE(sign_in());
  const auto first = consent_params_;
  const auto first_port = listener_port_;
  ASSERT_TRUE(sign_in());
  EXPECT_NE(consent_params_["state"], first.at("state"));
  EXPECT_NE(consent_params_["code_challenge"], first.at("code_challenge"));
  // The first sign-in's listener was closed when that sign-in ended.
  EXPECT_EQ(browser_request(first_port, "GET / HTTP/1.1\r\n\r\n"), "<refused>");
}

struct CallbackCase {
  const char* name;
  std::function<std::string(const std::string&)> query;
  std::string error;  // empty: the token request is made with `code`
  std::string code;
};

// The callback alone decides these cases. An error wins over a code and is decoded
// ("access%5Fdenied+now" gives "access_denied now"). A missing code or a wrong state fails as
// well. None of these sends a token request, while an empty code is still sent.
TEST_F(GoogleSignIn, CallbackDecidesBeforeAnyTokenRequest) {
  const CallbackCase cases[] = {
      {"error wins over a code",
       [](const std::string& s) { return "code=C&state=" + s + "&error=access%5Fdenied+now"; },
       "google_sign_in_cancelled: access_denied now", ""},
      {"no code", [](const std::string& s) { return "state=" + s; }, "no_code_received", ""},
      {"wrong state", [](const std::string&) { return "state=other&code=C"; }, "state_mismatch", ""},
      {"empty code is sent", [](const std::string& s) { return "code=&state=" + s; }, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives across all cases, so the previous case's requests are cleared first.
    token_requests_.clear();
    callback_query_ = c.query;
    auto result = sign_in();
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error();
      ASSERT_EQ(token_requests_.size(), 1u);
      EXPECT_EQ(split_pairs(token_requests_[0])[2], (std::pair<std::string, std::string>{"code", c.code}));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      EXPECT_TRUE(token_requests_.empty());
    }
  }
}

// The JSON reader's message for `text`, as valid UTF-8 (it quotes the bytes last read,
// which may end inside a character).
std::string json_reader_error(const std::string& text) {
  try {
    return nlohmann::json::parse(text).dump();
  } catch (const nlohmann::json::exception& e) {
    return fw::to_valid_utf8(e.what());
  }
}

// A non-2xx status fails with the body after "token_exchange_failed: ", converted using its
// charset: Latin-1 "caf\xE9" becomes "caf\xC3\xA9". A 201 status counts as success. 65 nested
// brackets go past the 64-level limit. The id_token must be a string in a top-level object.
TEST_F(GoogleSignIn, TokenEndpointAnswers) {
  const std::string error_body = R"({"error":"invalid_grant","error_description":"Bad Request"})";
  const std::string utf16_body("\xFF\xFE{\0\"\0i\0d\0_\0t\0o\0k\0e\0n\0\"\0:\0\"\0\xE9\0\"\0}\0", 34);
  const struct {
    TokenAnswer answer;
    tl::expected<std::string, std::string> result;
  } cases[] = {
      {{400, "application/json; charset=utf-8", error_body}, tl::unexpected("token_exchange_failed: " + error_body)},
      {{500, "text/plain; charset=ISO-8859-1", "caf\xE9"},
       tl::unexpected(std::string("token_exchange_failed: caf\xC3\xA9"))},
      {{200, "text/html", "<html>not json</html>"}, tl::unexpected(json_reader_error("<html>not json</html>"))},
      {{200, "application/json", ""}, tl::unexpected(json_reader_error(""))},
      // The reader stops at the first byte of "é": its message must not end inside it.
      {{200, "text/plain; charset=utf-8", "\xC3\xA9t\xC3\xA9"}, tl::unexpected(json_reader_error("\xC3\xA9t\xC3\xA9"))},
      {{200, "application/json", std::string(65, '[') + std::string(65, ']')},
       tl::unexpected(std::string("nested deeper than 64 levels"))},
      {{200, "application/json", R"({"access_token":"x"})"}, tl::unexpected(std::string("no_id_token"))},
      {{200, "application/json", R"({"id_token":null})"}, tl::unexpected(std::string("no_id_token"))},
      {{200, "application/json", R"({"id_token":5})"}, tl::unexpected(std::string("no_id_token"))},
      {{200, "application/json", R"([{"id_token":"t"}])"}, tl::unexpected(std::string("no_id_token"))},
      {{201, "application/json", R"({"id_token":"t\u00e9"})"}, std::string("t\xC3\xA9")},
      {{200, "application/json; charset=utf-8", utf16_body}, std::string("\xC3\xA9")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.body);
    answer_ = c.answer;
    const auto result = sign_in();
    EXPECT_EQ(result, c.result);
    if (!result) {
      // Every error text, whatever bytes the endpoint sent, must be valid UTF-8.
      EXPECT_TRUE(fw::utf8_valid(result.error())) << result.error();
    }
  }
}

TEST_F(GoogleSignIn, UnreachableTokenEndpointGivesTheClientsError) {
  // Closing the acceptor before use leaves a port that refuses connections, so the token request
  // cannot be sent.
  auto closed = orvo::open_loopback_listener();  // a port that is bound but never accepts
  ASSERT_TRUE(closed);
  const std::string url = "http://127.0.0.1:" + std::to_string(closed->port) + "/token";
  closed->acceptor->close();
  client_.token_endpoint = url;
  auto result = sign_in();
  ASSERT_FALSE(result);
  // The error is the HTTP client's sending error for the endpoint address.
  EXPECT_EQ(result.error().rfind("error sending request for url (" + url + ")", 0), 0u) << result.error();
  EXPECT_EQ(result.error().find(kSecret), std::string::npos);
}

// A failed launch ends the sign-in at once with the opener's text. The listener it opened is
// closed, and no token request is made.
TEST_F(GoogleSignIn, BrowserThatCannotBeLaunchedFailsAtOnceAndFreesThePort) {
  launch_error_ = "Operation not supported";
  auto result = sign_in();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Operation not supported");
  EXPECT_EQ(browser_request(listener_port_, "GET / HTTP/1.1\r\n\r\n"), "<refused>");
  EXPECT_TRUE(token_requests_.empty());
}

TEST_F(GoogleSignIn, NoCallbackBeforeTheDeadlineTimesOut) {
  // With no query, the opener returns success but no browser ever calls back.
  callback_query_ = nullptr;
  client_.waits.deadline = 200ms;
  client_.waits.pause = 20ms;
  auto result = sign_in();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "timed_out_waiting_for_browser");
  EXPECT_TRUE(token_requests_.empty());
}

TEST(GoogleDesktopReady, AnswersTrue) {
  auto reply = orvo::google_desktop_ready_body();
  EXPECT_EQ(reply.kind, fw::Reply::Kind::json);
  EXPECT_EQ(reply.value, true);
}

// A verifier encoded from these fixed bytes must give exactly this text, and its challenge must
// match the expected value.
TEST(GooglePkce, Rfc7636AppendixB) {
  const unsigned char octets[] = {116, 24,  223, 180, 151, 153, 224, 37,  79, 250, 96, 125, 216, 173, 187, 186,
                                  22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,  88,  83,  132, 141, 121};
  const std::string verifier =
      fw::base64url_encode(std::string_view(reinterpret_cast<const char*>(octets), sizeof octets));
  EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(orvo::pkce_challenge(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Encoding uses "-" and "_" in place of "+" and "/" and has no padding, so "f" gives "Zg" and FB
// FF gives "-_8". The random values keep the lengths 43 and 22 checked in the consent address.
TEST(GooglePkce, Base64UrlWithoutPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"f", "Zg"},         {"fo", "Zm8"},           {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"\xFB\xFF", "-_8"}, {"\xFF\xFE\xFD", "__79"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(fw::base64url_encode(bytes), text);
  for (auto [n, length] : {std::pair{32u, 43u}, std::pair{16u, 22u}}) {
    auto value = orvo::random_b64url(n);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->size(), length);
    EXPECT_TRUE(url_safe(*value));
  }
}

// A space becomes "+". Only "*-._", letters and digits stay as they are, so "~", ":", "/" and "+"
// are escaped. UTF-8 bytes are escaped one by one, and an empty pair still writes "=".
TEST(GoogleForm, SerialisedAsTheUrlStandardDoes) {
  EXPECT_EQ(orvo::form_urlencode({{"a b", "x*-._~:/+"}, {"k", "\xC3\xA9"}, {"", ""}}),
            "a+b=x*-._%7E%3A%2F%2B&k=%C3%A9&=");
  EXPECT_EQ(orvo::form_urlencode({{"redirect_uri", "http://127.0.0.1:50123"}}),
            "redirect_uri=http%3A%2F%2F127.0.0.1%3A50123");
}

}  // namespace

namespace {

// The command body with the build's own client: no browser can be launched here.
TEST(GoogleDesktopSignInBody, RepliesOnceWithTheLaunchError) {
  auto previous = install_url_opener([](const std::string& url) -> tl::expected<void, std::string> {
    // Any other address gets a different text, so the expected reply also proves that the build's
    // own auth endpoint was used.
    if (url.rfind(orvo::build::kGoogleAuthEndpoint, 0) != 0) return tl::unexpected(std::string("unexpected address"));
    return tl::unexpected(std::string("no browser on this desktop"));
  });
  auto replies = std::make_shared<orvo::test_support::Replies>();
  EXPECT_TRUE(orvo::dispatch_command(
      orvo::test_support::make_call("google_desktop_sign_in", nlohmann::json::object(), replies)));
  auto reply = replies->wait();
  // The opener is restored only after the single reply has arrived, so the command could not reach
  // the real opener.
  platform::set_opener(previous);
  EXPECT_EQ(reply.kind, fw::Reply::Kind::error);
  EXPECT_EQ(reply.error, "no browser on this desktop");
}

}  // namespace
