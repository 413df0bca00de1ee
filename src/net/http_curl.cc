// The HTTP stack behind fw::http::Client, built as the module liborvo_http.so: libcurl's
// multi interface, and through it the TLS libraries. The framework loads this module when
// the first client is built (http_backend.h).
#include "base/ascii.h"
#include "base/mutex.h"
#include "net/cookie_file.h"
#include "net/http_backend.h"
#include "net/socket.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>

namespace fw::http {

namespace {

// Field values may hold visible ASCII, blanks, tabs and bytes of 0x80 and above; control
// characters (CR and LF above all) would let a value smuggle in further header lines.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// Header texts lose blanks at the start and blanks and line ends at the end.
std::string_view trim_header_text(std::string_view s) { return trim(s, " \t"); }

bool is_followed_redirect(long status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// Scheme, host and port of an absolute URL, lower case; empty when it does not parse.
std::string origin_of(const std::string& url) {
  CURLU* u = curl_url();
  std::string out;
  if (u && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(u, CURLUPART_HOST, &host, 0);
    curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    if (scheme && host) out = std::string(scheme) + "://" + host + ":" + (port ? port : "");
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    out = ascii_lower(std::move(out));
  }
  curl_url_cleanup(u);
  return out;
}

// The host a Host header of the caller must name: the URL's host, and its port when the
// header gives one; none when the URL does not parse (the transfer then fails on the URL).
struct UrlHost {
  std::string host;  // as the URL writes it, IPv6 in brackets
  std::string port;  // the URL's port, or its scheme's
  std::string text;  // host[:port] as the URL writes them, for messages
};

std::optional<UrlHost> url_host(const std::string& url) {
  CURLU* u = curl_url();
  std::optional<UrlHost> out;
  if (u && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    char* port = nullptr;
    char* given = nullptr;
    curl_url_get(u, CURLUPART_HOST, &host, 0);
    curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    curl_url_get(u, CURLUPART_PORT, &given, 0);
    if (host && port) out = UrlHost{host, port, std::string(host) + (given ? std::string(":") + given : "")};
    curl_free(host);
    curl_free(port);
    curl_free(given);
  }
  curl_url_cleanup(u);
  return out;
}

// Whether a Host header value names the URL's host: the same name (case aside), then
// nothing or ":" and the URL's port. Any other value would reach another site behind the
// same address, and libcurl would take that site's cookies from the jar.
bool names_url_host(std::string_view value, const UrlHost& url) {
  std::string_view name = value;
  const auto colon = value.rfind(':');
  if (colon != std::string_view::npos && value.find(']', colon) == std::string_view::npos) {
    name = value.substr(0, colon);
    const auto n = parse_length(value.substr(colon + 1));
    if (!n || std::to_string(*n) != url.port) return false;
  }
  return !name.empty() && fw::ascii_iequals(name, url.host);
}

// Bytes read from a connection at a time (libcurl's default is 16 KiB): a large body then
// costs a sixth of the reads and of the calls that hand its pieces on.
constexpr long kReceiveBuffer = 100 * 1024;

struct Transfer {
  TransferId id = 0;
  Request request;
  Receiver rx;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string url;    // of the hop being requested
  // The origin of the hop being requested (scheme, host and port, as origin_of gives it)
  // when worked out: for every hop when the driver bounds the connections per host,
  // and for each hop a redirect led to. Empty otherwise.
  std::string host;
  long max_redirects = 0;
  long hops = 0;
  bool in_multi = false;  // the hop is in the multi handle, not waiting for a connection
  // When it was first added to the multi handle: from then on its time limit runs.
  std::optional<std::chrono::steady_clock::time_point> started;
  std::uint64_t received = 0;  // body bytes handed to the receiver
  Response head;      // the response head being read
  // The state of the response head being read: a new status line starts a new head.
  bool any_head = false;
  bool head_complete = false;
  bool head_has_location = false;
  bool delivered = false;  // the final head went to the receiver
  bool ended = false;
  bool set_cookie = false;
  int socket_errno = 0;  // why the last socket could not be opened
  char errbuf[CURL_ERROR_SIZE] = {};
  std::optional<Error> unbuildable;  // why the request could not be built
  std::optional<Error> stopped;      // why a callback ended the transfer
  bool cut = false;  // a callback ended it at the limit of an error status's body

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }

  // Whether the head just read is a redirect this transfer follows (or fails on).
  bool head_is_hop() const { return max_redirects > 0 && is_followed_redirect(head.status) && head_has_location; }

  void end(Ended how) {
    if (ended) return;
    ended = true;
    auto on_end = std::move(rx.on_end);
    rx = {};
    if (on_end) on_end(std::move(how));
  }
  void fail(Error error) { end(tl::unexpected(std::move(error))); }
};

// A status line ("HTTP/1.1 200 OK", "HTTP/2 204") begins a new head.
void begin_head(Transfer& t, std::string_view line) {
  t.any_head = true;
  t.head_complete = false;
  t.head_has_location = false;
  t.head = Response{};
  auto sp = line.find(' ');
  if (sp == std::string_view::npos) return;
  std::string_view rest = line.substr(sp + 1);
  long code = 0;
  std::size_t i = 0;
  for (; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) code = code * 10 + (rest[i] - '0');
  t.head.status = code;
  const bool h2 = line.substr(0, 7) == "HTTP/2 " || line.substr(0, 7) == "HTTP/3 ";
  if (!h2) t.head.reason = (i < rest.size() && rest[i] == ' ') ? std::string(rest.substr(i + 1)) : std::string();
}

// Ends the transfer from one of libcurl's callbacks: `reason` is its failure, and the
// callback's short count makes libcurl stop at once.
size_t stop(Transfer& t, std::string reason) {
  t.stopped = failure(Stage::body, t.request.url, reason);
  return 0;
}

// Calls one of the receiver's callbacks; whatever it throws fails the transfer instead of
// unwinding through libcurl. False when it threw.
template <typename Call>
bool receive(Transfer& t, Call&& call) {
  try {
    call();
    return true;
  } catch (const std::bad_alloc&) {
    stop(t, "out of memory: the response cannot be held");
  } catch (const std::exception& e) {
    stop(t, e.what());
  } catch (...) {
    stop(t, "the response's reader failed");
  }
  return false;
}

// Whether the body of this head is the answer asked for, not an error page: only such a
// body fails its transfer when it is too long; another one is cut at the limit.
bool success_status(const Response& head) { return head.status >= 200 && head.status <= 299; }

// Hands the final head to the receiver, unless it announces more than the request's limit.
// False when the transfer was stopped.
bool deliver_head(Transfer& t) {
  t.head.url = t.url;
  for (const auto& [name, value] : t.head.headers)
    if (name == "content-length") t.head.content_length = parse_length(value);
  const auto& limit = t.request.max_body;
  if (limit && t.head.content_length && *t.head.content_length > *limit && !encoded_body(t.head) &&
      success_status(t.head)) {
    stop(t, "the response announces " + std::to_string(*t.head.content_length) + " bytes, more than the limit of " +
                std::to_string(*limit) + " bytes");
    return false;
  }
  t.delivered = true;
  return !t.rx.on_head || receive(t, [&] { t.rx.on_head(t.head); });
}

// The empty line that ends a head: a final head that is not a followed redirect goes to
// the receiver. False when the transfer was stopped.
bool end_head(Transfer& t) {
  if (t.head.status < 200) return true;  // an interim head
  t.head_complete = true;
  if (t.head_is_hop()) return true;
  return deliver_head(t);
}

// One header line of a head (not empty), or the folded continuation of the one before.
void add_header_line(Transfer& t, std::string_view line) {
  if ((line.front() == ' ' || line.front() == '\t') && !t.head.headers.empty()) {
    auto& value = t.head.headers.back().second;  // folded continuation line
    std::string_view more = trim_header_text(line);
    if (!more.empty()) {
      if (!value.empty()) value += ' ';
      value += more;
    }
    return;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string name = ascii_lower(std::string(trim_header_text(line.substr(0, colon))));
  if (name == "location") t.head_has_location = true;
  if (name == "set-cookie") t.set_cookie = true;
  t.head.headers.emplace_back(std::move(name), std::string(trim_header_text(line.substr(colon + 1))));
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.substr(0, 5) == "HTTP/") {
    begin_head(*t, line);
    return n;
  }
  if (t->head_complete) return n;  // trailers after the body are not part of the head
  if (!line.empty()) {
    add_header_line(*t, line);
    return n;
  }
  return end_head(*t) ? n : 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->delivered || t->ended) return n;  // the body of a redirect, or of a cancelled transfer
  const auto& limit = t->request.max_body;
  std::size_t take = n;
  if (limit && n > *limit - t->received) {
    if (success_status(t->head))
      return stop(*t, "the body is larger than the limit of " + std::to_string(*limit) + " bytes");
    take = static_cast<std::size_t>(*limit - t->received);  // an error page: its start is enough
    t->cut = true;
  }
  t->received += take;
  bool more = true;
  if (take > 0 && t->rx.on_data &&
      !receive(*t, [&] { more = t->rx.on_data(reinterpret_cast<const std::uint8_t*>(data), take); }))
    return 0;
  if (t->cut) return 0;
  if (!more) curl_easy_pause(t->easy, CURLPAUSE_RECV);  // this piece is taken; the next ones wait
  return n;
}

// Opens the sockets of a transfer (close-on-exec, so that started programs do not inherit
// them), noting why one could not be opened: libcurl itself only says it could not connect.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  const int fd = open_private_socket(address->family, address->socktype, address->protocol);
  t->socket_errno = fd < 0 ? errno : 0;
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

Error failure_of(const Transfer& t, CURLcode rc) {
  std::string reason = t.errbuf[0] ? std::string(t.errbuf) : std::string(curl_easy_strerror(rc));
  if (t.socket_errno == EMFILE)
    reason += " (too many open files: the program has no descriptor left for a connection)";
  else if (t.socket_errno == ENFILE)
    reason += " (too many open files in the system)";
  const std::string& url = t.request.url;
  switch (rc) {
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNSUPPORTED_PROTOCOL: return failure(t.hops > 0 ? Stage::redirect : Stage::build, url, reason);
    case CURLE_BAD_CONTENT_ENCODING: return failure(t.delivered ? Stage::decode : Stage::send, url, reason);
    default: return failure(t.delivered ? Stage::body : Stage::send, url, reason);
  }
}

// Sets the method and body options of the hop to come.
bool set_method(CURL* e, const Request& r) {
  bool ok = true;
  auto set = [&](CURLoption opt, auto value) { ok = ok && curl_easy_setopt(e, opt, value) == CURLE_OK; };
  set(CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
  set(CURLOPT_HTTPGET, 1L);  // resets body and NOBODY options left by an earlier hop
  // A HEAD response has no body, whatever its head announces; a HEAD request carries none
  // either (libcurl then leaves out the body options set below).
  if (r.method == "HEAD") set(CURLOPT_NOBODY, 1L);
  if (!r.body.empty()) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    set(CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(r.body.data()));
    if (r.method != "POST") set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
  } else if (r.method == "GET" || r.method == "HEAD") {
  } else if (r.method == "POST") {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  } else {
    set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  return ok;
}

// The request header lines of the hop to come; false when out of memory.
bool set_headers(Transfer& t) {
  const Request& r = t.request;
  if (t.header_list) curl_slist_free_all(t.header_list);
  t.header_list = nullptr;
  // libcurl's own defaults for bodies (a form content type, "Expect: 100-continue") are not
  // what the caller asked for; an empty "Name:" line removes them.
  bool caller_type = false, caller_expect = false;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(t.header_list, line.c_str());
    if (next) t.header_list = next;
    return next != nullptr;
  };
  for (const auto& [name, value] : r.headers) {
    caller_type = caller_type || fw::ascii_iequals(name, "content-type");
    caller_expect = caller_expect || fw::ascii_iequals(name, "expect");
    // "Name;" is libcurl's way to send a header with an empty value.
    if (!append(value.empty() ? name + ";" : name + ": " + value)) return false;
  }
  if (!caller_type && (!r.body.empty() || r.method == "POST") && !append("Content-Type:")) return false;
  if (!caller_expect && !append("Expect:")) return false;
  return curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.header_list) == CURLE_OK;
}

