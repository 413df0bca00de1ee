/*
 * Runs Google's desktop sign-in with PKCE and returns the ID token. google_desktop_sign_in makes a
 * random verifier and state, then opens a loopback listener. It sends the browser to the
 * authorization address and waits for the redirect on the blocking pool. It then exchanges the
 * code at the token endpoint. A failing step ends the sign-in with an error text, and
 * google_desktop_sign_in_body turns the outcome into a Reply.
 */
#include "native/google_sign_in.h"

#include <openssl/rand.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/crypto.h"
#include "base/strict_json.h"
#include "framework/runtime.h"
#include "native/body_text.h"
#include "net/http_client.h"
#include "platform/opener.h"

namespace orvo {

namespace {

using Outcome = tl::expected<std::string, std::string>;

// The token request is bounded so that a silent endpoint cannot hold the call for ever.
constexpr std::chrono::seconds kTokenRequestLimit{60};

std::string replace_all(std::string text, char from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == from)
      out += to;
    else
      out += c;
  }
  return out;
}

// Names are compared case-sensitively and the first match wins; with no match body_text falls back
// to UTF-8.
std::optional<std::string_view> header(const fw::http::Response& response, std::string_view name) {
  for (const auto& [key, value] : response.headers)
    if (key == name) return std::string_view(value);
  return std::nullopt;
}

// The ID token of a token response's body text.
// The endpoint's JSON may start with a byte-order mark; it is read like every outside JSON,
// nested at most fw::kMaxJsonDepth levels (Google's answer is one flat object).
Outcome id_token_of(const std::string& text) {
  // A parse failure's text is the result; a body that parses but has no string "id_token" gives
  // "no_id_token".
  auto parsed = fw::read_json(text, {.byte_order_mark = true});
  if (!parsed) return tl::unexpected(std::move(parsed.error().text));
  if (const auto& value = *parsed; value.is_object()) {
    auto it = value.find("id_token");
    if (it != value.end() && it->is_string()) return it->get<std::string>();
  }
  return tl::unexpected(std::string("no_id_token"));
}

asio::awaitable<Outcome> exchange_code(const GoogleClient& client, const std::string& code, const std::string& verifier,
                                       const std::string& redirect) {
  fw::http::ClientSettings settings;
  settings.timeout = kTokenRequestLimit;
  auto http = fw::http::Client::create(settings);
  if (!http) co_return tl::unexpected(http.error());

  // redirect_uri repeats the exact text sent in the authorization address, and code_verifier is
  // the text whose challenge was sent there.
  const std::string form = form_urlencode({{"client_id", client.client_id},
                                           {"client_secret", client.client_secret},
                                           {"code", code},
                                           {"code_verifier", verifier},
                                           {"redirect_uri", redirect},
                                           {"grant_type", "authorization_code"}});
  fw::http::Request request;
  request.method = "POST";
  request.url = client.token_endpoint;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body.assign(form.begin(), form.end());

  auto response = co_await (*http)->fetch(std::move(request));
  if (!response) co_return tl::unexpected(std::move(response.error().text));

  // The body is decoded before the status check so that a failure carries the endpoint's text,
  // e.g. "token_exchange_failed: " followed by a 400's body.
  const std::string text = body_text(fw::text_view(response->body), header(*response, "content-type"));
  if (response->status < 200 || response->status > 299) co_return tl::unexpected("token_exchange_failed: " + text);
  co_return id_token_of(text);
}

// The wait as the blocking pool runs it; an abnormal end of it becomes an error text.
tl::expected<GoogleCallback, std::string> wait_for_browser(LoopbackListener& listener, const std::string& state,
                                                           CallbackWaits waits) {
  // Kept as the text for an exception that is not a std::exception.
  std::string failure = "unknown error";
  try {
    // Moves the listener out of the shared object, which the lambda's copy of the pointer keeps
    // alive meanwhile.
    return await_google_callback(std::move(listener), state, waits);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
  }
  return tl::unexpected("the wait for the browser's sign-in ended abnormally: " + failure);
}

}  // namespace

