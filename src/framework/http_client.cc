/*
 * Runs HTTP requests through libcurl on one background thread per client. submit checks a request
 * and builds its easy handle on the caller's thread, then queues the Transfer under a mutex and
 * wakes the driver. The driver adds each transfer to the multi handle, drives them all, and calls
 * each done once with either a Response or a failure text. The header callback rebuilds only the
 * latest response head, so followed redirects and interim 1xx heads leave nothing behind.
 * Destroying the client fails every unfinished transfer and joins the thread.
 */
#include "framework/http_client.h"
#include "framework/ascii.h"

#include <curl/curl.h>

#include <algorithm>
#include <asio/system_executor.hpp>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace fw::http {

namespace {

constexpr std::string_view kBodyStage = "request or response body error";
constexpr std::string_view kDecodeStage = "error decoding response body";

// With url "u", ("builder error", "u", "invalid HTTP method") gives "builder error for url (u):
// invalid HTTP method". An empty reason leaves out the colon and everything after it.
std::string failure(std::string_view stage, std::string_view url, std::string_view reason) {
  std::string text(stage);
  text += " for url (";
  text += url;
  text += ")";
  if (!reason.empty()) {
    text += ": ";
    text += reason;
  }
  return text;
}


// Field values may hold visible ASCII, blanks, tabs and bytes of 0x80 and above; control
// characters (CR and LF above all) would let a value smuggle in further header lines.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// The leading side strips only blanks and tabs, while the trailing side also strips the CR and LF
// left on header lines.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// A head with one of these statuses and a Location header is taken as one that libcurl followed,
// not as the final head.
bool is_followed_redirect(long status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

void global_init() {
  static std::once_flag once;
  // Runs once per process, however many clients are created.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  Request request;
  std::function<void(Result)> done;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  Response response;
  // The state of the response head being read: a new status line starts a new head.
  bool any_head = false;
  bool head_complete = false;
  bool head_has_location = false;
  long head_status = 0;
  // libcurl writes its detailed message here, and failure_text prefers it over the generic text
  // for the code.
  char errbuf[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    // The driver removes the easy handle from the multi handle before it frees the Transfer.
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }

  // True once the head of the response that the body belongs to has arrived.
  bool final_head() const {
    // For example, a 301 with a Location is followed, so the body belongs to a later head, while a
    // 301 without one, or a 200, is final. A 1xx head never completes.
    return head_complete && head_status >= 200 &&
           !(is_followed_redirect(head_status) && head_has_location);
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Returning n tells libcurl the whole line was taken; any other count would abort the transfer.
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.substr(0, 5) == "HTTP/") {
    // Each status line starts a new head, clearing the headers and reason of a redirect or a 100
    // Continue that came before it.
    t->any_head = true;
    t->head_complete = false;
    t->head_has_location = false;
    t->response.headers.clear();
    t->response.reason.reset();
    t->head_status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      long code = 0;
      std::size_t i = 0;
      // Reads at most three digits after the first space: "HTTP/1.1 404 Not Found" gives 404 and
      // the reason "Not Found".
      for (; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) code = code * 10 + (rest[i] - '0');
      t->head_status = code;
      // HTTP/2 and HTTP/3 lines carry no reason phrase, so the reason stays unset. An HTTP/1 line
      // with a code but no phrase gives an empty reason.
      if (line.substr(0, 7) != "HTTP/2 " && line.substr(0, 7) != "HTTP/3 " && i < rest.size() && rest[i] == ' ')
        t->response.reason = std::string(rest.substr(i + 1));
      else if (line.substr(0, 7) != "HTTP/2 " && line.substr(0, 7) != "HTTP/3 ")
        t->response.reason = std::string();
    }
    return n;
  }
  if (t->head_complete) return n;  // trailers after the body are not part of the head
  if (line.empty()) {
    // The blank line that ends a 1xx head does not complete it, so the next status line clears the
    // interim headers.
    if (t->head_status >= 200) t->head_complete = true;
    return n;
  }
  // A line starting with a blank or tab continues the previous value, joined to it by one space.
  if ((line.front() == ' ' || line.front() == '\t') && !t->response.headers.empty()) {
    auto& value = t->response.headers.back().second;  // folded continuation line
    std::string_view more = trim(line);
    if (!more.empty()) {
      if (!value.empty()) value += ' ';
      value += more;
    }
    return n;
  }
  auto colon = line.find(':');
  // A line without a colon is dropped.
  if (colon == std::string_view::npos) return n;
  std::string name(trim(line.substr(0, colon)));
  for (auto& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (name == "location") t->head_has_location = true;
  t->response.headers.emplace_back(std::move(name), std::string(trim(line.substr(colon + 1))));
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->response.body.insert(t->response.body.end(), reinterpret_cast<const std::uint8_t*>(data),
                          reinterpret_cast<const std::uint8_t*>(data) + n);
  return n;
}

std::string failure_text(const Transfer& t, CURLcode rc) {
  std::string_view reason = t.errbuf[0] ? std::string_view(t.errbuf) : curl_easy_strerror(rc);
  const std::string& url = t.request.url;
  switch (rc) {
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_NOT_BUILT_IN:
      return failure("builder error", url, reason);
    case CURLE_UNSUPPORTED_PROTOCOL:
      // An unsupported protocol after a head has arrived means a redirect pointed away from http
      // and https. Before any head, it was the request's own URL.
      return failure(t.any_head ? "error following redirect" : "builder error", url, reason);
    case CURLE_TOO_MANY_REDIRECTS:
      return failure("error following redirect", url, reason);
    case CURLE_BAD_CONTENT_ENCODING:
      // Once the final head is in, a failure belongs to the body; before that, it counts as a
      // failure to send the request.
      return failure(t.final_head() ? kDecodeStage : "error sending request", url, reason);
    default:
      return failure(t.final_head() ? kBodyStage : "error sending request", url, reason);
  }
}

// Builds the easy handle of one request; the failure text when the request cannot be built.
std::optional<std::string> prepare(Transfer& t, const ClientSettings& s) {
  const Request& r = t.request;
  // Header names and the method must be HTTP tokens, and values must be free of control
  // characters; all of this is checked before any handle is made.
  for (const auto& [name, value] : r.headers) {
    if (!fw::is_http_token(name)) return failure("builder error", r.url, "invalid HTTP header name");
    if (!valid_header_value(value)) return failure("builder error", r.url, "invalid HTTP header value");
  }
  if (!fw::is_http_token(r.method))
    return failure("builder error", r.url, "invalid HTTP method");

  t.easy = curl_easy_init();
  if (!t.easy) return failure("builder error", r.url, "cannot create a transfer");
  CURL* e = t.easy;
  bool ok = true;
  // ok turns false at the first refused option, and the short-circuit then skips every later
  // setopt. Below, redirects are followed only when max_redirects is above 0, and only to http or
  // https, and an empty accept encoding lets libcurl offer and decode every encoding it supports.
  auto set = [&](CURLoption opt, auto value) { ok = ok && curl_easy_setopt(e, opt, value) == CURLE_OK; };

  set(CURLOPT_URL, r.url.c_str());
  set(CURLOPT_PRIVATE, static_cast<void*>(&t));
  set(CURLOPT_ERRORBUFFER, t.errbuf);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, s.max_redirects > 0 ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, s.max_redirects);
  set(CURLOPT_ACCEPT_ENCODING, "");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(s.timeout.count()));
  set(CURLOPT_MAXAGE_CONN, static_cast<long>(s.max_idle.count()));
  // The same count serves as both the idle time and the interval between keepalive probes.
  if (s.keepalive) {
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, static_cast<long>(s.keepalive->count()));
    set(CURLOPT_TCP_KEEPINTVL, static_cast<long>(s.keepalive->count()));
  }
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));

  // POSTFIELDS keeps a pointer rather than a copy, and the pointer targets the request stored in
  // the Transfer, which lives until the transfer ends.
  const bool has_body = !r.body.empty();
  if (has_body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    set(CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(r.body.data()));
    // A body with another method, such as PUT, is sent as a POST transfer under that method's
    // name.
    if (r.method != "POST") set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
  } else if (r.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (r.method == "POST") {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  } else {
    set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }

  // libcurl's own defaults for bodies (a form content type, "Expect: 100-continue") are not
  // what the caller asked for; an empty "Name:" line removes them.
  bool caller_type = false, caller_expect = false;
  for (const auto& [name, value] : r.headers) {
    caller_type = caller_type || fw::ascii_iequals(name, "content-type");
    caller_expect = caller_expect || fw::ascii_iequals(name, "expect");
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(t.header_list, line.c_str());
    if (!next) return failure("builder error", r.url, "out of memory");
    t.header_list = next;
  }
  if (!caller_type && (has_body || r.method == "POST")) t.header_list = curl_slist_append(t.header_list, "Content-Type:");
  if (!caller_expect) t.header_list = curl_slist_append(t.header_list, "Expect:");
  set(CURLOPT_HTTPHEADER, t.header_list);
  // A refused option anywhere above surfaces only here, after the header list has been built.
  if (!ok) return failure("builder error", r.url, "the transfer refused an option");
  return std::nullopt;
}

}  // namespace

