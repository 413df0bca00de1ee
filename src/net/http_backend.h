// The seam between fw::http::Client and the HTTP stack. libcurl, and through it the TLS
// libraries, live in the module liborvo_http.so, which the framework loads when the first
// client is built: a process that makes no request never maps nor initialises them.
#pragma once

#include <string>
#include <string_view>

#include "base/ascii.h"
#include "net/http_client.h"

namespace fw::http {

// One client's operations; `driver` is what `create` made. Their contracts are those of
// the Client members of the same names.
struct Backend {
  // A new client with its driver threads and their pools, or null with *error set.
  void* (*create)(const ClientSettings& settings, std::string* error);
  void (*destroy)(void* driver);
  TransferId (*start)(void* driver, Request request, Receiver receiver);
  void (*resume)(void* driver, TransferId id);
  void (*cancel)(void* driver, TransferId id);
};

// Found through the program's run path (the folder of the build's or the package's modules).
inline constexpr char kBackendModule[] = "liborvo_http.so";
inline constexpr char kBackendSymbol[] = "orvo_http_backend";

// The stages of failures that arrive once the final response head is in.
inline constexpr std::string_view kBodyStage = "request or response body error";
inline constexpr std::string_view kDecodeStage = "error decoding response body";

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
