// Google desktop sign-in: the OAuth 2.0 authorisation-code flow for installed applications
// with PKCE (S256) and a random state. One call: fresh verifier, challenge and state; a
// loopback listener on 127.0.0.1; the consent page opened in the default browser; one wait
// for the browser's redirect (await_google_callback, on the blocking pool); one token
// request; the answer's "id_token" text. Nothing is stored, logged or journalled; the
// client secret and the verifier leave the shell only in the token request.
//
// The command bodies are google_desktop_ready_body and google_desktop_sign_in_body; the
// steps are exposed for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "build_settings.h"
#include "framework/invoke.h"
#include "native/google_callback.h"

namespace orvo {

// Where the flow goes and as whom; the build settings by default.
struct GoogleClient {
  std::string client_id = build::kGoogleClientId;
  std::string client_secret = build::kGoogleClientSecret;
  std::string auth_endpoint = build::kGoogleAuthEndpoint;
  std::string token_endpoint = build::kGoogleTokenEndpoint;
  CallbackWaits waits{};
};

// `n` bytes from the system's cryptographic random source as base64url; "rng failed" when
// the source fails.
tl::expected<std::string, std::string> random_b64url(std::size_t n);

// The S256 code challenge of a verifier: base64url of the SHA-256 of its text.
std::string pkce_challenge(std::string_view verifier);

// "http://127.0.0.1:" and the port.
std::string redirect_address(std::uint16_t port);

// The consent page's address: the endpoint, "?", and client_id, redirect_uri (its ":" and
// "/" written as "%3A" and "%2F"), response_type, scope, code_challenge,
// code_challenge_method, state and prompt, in that order, values inserted as they are.
std::string authorization_address(const GoogleClient& client, std::string_view redirect, std::string_view challenge,
                                  std::string_view state);

// application/x-www-form-urlencoded as the WHATWG URL Standard serialises it.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields);

// The whole flow; the ID token text or the error text for the page. Pass a named
// GoogleClient: GCC 12 destroys temporaries inside a co_await expression twice.
asio::awaitable<tl::expected<std::string, std::string>> google_desktop_sign_in(GoogleClient client);

// "google_desktop_ready": always true.
fw::Reply google_desktop_ready_body();
// "google_desktop_sign_in": the whole flow with the build's settings.
asio::awaitable<fw::Reply> google_desktop_sign_in_body();

}  // namespace orvo