tl::expected<std::string, std::string> random_b64url(std::size_t n) {
  std::string bytes(n, '\0');
  // RAND_bytes returns 1 on success; any other value becomes "rng failed".
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1)
    return tl::unexpected(std::string("rng failed"));
  return fw::base64url_encode(bytes);
}

// The S256 challenge: the base64url of the verifier text's SHA-256, matching code_challenge_method
// in the authorization address.
std::string pkce_challenge(std::string_view verifier) { return fw::base64url_encode(fw::sha256(verifier)); }

std::string redirect_address(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

std::string authorization_address(const GoogleClient& client, std::string_view redirect, std::string_view challenge,
                                  std::string_view state) {
  const std::string encoded_redirect = replace_all(replace_all(std::string(redirect), ':', "%3A"), '/', "%2F");
  std::string out = client.auth_endpoint;
  out += "?client_id=" + client.client_id;
  out += "&redirect_uri=" + encoded_redirect;
  out += "&response_type=code";
  out += "&scope=openid%20email%20profile";
  out += "&code_challenge=";
  out += challenge;
  out += "&code_challenge_method=S256";
  out += "&state=";
  out += state;
  out += "&prompt=select_account";
  return out;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields) {
  // Letters, digits and "*-._" stay, a space becomes "+", and every other byte becomes "%" with
  // two upper-case hex digits. Example: "a b/c" gives "a+b%2Fc".
  auto append = [](std::string& out, std::string_view text) {
    for (unsigned char c : text) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
          c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += fw::hex_digit(c >> 4, fw::HexCase::upper);
        out += fw::hex_digit(c, fw::HexCase::upper);
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    append(out, name);
    out += '=';
    append(out, value);
  }
  return out;
}

asio::awaitable<tl::expected<std::string, std::string>> google_desktop_sign_in(GoogleClient client) {
  // 32 random bytes make the PKCE verifier and 16 make the state, which the callback must echo.
  auto verifier = random_b64url(32);
  if (!verifier) co_return tl::unexpected(verifier.error());
  const std::string challenge = pkce_challenge(*verifier);
  auto state = random_b64url(16);
  if (!state) co_return tl::unexpected(state.error());

  // The listener opens before the browser does, so its port is known for the redirect address.
  auto listener = open_loopback_listener();
  if (!listener) co_return tl::unexpected(listener.error());
  const std::string redirect = redirect_address(listener->port);

  // The listener already listens: a redirect that comes before the wait starts is queued.
  if (auto opened = platform::open_url(authorization_address(client, redirect, challenge, *state)); !opened)
    co_return tl::unexpected(opened.error());  // the listener closes with this frame

  // From here on the wait owns the listener. Shared so that the task stays copyable.
  auto owned = std::make_shared<LoopbackListener>(std::move(*listener));
  // The lambda holds a copy of the shared pointer, the state text and the waits, so nothing refers
  // to this frame while the blocking pool runs it.
  auto wait = [owned, state = *state, waits = client.waits] { return wait_for_browser(*owned, state, waits); };
  auto callback = co_await fw::spawn_blocking(std::move(wait));
  if (!callback) co_return tl::unexpected(callback.error());
  // An "error" parameter wins over any code the query also carried.
  if (callback->error) co_return tl::unexpected("google_sign_in_cancelled: " + *callback->error);
  if (!callback->code) co_return tl::unexpected(std::string("no_code_received"));

  // The verifier and the redirect text go to the token request unchanged.
  co_return co_await exchange_code(client, *callback->code, *verifier, redirect);
}

fw::Reply google_desktop_ready_body() { return fw::Reply::ok(true); }

asio::awaitable<fw::Reply> google_desktop_sign_in_body() {
  GoogleClient client;  // the build's own settings
  auto outcome = co_await google_desktop_sign_in(client);
  co_return outcome ? fw::Reply::ok(std::move(*outcome)) : fw::Reply::fail(std::move(outcome.error()));
}

}  // namespace orvo