// Builds the easy handle of one request; the failure when the request cannot be built.
tl::expected<void, Error> prepare(Transfer& t, const ClientSettings& s, CURLSH* share) {
  const Request& r = t.request;
  // The URL's host is parsed for the first Host header only; a Host header that names
  // another fails the request after the checks of the header names, values and method.
  std::optional<UrlHost> own;
  bool parsed = false;
  std::optional<Error> wrong_host;
  for (const auto& [name, value] : r.headers) {
    if (!fw::is_http_token(name)) return tl::unexpected(failure(Stage::build, r.url, "invalid HTTP header name"));
    if (!valid_header_value(value)) return tl::unexpected(failure(Stage::build, r.url, "invalid HTTP header value"));
    if (wrong_host || !fw::ascii_iequals(name, "host")) continue;
    if (!parsed) {
      own = url_host(r.url);
      parsed = true;
    }
    if (own && !names_url_host(value, *own))
      wrong_host =
          failure(Stage::build, r.url, "the Host header names \"" + value + "\", not the URL's host " + own->text);
  }
  if (!fw::is_http_token(r.method)) return tl::unexpected(failure(Stage::build, r.url, "invalid HTTP method"));
  if (wrong_host) return tl::unexpected(std::move(*wrong_host));

  t.url = r.url;
  t.max_redirects = std::max(0L, r.max_redirects.value_or(s.max_redirects));
  t.easy = curl_easy_init();
  if (!t.easy) return tl::unexpected(failure(Stage::build, r.url, "cannot create a transfer"));
  CURL* e = t.easy;
  bool ok = true;
  auto set = [&](CURLoption opt, auto value) { ok = ok && curl_easy_setopt(e, opt, value) == CURLE_OK; };

  set(CURLOPT_URL, r.url.c_str());
  set(CURLOPT_PRIVATE, static_cast<void*>(&t));
  set(CURLOPT_ERRORBUFFER, t.errbuf);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);  // hops are followed here, one at a time
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's CONNECT answer is no response head
  set(CURLOPT_ACCEPT_ENCODING, "");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  if (r.connect_timeout) set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout->count()));
  if (r.proxy) set(CURLOPT_PROXY, r.proxy->c_str());
  set(CURLOPT_MAXAGE_CONN, static_cast<long>(s.max_idle.count()));
  if (s.keepalive) {
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, static_cast<long>(s.keepalive->count()));
    set(CURLOPT_TCP_KEEPINTVL, static_cast<long>(s.keepalive->count()));
  }
  if (share) {
    set(CURLOPT_SHARE, share);
    set(CURLOPT_COOKIEFILE, "");  // the cookie engine on, over the shared jar
  }
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  set(CURLOPT_BUFFERSIZE, kReceiveBuffer);
  set(CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(&t));
  ok = ok && set_method(e, r);
  if (!ok) return tl::unexpected(failure(Stage::build, r.url, "the transfer refused an option"));
  if (!set_headers(t)) return tl::unexpected(failure(Stage::build, r.url, "out of memory"));
  return {};
}

