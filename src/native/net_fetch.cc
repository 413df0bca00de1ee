/*
 * Runs the page's "net_fetch" command. net_fetch_body checks the URL against the two allowed
 * prefixes and takes the method, extra headers and body from the call. It checks the announced
 * length, then performs the request through the one shared bridge client, which applies the same
 * prefix rule to every redirect hop. The response comes back already framed, because a prefix
 * callback writes the status and visible headers ahead of the body in the same buffer. A journal
 * sink, swapped by set_net_journal under a mutex, receives timing events only when ORVO_NET_LOG is
 * exactly "1".
 */
#include "native/net_fetch.h"
#include "base/ascii.h"
#include "framework/json_lists.h"
#include "net/http_frame.h"
#include "net/lasting_client.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/percent_decode.h"
#include "base/strict_json.h"
#include "build_settings.h"

namespace orvo {

namespace {

constexpr std::string_view kLocalPrefix = "http://localhost:5199/";
// The bridge's connections at once, to both destinations together; well below the
// process's usual 1,024 descriptors.
constexpr long kBridgeConnections = 16;

std::mutex journal_mu;
NetJournal& journal_slot() {
  // Allocated once and never destroyed, so journal calls made while statics are torn down still
  // find a live object.
  static NetJournal* slot = new NetJournal();
  return *slot;
}

void journal(std::string_view ev, nlohmann::json detail) {
  // The sink is copied under the lock and called after the lock is released, so a sink that itself
  // calls set_net_journal does not deadlock on the non-recursive mutex.
  NetJournal sink;
  {
    std::lock_guard lock(journal_mu);
    sink = journal_slot();
  }
  if (sink) sink(ev, std::move(detail));
}

bool logging_on() {
  // Read again on every request; any value other than exactly "1", such as "true" or "01", leaves
  // logging off.
  const char* v = std::getenv("ORVO_NET_LOG");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// Whole milliseconds, truncated: 1.9 ms reads as 1.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

std::string length_error(std::size_t received, std::uint64_t announced) {
  // For 3 bytes received against an x-orvo-len of 5, the text is "request body arrived short (3 of
  // 5 bytes)".
  return "request body arrived short (" + std::to_string(received) + " of " + std::to_string(announced) + " bytes)";
}

}  // namespace

asio::awaitable<fw::Reply> net_fetch_body(const fw::Headers& headers, const fw::Payload& payload) {
  // A missing URL header becomes the empty text, which no allowed prefix matches.
  std::string url(usable_header(headers, "x-orvo-url").value_or(""));
  if (!net_url_allowed(url)) co_return fw::Reply::fail("url not allowed");

  std::string method(usable_header(headers, "x-orvo-method").value_or("GET"));

  fw::http::HeaderList extra;
  // Without the header, or with one that does not decode to a pair list, the request carries no
  // extra headers.
  if (auto raw = usable_header(headers, "x-orvo-headers")) extra = parse_extra_headers(*raw);

  auto body = net_request_body(payload);
  if (!body) co_return fw::Reply::fail(body.error());

  // The length check runs only when the header is present and parses as a decimal; an unparsable
  // value skips the check.
  if (auto len = usable_header(headers, "x-orvo-len")) {
    if (auto announced = fw::parse_decimal_u64(*len); announced && *announced != body->size())
      co_return fw::Reply::fail(length_error(body->size(), *announced));
  }

  auto client = bridge_client();
  if (!client) co_return fw::Reply::fail(client.error());

  if (!valid_http_method(method)) co_return fw::Reply::fail("invalid HTTP method");

  fw::http::Request request;
  request.method = std::move(method);
  request.url = url;
  request.headers = std::move(extra);
  request.body = std::move(*body);
  // Every hop of a redirect must begin with an allowed prefix too.
  request.allow_redirect = net_url_allowed;

  const bool log = logging_on();
  const std::string fn(url_fn(url));
  const auto start = std::chrono::steady_clock::now();
  if (log) journal("net_start", {{"fn", fn}});

  // The reply frame is built around the body as it arrives: META first, then the body
  // written once into the same buffer.
  fw::http::Client::PrefixFn frame_head = [](const fw::http::Response& head) {
    fw::http::HeaderList kept;
    kept.reserve(head.headers.size());
    for (const auto& [name, value] : head.headers)
      if (auto pair = keep_visible_header(name, value)) kept.push_back(std::move(*pair));
    return fw::http::frame_prefix(head.status, kept);
  };
  auto result =
      co_await (*client)->async_fetch_prefixed(std::move(request), std::move(frame_head), asio::use_awaitable);
  if (!result) {
    // Body failures are left out of the journal, but every failure still returns its text to the
    // page.
    if (log && !fw::http::is_body_failure(result.error()))
      journal("net_error", {{"error", result.error().text}, {"fn", fn}, {"ms", elapsed_ms(start)}});
    co_return fw::Reply::fail(std::move(result.error().text));
  }

  if (log) {
    // The frame prefix is subtracted so that the count covers the response body's bytes alone.
    const std::size_t bytes = result->body.size() - fw::http::frame_prefix_size(result->body);
    journal("net_end", {{"bytes", bytes}, {"fn", fn}, {"ms", elapsed_ms(start)}, {"status", result->status}});
  }

  co_return fw::Reply::raw(std::move(result->body));
}

bool net_url_allowed(std::string_view url) {
  static const std::string maker_prefix = std::string(build::kWebOrigin) + "/";
  return url.starts_with(maker_prefix) || url.starts_with(kLocalPrefix);
}

bool valid_http_method(std::string_view method) { return fw::is_http_token(method); }

fw::http::HeaderList parse_extra_headers(std::string_view raw) {
  // Only JSON white space around the list: a byte-order mark makes it no list.
  auto parsed = fw::read_json(fw::percent_decode(raw));
  if (!parsed) return {};
  return fw::json_header_list(*parsed).value_or(fw::http::HeaderList{});
}

tl::expected<fw::Bytes, std::string> net_request_body(const fw::Payload& payload) {
  if (const auto* raw = std::get_if<fw::Bytes>(&payload)) return *raw;
  const auto& json = std::get<nlohmann::json>(payload);
  if (json.is_null()) return fw::Bytes{};
  auto bytes = fw::json_byte_list(json);
  if (!bytes) return tl::unexpected(std::string("request body unreadable"));
  return std::move(*bytes);
}

std::string_view url_fn(std::string_view url) {
  // Without any "/", the whole text is returned; a trailing "/" gives the empty text.
  auto slash = url.rfind('/');
  return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

std::optional<std::pair<std::string, std::string>> keep_visible_header(std::string_view name, std::string_view value) {
  if (!usable_header_value(value)) return std::nullopt;
  return std::pair<std::string, std::string>(name, value);
}

fw::Bytes net_fetch_reply(long status, const fw::http::HeaderList& kept, const fw::Bytes& body) {
  return fw::http::response_frame(status, kept, body);
}

tl::expected<fw::http::Client*, std::string> bridge_client() {
  // A function-local static, so the settings lambda runs once even when first calls race.
  static fw::http::LastingClient lasting = [] {
    fw::http::ClientSettings s;
    s.max_idle = std::chrono::seconds(90);
    s.keepalive = std::chrono::seconds(30);
    s.timeout = std::chrono::seconds(120);
    // Calls beyond the bound wait for a connection without a descriptor of their own: a
    // burst of calls leaves the program descriptors for its files.
    s.max_connections = kBridgeConnections;
    return fw::http::LastingClient(s, fw::http::LastingClient::AfterFailure::keep);
  }();
  auto client = lasting.get();
  if (!client) return tl::unexpected(std::string("http client"));
  return *client;
}

void set_net_journal(NetJournal sink) {
  // Takes the same mutex journal() copies under, so a concurrent event sees either the old sink or
  // the new one.
  std::lock_guard lock(journal_mu);
  journal_slot() = std::move(sink);
}

}  // namespace orvo