bool is_body_failure(std::string_view text) {
  // Matches on the stage prefix that failure puts first, so any text built with either stage
  // counts as a body failure.
  return text.substr(0, kBodyStage.size()) == kBodyStage ||
         text.substr(0, kDecodeStage.size()) == kDecodeStage;
}

struct Client::Driver {
  ClientSettings settings;
  CURLM* multi = nullptr;
  std::mutex mu;
  std::vector<std::unique_ptr<Transfer>> incoming;  // guarded by mu
  bool stopping = false;                            // guarded by mu
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> running;  // driver thread only
  std::thread thread;

  // Each pass takes the queued transfers and adds them, then drives all transfers once and hands
  // out the finished ones. It then sleeps in curl_multi_poll for up to a second, or until submit
  // or the destructor calls curl_multi_wakeup.
  void run() {
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> fresh;
      {
        std::lock_guard lock(mu);
        // Stopping is checked at the top of a pass, and whatever is still queued is then failed
        // below instead of started.
        if (stopping) break;
        fresh.swap(incoming);
      }
      for (auto& t : fresh) {
        CURL* e = t->easy;
        // A handle that the multi handle refuses fails at once, with its own text.
        if (curl_multi_add_handle(multi, e) != CURLM_OK) {
          std::string text = failure("error sending request", t->request.url, "cannot start the transfer");
          complete(std::move(t), std::move(text));
          continue;
        }
        running.emplace(e, std::move(t));
      }
      int still = 0;
      curl_multi_perform(multi, &still);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* e = msg->easy_handle;
        CURLcode rc = msg->data.result;
        curl_multi_remove_handle(multi, e);
        auto it = running.find(e);
        if (it == running.end()) continue;
        auto t = std::move(it->second);
        running.erase(it);
        if (rc == CURLE_OK) {
          long status = 0;
          // The response code is that of the last response received, the one after any followed
          // redirects.
          curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
          t->response.status = status;
          auto done = std::move(t->done);
          Response resp = std::move(t->response);
          // The Transfer and its easy handle are freed before done runs, so the callback receives
          // only the moved-out Response, on the driver thread.
          t.reset();
          done(std::move(resp));
        } else {
          std::string text = failure_text(*t, rc);
          complete(std::move(t), std::move(text));
        }
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Shutting down: everything not finished fails.
    std::vector<std::unique_ptr<Transfer>> left;
    {
      std::lock_guard lock(mu);
      left.swap(incoming);
    }
    // Running transfers are removed from the multi handle before their Transfers are failed and
    // freed.
    for (auto& [e, t] : running) {
      curl_multi_remove_handle(multi, e);
      left.push_back(std::move(t));
    }
    running.clear();
    for (auto& t : left) {
      std::string url = t->request.url;
      complete(std::move(t), failure("error sending request", url, "the HTTP client was shut down"));
    }
  }