// Turns the transfer into its next hop after a redirect head; the failure when the hop may
// not be made.
tl::expected<void, Error> next_hop(Transfer& t) {
  const std::string& url = t.request.url;
  if (t.hops >= t.max_redirects)
    return tl::unexpected(
        failure(Stage::redirect, url, "too many redirects (" + std::to_string(t.max_redirects) + " followed)"));
  char* location = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location);
  if (!location) return tl::unexpected(failure(Stage::redirect, url, "the redirect's location is not a usable URL"));
  std::string next(location);
  std::string origin = origin_of(next);
  if (origin.rfind("http://", 0) != 0 && origin.rfind("https://", 0) != 0)
    return tl::unexpected(failure(Stage::redirect, url, "the redirect to " + next + " leaves http and https"));
  if (t.request.allow_redirect && !t.request.allow_redirect(next))
    return tl::unexpected(failure(Stage::redirect, url, "the redirect to " + next + " is not allowed"));

  Request& r = t.request;
  const long status = t.head.status;
  const bool to_get = (status == 303 && r.method != "HEAD") || ((status == 301 || status == 302) && r.method == "POST");
  if (to_get) {
    r.method = "GET";
    r.body.clear();
    std::erase_if(r.headers,
                  [](const auto& h) { return fw::ascii_iequals(std::string_view(h.first).substr(0, 8), "content-"); });
  }
  if ((t.host.empty() ? origin_of(t.url) : t.host) != origin) {
    std::erase_if(r.headers, [](const auto& h) {
      return fw::ascii_iequals(h.first, "authorization") || fw::ascii_iequals(h.first, "cookie") ||
             fw::ascii_iequals(h.first, "host");
    });
  }
  t.url = std::move(next);
  t.host = std::move(origin);
  ++t.hops;
  t.any_head = t.head_complete = t.head_has_location = false;
  t.head = Response{};
  t.errbuf[0] = 0;
  t.socket_errno = 0;
  if (curl_easy_setopt(t.easy, CURLOPT_URL, t.url.c_str()) != CURLE_OK || !set_method(t.easy, r) || !set_headers(t))
    return tl::unexpected(failure(Stage::redirect, url, "the transfer refused an option"));
  return {};
}

