// The web bundle service as the update check sees it: its base URL, the addresses of
// "manifest.json", "manifest.sig" and the content-addressed files, the one HTTP client of
// update checks, and whole-body GETs whose failures are texts for the page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "build_settings.h"
#include "net/http_client.h"

namespace orvo {

// The maker's web origin followed by "/desktop-web".
inline const std::string DEFAULT_BUNDLE_BASE = std::string(build::kWebOrigin) + "/desktop-web";

// ORVO_WEB_OTA_BASE, unchanged, when it is set, not empty and valid UTF-8; otherwise
// DEFAULT_BUNDLE_BASE. Read anew on every call.
std::string bundle_base();

// base + "/manifest.json?t=" + t, and the same for "manifest.sig".
std::string manifest_url(std::string_view base, std::uint64_t t);
std::string signature_url(std::string_view base, std::uint64_t t);

// base + "/f/" + h + bundle_file_suffix(path).
std::string bundle_file_url(std::string_view base, std::string_view h, std::string_view path);

// The connections the update check's client opens to one host at once.
inline constexpr long kUpdateConnections = 6;
// The threads that receive its answers, two connections each: one thread copying every
// body in turn would hold back a bundle's downloads.
inline constexpr std::size_t kUpdateDriverThreads = 3;

// The update check's HTTP client: one for the process, built on first use with a 120 s
// limit for each whole request (from its connecting: a request that waits for a connection
// is not timed) and at most kUpdateConnections connections to a host, run by
// kUpdateDriverThreads threads. A failed build is retried by the next call.
tl::expected<fw::http::Client*, std::string> update_client();

// The largest "manifest.json" and "manifest.sig" a check takes. A manifest holds about
// 110 bytes a file: 139 KiB for a set of the full app's shape (1,281 files), 0.9 KiB for the
// 8 files of app-src/dist-desktop; 4 MiB leaves room for many times as many files with
// longer paths. The signature's text is 88 characters and a line end.
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{4} << 20;
inline constexpr std::uint64_t kMaxSignatureBytes = std::uint64_t{4} << 10;

// GETs the URL and gives the whole body, of at most `max_body` bytes. A status outside
// 200-299 fails with "HTTP {status} {standard reason phrase} for {url}"; other failures
// carry the client's text (a longer body: "… the body is larger than the limit of
// {max_body} bytes", at its first byte too many).
asio::awaitable<tl::expected<fw::Bytes, std::string>> fetch_bytes(fw::http::Client& client, std::string url,
                                                                  std::uint64_t max_body);

// What fetch_bytes gives for the `response` of a GET of `url`.
tl::expected<fw::Bytes, std::string> response_bytes(fw::http::Result response, const std::string& url);

}  // namespace orvo
