// The seam between fw::http::Client and the HTTP stack. libcurl, and through it the TLS
// libraries, live in the module liborvo_http.so, which the framework loads when the first
// client is built: a process that makes no request never maps nor initialises them.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/ascii.h"
#include "net/http_client.h"

namespace fw::http {

// One client's operations; `driver` is what `create` made. Their contracts are those of
// the Client members of the same names.
struct Backend {
  // A new client with its driver threads and their pools, or why none could be made.
  tl::expected<void*, std::string> (*create)(const ClientSettings& settings);
  void (*destroy)(void* driver);
  TransferId (*start)(void* driver, Request request, Receiver receiver);
  void (*resume)(void* driver, TransferId id);
  void (*cancel)(void* driver, TransferId id);
};

// Found through the program's run path (the folder of the build's or the package's modules).
inline constexpr char kBackendModule[] = "liborvo_http.so";
inline constexpr char kBackendSymbol[] = "orvo_http_backend";

// The name a failure text begins with.
inline std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::build: return "builder error";
    case Stage::send: return "error sending request";
    case Stage::redirect: return "error following redirect";
    case Stage::body: return "request or response body error";
    case Stage::decode: return "error decoding response body";
  }
  return "error sending request";
}

// A failure of the request for `url`: the stage's name, " for url (" URL ")", then ": " and
// the reason when there is one.
inline Error failure(Stage stage, std::string_view url, std::string_view reason) {
  std::string text(stage_name(stage));
  text += " for url (";
  text += url;
  text += ")";
  if (!reason.empty()) {
    text += ": ";
    text += reason;
  }
  return Error{stage, std::move(text)};
}

// Whether the body arrives as the server encoded it for the transfer (gzip and the like),
// "identity" aside: its announced length is then not the length of the body handed on.
inline bool encoded_body(const Response& head) {
  for (const auto& [name, value] : head.headers)
    if (name == "content-encoding" && !ascii_iequals(trim(value, " \t"), "identity")) return true;
  return false;
}

}  // namespace fw::http

// The module's one entry point.
extern "C" const fw::http::Backend* orvo_http_backend();