// The time limit left to a transfer that connects now (libcurl's 0: none). The client's
// limit covers the whole request, every hop together, from when it first connected.
long time_left(Transfer& t, const ClientSettings& s) {
  const auto now = std::chrono::steady_clock::now();
  if (!t.started) t.started = now;
  if (s.timeout.count() <= 0) return 0;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(now - *t.started);
  return static_cast<long>(std::max<std::int64_t>(1, (s.timeout - spent).count()));
}

// One client's pool (a multi handle, and the cookie jar when there is one) and its driver
// thread.
struct Driver {
  ClientSettings settings;
  CURLM* multi = nullptr;
  CURLSH* share = nullptr;           // the cookie jar, when there is one
  std::vector<std::string> saved_cookies;  // what the jar file holds; driver thread only
  Mutex mu;
  std::vector<std::unique_ptr<Transfer>> incoming GUARDED_BY(mu);
  std::vector<TransferId> resumes GUARDED_BY(mu), cancels GUARDED_BY(mu);
  bool stopping GUARDED_BY(mu) = false;
  // Every transfer of the driver, in the multi handle or waiting for a connection.
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> running;  // driver thread only
  std::unordered_map<TransferId, CURL*> by_id;                   // driver thread only
  // With max_host_connections or max_connections: the transfers in the multi handle in
  // all (and by host, with max_host_connections), and those that wait for one of them to
  // end, in the order they came. libcurl would hold the waiting ones itself, but with
  // their time limits already running.
  std::unordered_map<std::string, long> per_host;  // driver thread only
  long connected = 0;                              // driver thread only
  std::deque<CURL*> waiting;                       // driver thread only
  bool freed = false;  // a transfer left the multi handle since the waiting ones were admitted
  std::thread thread;