  // Frees the Transfer before calling done, on whichever thread calls it: the caller's from
  // submit, the driver's otherwise.
  static void complete(std::unique_ptr<Transfer> t, std::string error) {
    auto done = std::move(t->done);
    t.reset();
    done(tl::unexpected(std::move(error)));
  }
};

tl::expected<Client*, std::string> Client::create_lasting(ClientSettings settings) {
  auto built = create(std::move(settings));
  if (!built) return tl::unexpected(built.error());
  // The caller gets a raw pointer that nothing here deletes, so the driver thread keeps running
  // unless the caller deletes the client.
  return built->release();
}

tl::expected<std::unique_ptr<Client>, std::string> Client::create(ClientSettings settings) {
  global_init();
  auto d = std::make_unique<Driver>();
  d->settings = settings;
  d->multi = curl_multi_init();
  if (!d->multi) return tl::unexpected(std::string("cannot create a libcurl multi handle"));
  Driver* raw = d.get();
  try {
    // The thread holds a raw pointer to the Driver. The Client owns the Driver and joins the
    // thread in its destructor before the Driver goes.
    d->thread = std::thread([raw] { raw->run(); });
  } catch (const std::exception& e) {
    // If the thread cannot start, the multi handle is cleaned up here and the Driver is freed with
    // no thread to join.
    curl_multi_cleanup(d->multi);
    return tl::unexpected(std::string("cannot start the HTTP client's thread: ") + e.what());
  }
  return std::unique_ptr<Client>(new Client(std::move(d)));
}

Client::Client(std::unique_ptr<Driver> driver) : driver_(std::move(driver)) {}

Client::~Client() {
  {
    std::lock_guard lock(driver_->mu);
    // Set under the lock, so a concurrent submit either queues before the flag and is failed by
    // run's shutdown path, or sees the flag and fails itself.
    driver_->stopping = true;
  }
  // Wakes the driver out of curl_multi_poll, so it sees the flag without waiting up to a second.
  curl_multi_wakeup(driver_->multi);
  // While this join waits, the driver thread runs the done of every unfinished transfer.
  driver_->thread.join();
  curl_multi_cleanup(driver_->multi);
}

void Client::submit(Request request, std::function<void(Result)> done) {
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  t->done = std::move(done);
  // Checking and setup run on the caller's thread, and on failure done is called there before
  // submit returns.
  if (auto error = prepare(*t, driver_->settings)) {
    Driver::complete(std::move(t), std::move(*error));
    return;
  }
  {
    std::lock_guard lock(driver_->mu);
    if (driver_->stopping) {
      std::string url = t->request.url;
      Driver::complete(std::move(t), failure("error sending request", url, "the HTTP client was shut down"));
      return;
    }
    driver_->incoming.push_back(std::move(t));
  }
  // Wakes the poll, so the new transfer is added at once rather than after up to a second.
  curl_multi_wakeup(driver_->multi);
}

// A system executor, with no io_context to own or run.
asio::any_io_executor Client::executor_fallback() { return asio::system_executor(); }

}  // namespace fw::http
