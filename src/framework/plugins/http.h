// The HTTP plug-in: the page's HTTP client, one request at a time in steps, each request
// named by an id.
//
//   fetch {url, method?, headers?: [[name, value], …], body?: text | [bytes] | null,
//          connectTimeout?: ms, maxRedirections?: n, send?: bool}
//       → the request's id (a number). Nothing is sent yet. The body may also come as the
//       call's raw bytes, the other arguments then as percent-encoded JSON in the call's
//       request header HttpSettings::fetch_header. With send = true the request is sent at once and the
//       call answers as fetch_send does; a body announced up to 64 KiB then comes with the
//       head as raw bytes: N (4 bytes, big-endian), the head as N bytes of JSON, the whole
//       body (the id is then freed). A non-null `proxy` is refused: requests take the
//       system's proxy settings. A Host header must name the URL's own host.
//   fetch_send {rid} → {status, statusText, url, headers: [[name, value], …], rid}: sends
//       the request and answers once the final response head arrived; the answer's rid
//       names the response body (it is the request's own id).
//   fetch_read_body {rid} → raw bytes: the next piece of the body followed by one byte,
//       1 when the body is complete with this piece (the id is then freed), 0 when more
//       follows. A failure while reading rejects the call and frees the id.
//   fetch_cancel {rid}, fetch_cancel_body {rid} → null: stop the request at whatever stage
//       it is and free the id; a call waiting on it rejects with "… the request was
//       cancelled".
//
// Every URL the request reaches — the first and every redirect hop — must lie in the scope
// the command's grant names; a hop outside it ends the request before anything is sent
// there. The body is handed over as the page reads it: the plug-in keeps at most a few
// MiB of a body and pauses the transfer until the page has read on. Cookies that responses
// set are kept in the jar file (".cookies" in the application's local data folder) and
// sent with later requests of the plug-in.
//
// A window's requests end when it closes; a request left alone by the page is freed once
// it is done or if it was never sent (HttpSettings::idle_unread).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "framework/app.h"
#include "net/http_client.h"

namespace fw::plugins {

struct HttpSettings {
  // The cookie jar's file; none: ".cookies" in the local data folder of the application
  // (known at setup).
  std::optional<std::filesystem::path> cookie_jar;
  // A request the page has not named for this long is freed once it is done (its body
  // complete or failed, unread) or was never sent. Checked when the page makes a request.
  std::chrono::milliseconds idle_unread = std::chrono::minutes(2);
  // The request header with the arguments of a call whose payload is the raw body (the
  // application's PageNames::fetch_header).
  std::string fetch_header;
};

// The request the page described, or why it cannot be made (the text names the argument);
// a call with a raw body has the other arguments in its header `fetch_header`.
tl::expected<fw::http::Request, std::string> http_request_from(const Invoke& call, const std::string& fetch_header);

// The plug-in with its own request table and client (tests build several).
Plugin http(HttpSettings settings);

}  // namespace fw::plugins