  bool bounded() const { return settings.max_host_connections > 0 || settings.max_connections > 0; }
  bool host_bounded() const { return settings.max_host_connections > 0; }

  // Whether one more transfer to `host` may connect now.
  bool room(const std::string& host) const {
    if (settings.max_connections > 0 && connected >= settings.max_connections) return false;
    if (!host_bounded()) return true;
    auto it = per_host.find(host);
    return it == per_host.end() || it->second < settings.max_host_connections;
  }

  // Takes a new transfer, or the next hop of one: it connects now, or waits for a
  // connection to its host (a hop at the head of the queue).
  void start_transfer(std::unique_ptr<Transfer> t) {
    if (t->unbuildable) return t->fail(std::move(*t->unbuildable));
    CURL* e = t->easy;
    Transfer& ref = *t;
    by_id.emplace(t->id, e);
    running.emplace(e, std::move(t));
    if (bounded()) {
      if (host_bounded() && ref.hops == 0) ref.host = origin_of(ref.url);  // a hop has its own from next_hop
      if (!room(ref.host)) {
        if (ref.hops > 0)
          waiting.push_front(e);
        else
          waiting.push_back(e);
        return;
      }
    }
    connect(ref);
  }

  // Adds the transfer's hop to the multi handle: it connects, and its time limit runs.
  void connect(Transfer& t) {
    CURL* e = t.easy;
    if (curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, time_left(t, settings)) != CURLE_OK ||
        curl_multi_add_handle(multi, e) != CURLM_OK) {
      take(e)->fail(failure(Stage::send, t.request.url, "cannot start the transfer"));
      return;
    }
    t.in_multi = true;
    if (bounded()) {
      if (host_bounded()) ++per_host[t.host];
      ++connected;
    }
  }

  // Connects the waiting transfers whose hosts have a connection free, in their order,
  // once a transfer left the multi handle: only that makes room for them.
  void admit_waiting() {
    if (!freed) return;
    freed = false;
    for (std::size_t i = 0; i < waiting.size();) {
      Transfer& t = *running.at(waiting[i]);
      if (!room(t.host)) {
        ++i;
        continue;
      }
      waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
      connect(t);  // when it fails, take() finds it no longer waiting
    }
  }

  // Removes a transfer from the driver: from the multi handle (freeing its place for a
  // waiting one) or from the queue.
  std::unique_ptr<Transfer> take(CURL* e) {
    auto it = running.find(e);
    if (it == running.end()) return nullptr;
    auto t = std::move(it->second);
    running.erase(it);
    by_id.erase(t->id);
    if (t->in_multi) {
      curl_multi_remove_handle(multi, e);
      t->in_multi = false;
      if (bounded()) {
        if (host_bounded()) {
          auto count = per_host.find(t->host);
          if (count != per_host.end() && --count->second <= 0) per_host.erase(count);
        }
        --connected;
        freed = true;
      }
    } else {
      std::erase(waiting, e);
    }
    return t;
  }

  void finish(CURL* e, CURLcode rc) {
    auto t = take(e);
    if (!t) return;
    // The jar is written before the caller learns of the end: a next request (or a restart)
    // finds the cookies in place.
    if (t->set_cookie) save_cookies(e);
    t->set_cookie = false;
    if (t->stopped) return t->fail(std::move(*t->stopped));
    if (t->cut) return t->end({});
    if (rc == CURLE_OK && !t->delivered && t->head_complete && t->head_is_hop()) {
      if (auto hop = next_hop(*t); !hop) {
        t->fail(std::move(hop.error()));
      } else {
        start_transfer(std::move(t));
        return;
      }
    } else if (rc == CURLE_OK) {
      // A response that ended without a blank line after its head.
      if (!t->delivered) {
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &t->head.status);
        if (!deliver_head(*t)) return t->fail(std::move(*t->stopped));
      }
      t->end({});
    } else {
      t->fail(failure_of(*t, rc));
    }
  }

  // Writes the jar file when the persistent cookies differ from what it holds.
  void save_cookies(CURL* e) {
    if (!share || !settings.cookie_jar) return;
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_COOKIELIST, &list) != CURLE_OK) return;
    std::vector<std::string> lines;
    for (curl_slist* p = list; p; p = p->next)
      if (persistent_cookie_line(p->data)) lines.emplace_back(p->data);
    curl_slist_free_all(list);
    if (lines == saved_cookies) return;
    if (write_cookie_file(*settings.cookie_jar, lines)) saved_cookies = std::move(lines);
  }

  // Finishes every transfer libcurl reports done; whether there was one.
  bool finish_done() {
    bool any = false;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      finish(msg->easy_handle, msg->data.result);
      any = true;
    }
    return any;
  }

  void run() {
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> fresh;
      std::vector<TransferId> to_resume, to_cancel;
      {
        MutexLock lock(mu);
        if (stopping) break;
        fresh.swap(incoming);
        to_resume.swap(resumes);
        to_cancel.swap(cancels);
      }
      for (auto& t : fresh) start_transfer(std::move(t));
      for (TransferId id : to_cancel) {
        auto it = by_id.find(id);
        if (it == by_id.end()) continue;
        CURL* e = it->second;
        auto t = take(e);
        t->fail(failure(t->delivered ? Stage::body : Stage::send, t->request.url, "the request was cancelled"));
      }
      for (TransferId id : to_resume) {
        auto it = by_id.find(id);
        if (it != by_id.end() && running.at(it->second)->in_multi) curl_easy_pause(it->second, CURLPAUSE_CONT);
      }
      // The connections of cancelled transfers, and below those of ended ones, go to the
      // waiting transfers before the next pass starts fresh requests.
      admit_waiting();
      int still = 0;
      curl_multi_perform(multi, &still);
      const bool ended = finish_done();
      admit_waiting();
      // A transfer that ended can let one waiting for a connection start: the next
      // perform starts it, so the loop does not wait for the poll's limit first.
      curl_multi_poll(multi, nullptr, 0, ended ? 0 : 1000, nullptr);
    }
    // Shutting down: everything not finished fails.
    std::vector<std::unique_ptr<Transfer>> left;
    {
      MutexLock lock(mu);
      left.swap(incoming);
    }
    for (auto& [e, t] : running) {
      if (t->in_multi) curl_multi_remove_handle(multi, e);
      left.push_back(std::move(t));
    }
    running.clear();
    by_id.clear();
    waiting.clear();
    per_host.clear();
    connected = 0;
    for (auto& t : left) t->fail(failure(Stage::send, t->request.url, "the HTTP client was shut down"));
  }

  // Loads the jar file into the shared cookie store.
  void load_cookies() {
    CURL* loader = curl_easy_init();
    if (!loader) return;
    curl_easy_setopt(loader, CURLOPT_SHARE, share);
    curl_easy_setopt(loader, CURLOPT_COOKIEFILE, "");
    for (const auto& line : read_cookie_file(*settings.cookie_jar)) {
      if (!persistent_cookie_line(line)) continue;
      curl_easy_setopt(loader, CURLOPT_COOKIELIST, line.c_str());
    }
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(loader, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
      for (curl_slist* p = list; p; p = p->next)
        if (persistent_cookie_line(p->data)) saved_cookies.emplace_back(p->data);
      curl_slist_free_all(list);
    }
    curl_easy_cleanup(loader);
  }
};

