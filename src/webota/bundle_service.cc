/*
 * Builds the bundle service's URLs from a base that can come from the environment. It keeps one
 * process-wide HTTP client for update checks and fetches whole bodies, turning transport failures
 * and non-2xx statuses into error texts. fetch_bytes sends the GET and hands the result to
 * response_bytes, which alone decides success.
 */
#include "webota/bundle_service.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/http_status.h"
#include "base/utf8.h"
#include "net/lasting_client.h"
#include "webota/store.h"

namespace orvo {

std::string bundle_base() {
  const char* v = std::getenv("ORVO_WEB_OTA_BASE");
  // A value that is set but is not valid UTF-8 is ignored as a whole, never partly used.
  if (v == nullptr || *v == '\0' || !fw::utf8_valid(v)) return DEFAULT_BUNDLE_BASE;
  return v;
}

std::string manifest_url(std::string_view base, std::uint64_t t) {
  return std::string(base) + "/manifest.json?t=" + std::to_string(t);
}

std::string signature_url(std::string_view base, std::uint64_t t) {
  return std::string(base) + "/manifest.sig?t=" + std::to_string(t);
}

std::string bundle_file_url(std::string_view base, std::string_view h, std::string_view path) {
  return std::string(base) + "/f/" + std::string(h) + bundle_file_suffix(path);
}

tl::expected<fw::http::Client*, std::string> update_client() {
  // The static is built once under the language's thread-safe initialisation; every call then asks
  // it for the client.
  static fw::http::LastingClient lasting = [] {
    fw::http::ClientSettings settings;
    settings.timeout = std::chrono::seconds(120);
    settings.max_host_connections = kUpdateConnections;
    settings.driver_threads = kUpdateDriverThreads;
    return fw::http::LastingClient(settings, fw::http::LastingClient::AfterFailure::retry);
  }();
  return lasting.get();
}

asio::awaitable<tl::expected<fw::Bytes, std::string>> fetch_bytes(fw::http::Client& client, std::string url,
                                                                  std::uint64_t max_body) {
  fw::http::Request request;
  // The URL is copied rather than moved because response_bytes still needs it for its error text.
  request.url = url;
  request.max_body = max_body;
  auto response = co_await client.fetch(std::move(request));
  co_return response_bytes(std::move(response), url);
}

tl::expected<fw::Bytes, std::string> response_bytes(fw::http::Result response, const std::string& url) {
  if (!response) return tl::unexpected(std::move(response.error().text));
  // Every 2xx status counts as success, 204 with an empty body included.
  if (response->status < 200 || response->status > 299)
    return tl::unexpected("HTTP " + status_text(response->status) + " for " + url);
  return std::move(response->body);
}

}  // namespace orvo