// Stops the driver's thread and frees its pool; transfers still pending fail.
void stop(std::unique_ptr<Driver> driver) {
  {
    MutexLock lock(driver->mu);
    driver->stopping = true;
  }
  curl_multi_wakeup(driver->multi);
  driver->thread.join();
  curl_multi_cleanup(driver->multi);
  if (driver->share) curl_share_cleanup(driver->share);
}

// A pool of connections with its running driver thread, or why none could be made.
tl::expected<std::unique_ptr<Driver>, std::string> start_driver(const ClientSettings& settings) {
  auto d = std::make_unique<Driver>();
  d->settings = settings;
  d->multi = curl_multi_init();
  if (!d->multi) {
    return tl::unexpected(std::string("cannot create a libcurl multi handle"));
  }
  // libcurl's own bounds as well: connections to other hosts left idle in the pool count
  // against max_connections (the oldest is closed to make room, and any beyond it when
  // they come free).
  const bool limited =
      (settings.max_host_connections <= 0 ||
       curl_multi_setopt(d->multi, CURLMOPT_MAX_HOST_CONNECTIONS, settings.max_host_connections) == CURLM_OK) &&
      (settings.max_connections <= 0 ||
       (curl_multi_setopt(d->multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, settings.max_connections) == CURLM_OK &&
        curl_multi_setopt(d->multi, CURLMOPT_MAXCONNECTS, settings.max_connections) == CURLM_OK));
  if (!limited) {
    curl_multi_cleanup(d->multi);
    return tl::unexpected(std::string("cannot limit the connections of a libcurl multi handle"));
  }
  if (settings.cookie_jar) {
    // Only the driver thread uses the handles that share the jar: no locking needed.
    d->share = curl_share_init();
    if (!d->share || curl_share_setopt(d->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK) {
      if (d->share) curl_share_cleanup(d->share);
      curl_multi_cleanup(d->multi);
      return tl::unexpected(std::string("cannot create the cookie jar"));
    }
    d->load_cookies();
  }
  Driver* raw = d.get();
  try {
    d->thread = std::thread([raw] { raw->run(); });
  } catch (const std::exception& e) {
    if (d->share) curl_share_cleanup(d->share);
    curl_multi_cleanup(d->multi);
    return tl::unexpected(std::string("cannot start the HTTP client's thread: ") + e.what());
  }
  return d;
}

// One client: its drivers, which take the requests in turn (by transfer id).
struct Drivers {
  std::vector<std::unique_ptr<Driver>> all;
  std::atomic<TransferId> next_id{1};

  Driver& of(TransferId id) const { return *all[id % all.size()]; }
};

tl::expected<void*, std::string> create(const ClientSettings& settings) {
  global_init();
  // With a jar, one driver: the handles that share it must stay on one thread. The
  // connections to a host are shared out among the drivers.
  std::size_t count = settings.cookie_jar ? 1 : std::max<std::size_t>(1, settings.driver_threads);
  for (long limit : {settings.max_host_connections, settings.max_connections})
    if (limit > 0) count = std::min(count, static_cast<std::size_t>(limit));
  auto drivers = std::make_unique<Drivers>();
  for (std::size_t i = 0; i < count; ++i) {
    ClientSettings own = settings;
    const auto n = static_cast<long>(count);
    const auto share = [&](long limit) {
      return limit > 0 ? limit / n + (static_cast<long>(i) < limit % n ? 1 : 0) : limit;
    };
    own.max_host_connections = share(settings.max_host_connections);
    own.max_connections = share(settings.max_connections);
    auto driver = start_driver(own);
    if (!driver) {
      for (auto& started : drivers->all) stop(std::move(started));
      return tl::unexpected(std::move(driver.error()));
    }
    drivers->all.push_back(std::move(*driver));
  }
  return drivers.release();
}

void destroy(void* client) {
  std::unique_ptr<Drivers> drivers(static_cast<Drivers*>(client));
  for (auto& driver : drivers->all) stop(std::move(driver));
}

TransferId start(void* client, Request request, Receiver receiver) {
  auto* drivers = static_cast<Drivers*>(client);
  auto t = std::make_unique<Transfer>();
  t->id = drivers->next_id.fetch_add(1);
  const TransferId id = t->id;
  Driver& driver = drivers->of(id);
  t->request = std::move(request);
  t->rx = std::move(receiver);
  // A request that cannot be built still ends on the driver thread, like every other.
  if (auto built = prepare(*t, driver.settings, driver.share); !built) t->unbuildable = std::move(built.error());
  {
    MutexLock lock(driver.mu);
    if (!driver.stopping) {
      driver.incoming.push_back(std::move(t));
      t = nullptr;
    }
  }
  if (t) {
    t->fail(failure(Stage::send, t->request.url, "the HTTP client was shut down"));
    return id;
  }
  curl_multi_wakeup(driver.multi);
  return id;
}

void resume(void* client, TransferId id) {
  Driver& driver = static_cast<Drivers*>(client)->of(id);
  {
    MutexLock lock(driver.mu);
    driver.resumes.push_back(id);
  }
  curl_multi_wakeup(driver.multi);
}

void cancel(void* client, TransferId id) {
  Driver& driver = static_cast<Drivers*>(client)->of(id);
  {
    MutexLock lock(driver.mu);
    driver.cancels.push_back(id);
  }
  curl_multi_wakeup(driver.multi);
}

constexpr Backend kBackend{&create, &destroy, &start, &resume, &cancel};

}  // namespace

}  // namespace fw::http

extern "C" const fw::http::Backend* orvo_http_backend() { return &fw::http::kBackend; }
