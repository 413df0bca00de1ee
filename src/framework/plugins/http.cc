#include "framework/plugins/http.h"

#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/ascii.h"
#include "base/mutex.h"
#include "base/percent_decode.h"
#include "base/strict_json.h"
#include "framework/args.h"
#include "framework/json_lists.h"
#include "framework/plugins/plugins.h"
#include "framework/scope.h"
#include "net/http_frame.h"
#include "platform/folders.h"

namespace fw::plugins {

namespace {

using nlohmann::json;

// Bodies are handed over in pieces of at most this size; a transfer pauses once this much
// is waiting twice over, and goes on when less than one piece is left.
constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr std::size_t kPauseAt = 2 * kPiece;
// A "fetch" that sends at once answers a body announced up to this size together with its
// head, in one reply, unless it decodes to more than a piece.
constexpr std::uint64_t kWholeBody = std::uint64_t{64} << 10;

std::string bad_arg(std::string_view name, std::string_view what) {
  return "fetch: the argument " + std::string(name) + " " + std::string(what);
}

tl::expected<bool, std::string> send_at_once(const Invoke& call, const std::string& fetch_header);

using Clock = std::chrono::steady_clock;

// One request of the page, from "fetch" until its body is read or it is cancelled.
struct Entry {
  enum class Stage { created, sending, reading };
  std::string window;  // the label of the window whose page made it
  std::mutex mu;
  Stage stage = Stage::created;
  fw::http::Request request;         // until sent
  fw::http::TransferId transfer = 0;
  std::optional<Resolver> send_waiter;  // fetch_send, until the head arrives
  bool whole = false;                   // the sender takes a small body with the head
  std::optional<json> held_head;        // the head, while its small body is on its way
  std::optional<Resolver> read_waiter;  // fetch_read_body, until a piece arrives
  std::deque<Bytes> pieces;          // the body read from the network, not yet by the page
  std::size_t buffered = 0;
  std::optional<std::uint64_t> left;  // body bytes still to come, when the length was announced
  bool paused = false;
  bool ended = false;
  std::optional<std::string> failure;
};

// The open requests by id, with the time the page last named each. Shared with the
// transfers' callbacks, which must never own the client (it would then be destroyed on its
// own thread).
struct Table {
  struct Slot {
    std::shared_ptr<Entry> entry;
    Clock::time_point touched;
  };
  Mutex mu;
  std::unordered_map<std::uint64_t, Slot> entries GUARDED_BY(mu);
  std::uint64_t next_id GUARDED_BY(mu) = 1;

  std::uint64_t add(std::shared_ptr<Entry> entry) {
    MutexLock lock(mu);
    const std::uint64_t id = next_id++;
    entries.emplace(id, Slot{std::move(entry), Clock::now()});
    return id;
  }
  std::shared_ptr<Entry> find(std::uint64_t id) {
    MutexLock lock(mu);
    auto it = entries.find(id);
    if (it == entries.end()) return nullptr;
    it->second.touched = Clock::now();
    return it->second.entry;
  }
  void forget(std::uint64_t id) {
    MutexLock lock(mu);
    entries.erase(id);
  }
  // Takes out the requests that `pick` names (it runs under the table's lock and may take
  // an entry's lock, never the other way round).
  template <typename Pick>
  std::vector<std::shared_ptr<Entry>> take_if(Pick pick) {
    std::vector<std::shared_ptr<Entry>> taken;
    MutexLock lock(mu);
    for (auto it = entries.begin(); it != entries.end();) {
      if (pick(it->second)) {
        taken.push_back(std::move(it->second.entry));
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
    return taken;
  }
};

struct HttpState {
  explicit HttpState(HttpSettings settings)
      : idle_unread(settings.idle_unread),
        fetch_header(std::move(settings.fetch_header)),
        cookie_jar(std::move(settings.cookie_jar)) {}
  const std::chrono::milliseconds idle_unread;
  const std::string fetch_header;
  std::shared_ptr<Table> table = std::make_shared<Table>();
  Mutex mu;
  std::optional<std::filesystem::path> cookie_jar GUARDED_BY(mu);
  std::unique_ptr<fw::http::Client> client GUARDED_BY(mu);
  std::string client_error GUARDED_BY(mu);

  fw::http::Client* get_client() {
    MutexLock lock(mu);
    if (!client && client_error.empty()) {
      fw::http::ClientSettings s;
      s.max_idle = std::chrono::seconds(90);  // no overall limit: the page reads bodies at its pace
      s.cookie_jar = cookie_jar;
      auto built = fw::http::Client::create(s);
      if (built) {
        client = std::move(*built);
      } else {
        client_error = "the HTTP plug-in's client could not be built: " + built.error();
      }
    }
    return client.get();
  }
};

// Stops the transfers of requests taken out of the table; their waiting calls reject.
void stop_all(HttpState& state, const std::vector<std::shared_ptr<Entry>>& taken) {
  for (const auto& entry : taken) {
    bool running;
    {
      std::lock_guard lock(entry->mu);
      running = entry->stage != Entry::Stage::created && !entry->ended;
    }
    if (running) state.get_client()->cancel(entry->transfer);
  }
}

// Frees the requests the page has left alone for `idle_unread`: never sent, or with a
// transfer that has ended (a body nobody reads, a failure nobody asked for).
void free_idle(HttpState& state) {
  const auto before = Clock::now() - state.idle_unread;
  (void)state.table->take_if([&](const Table::Slot& slot) {
    if (slot.touched > before) return false;
    std::lock_guard lock(slot.entry->mu);
    return slot.entry->stage == Entry::Stage::created || slot.entry->ended;
  });
}

std::string unknown_id(std::string_view command, std::uint64_t id) {
  return std::string(command) + ": no open request has the id " + std::to_string(id) +
         " (it is unknown, finished or cancelled)";
}

// Takes the next piece for the page: under the entry's lock. Sets `last` when the body is
// complete with it; false when nothing is there yet.
bool take_piece(Entry& e, Bytes& out, bool& last) {
  if (!e.pieces.empty()) {
    out = std::move(e.pieces.front());
    e.pieces.pop_front();
    e.buffered -= out.size();
  } else if (!e.ended) {
    return false;
  }
  last = e.ended && e.pieces.empty() && !e.failure;
  out.push_back(last ? 1 : 0);
  return true;
}

json head_json(const fw::http::Response& head, std::uint64_t id) {
  json headers = json::array();
  for (const auto& [name, value] : head.headers) headers.push_back({name, value});
  return {{"status", head.status},
          {"statusText", head.reason.value_or("")},
          {"url", head.url},
          {"headers", std::move(headers)},
          {"rid", id}};
}

// The response head arrived: the entry starts reading and fetch_send is answered, unless
// the sender takes a small body with the head (the answer then waits for the end).
void receive_head(Entry& entry, const fw::http::Response& head, std::uint64_t id) {
  std::optional<Resolver> waiter;
  {
    std::lock_guard lock(entry.mu);
    entry.stage = Entry::Stage::reading;
    // A compressed body may decode to more than announced; the hint only sizes buffers.
    if (head.content_length) {
      bool encoded = false;
      for (const auto& [name, value] : head.headers) encoded = encoded || name == "content-encoding";
      if (!encoded) entry.left = head.content_length;
    }
    if (entry.whole && head.content_length && *head.content_length <= kWholeBody) {
      entry.held_head = head_json(head, id);
      return;
    }
    waiter.swap(entry.send_waiter);
  }
  if (waiter) waiter->resolve(head_json(head, id));
}

// The answer of a send that took the body: N (4 bytes, big-endian), the head as N bytes
// of JSON, then the whole body.
Bytes head_with_body(const json& head, std::deque<Bytes>& pieces) {
  Bytes out = fw::http::frame_prefix(head.dump(-1, ' ', false, json::error_handler_t::replace));
  for (const Bytes& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
  pieces.clear();
  return out;
}

// Appends body bytes to the entry's pieces, under its lock. Each piece is written once into
// a buffer of its final size, + the end byte.
void append_body(Entry& entry, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    if (entry.pieces.empty() || entry.pieces.back().size() >= kPiece) {
      std::size_t want = kPiece;
      if (entry.left && *entry.left >= size)
        want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, *entry.left));
      entry.pieces.emplace_back();
      entry.pieces.back().reserve(std::max(want, std::min(size, kPiece)) + 1);
    }
    Bytes& back = entry.pieces.back();
    const std::size_t n = std::min(size, kPiece - back.size());
    back.insert(back.end(), data, data + n);
    entry.buffered += n;
    if (entry.left) *entry.left = *entry.left >= n ? *entry.left - n : 0;
    data += n;
    size -= n;
  }
}

// Body bytes arrived: a waiting fetch_read_body gets the next piece. False pauses the
// transfer (too much is waiting). A paused transfer may still hand over the rest of what it
// had read, and stays paused however little is then waiting: only a read that resumes it
// clears the flag.
bool receive_data(Entry& entry, const std::uint8_t* data, std::size_t size) {
  std::optional<Resolver> waiter, send_waiter;
  std::optional<json> head;
  Bytes piece;
  bool last = false;
  bool more;
  {
    std::lock_guard lock(entry.mu);
    append_body(entry, data, size);
    if (entry.read_waiter && take_piece(entry, piece, last)) waiter.swap(entry.read_waiter);
    if (entry.held_head && entry.buffered > kPiece) {
      // Decoded to more than it announced: the head goes alone, the page reads the rest.
      head.swap(entry.held_head);
      send_waiter.swap(entry.send_waiter);
    }
    more = entry.buffered < kPauseAt;
    if (!more) entry.paused = true;
  }
  if (waiter) waiter->resolve_bytes(std::move(piece));
  if (send_waiter) send_waiter->resolve(std::move(*head));
  return more;
}

// The transfer ended, with or without a failure: the waiting commands are answered.
void receive_end(Table& table, Entry& entry, std::uint64_t id, std::optional<std::string> failure) {
  std::optional<Resolver> send_waiter, read_waiter;
  Bytes piece, whole;
  bool last = false;
  {
    std::lock_guard lock(entry.mu);
    entry.ended = true;
    entry.failure = std::move(failure);
    send_waiter.swap(entry.send_waiter);
    if (send_waiter && entry.held_head && !entry.failure) whole = head_with_body(*entry.held_head, entry.pieces);
    if (entry.read_waiter && (entry.failure || take_piece(entry, piece, last))) read_waiter.swap(entry.read_waiter);
  }
  // The entry stays while the page can still read what is left (or learn the failure).
  if (send_waiter || (read_waiter && (entry.failure || last))) table.forget(id);
  if (send_waiter && !whole.empty()) {
    send_waiter->resolve_bytes(std::move(whole));
  } else if (send_waiter) {
    send_waiter->reject(entry.failure.value_or("fetch_send: the request ended without a response"));
  }
  if (read_waiter) {
    if (entry.failure) {
      read_waiter->reject(*entry.failure);
    } else {
      read_waiter->resolve_bytes(std::move(piece));
    }
  }
}

// The receiver of one entry's transfer; runs on the client's driver thread.
fw::http::Receiver receiver_for(const std::shared_ptr<Table>& table, const std::shared_ptr<Entry>& entry,
                                std::uint64_t id) {
  fw::http::Receiver rx;
  rx.on_head = [entry, id](const fw::http::Response& head) { receive_head(*entry, head, id); };
  rx.on_data = [entry](const std::uint8_t* data, std::size_t size) { return receive_data(*entry, data, size); };
  rx.on_end = [table, entry, id](fw::http::Ended end) {
    std::optional<std::string> failure;
    if (!end) failure = std::move(end.error().text);
    receive_end(*table, *entry, id, std::move(failure));
  };
  return rx;
}

// Sends the request of `entry` (named `id`); `call` is answered as fetch_send is.
void send_entry(const std::shared_ptr<HttpState>& state, std::uint64_t id, const std::shared_ptr<Entry>& entry,
                Invoke&& call) {
  fw::http::Client* client = state->get_client();
  if (!client) {
    state->table->forget(id);
    MutexLock lock(state->mu);
    return call.resolver.reject(state->client_error);
  }
  // Every hop must stay inside the scope, as the first URL did.
  UrlScope scope = call.scopes.command.value_or(UrlScope{});
  // Under the entry's lock: the transfer's callbacks wait until its id is known here.
  std::lock_guard lock(entry->mu);
  if (entry->stage != Entry::Stage::created)
    return call.resolver.reject("fetch_send: the request " + std::to_string(id) + " was sent already");
  entry->stage = Entry::Stage::sending;
  entry->send_waiter = call.resolver;
  fw::http::Request request = std::move(entry->request);
  request.allow_redirect = [scope](std::string_view url) { return url_in_scope(scope, url); };
  entry->transfer = client->start(std::move(request), receiver_for(state->table, entry, id));
}

// With the argument send = true, "fetch" also sends the request and answers as fetch_send
// does; a body announced up to kWholeBody then comes with the head in one reply.
void do_fetch(const std::shared_ptr<HttpState>& state, Invoke&& call) {
  const std::string& fetch_header = state->fetch_header;
  auto request = http_request_from(call, fetch_header);
  if (!request) return call.resolver.reject(request.error());
  auto send = send_at_once(call, fetch_header);
  if (!send) return call.resolver.reject(send.error());
  free_idle(*state);
  auto entry = std::make_shared<Entry>();
  entry->window = call.webview.window_label;
  entry->request = std::move(*request);
  entry->whole = *send;
  const std::uint64_t id = state->table->add(entry);
  if (!*send) return call.resolver.resolve(id);
  send_entry(state, id, entry, std::move(call));
}

void do_send(const std::shared_ptr<HttpState>& state, Invoke&& call) {
  auto id = arg_u64(call, "rid");
  if (!id) return call.resolver.reject(id.error());
  auto entry = state->table->find(*id);
  if (!entry) return call.resolver.reject(unknown_id("fetch_send", *id));
  send_entry(state, *id, entry, std::move(call));
}

void do_read(const std::shared_ptr<HttpState>& state, Invoke&& call) {
  auto id = arg_u64(call, "rid");
  if (!id) return call.resolver.reject(id.error());
  auto entry = state->table->find(*id);
  if (!entry) return call.resolver.reject(unknown_id("fetch_read_body", *id));
  Bytes piece;
  bool last = false;
  bool resume = false;
  std::optional<std::string> failure;
  {
    std::lock_guard lock(entry->mu);
    if (entry->stage != Entry::Stage::reading)
      return call.resolver.reject("fetch_read_body: the request " + std::to_string(*id) + " has no response yet");
    if (entry->read_waiter)
      return call.resolver.reject("fetch_read_body: a read of the request " + std::to_string(*id) +
                                  " is already waiting");
    if (entry->failure) {
      failure = entry->failure;
    } else if (!take_piece(*entry, piece, last)) {
      entry->read_waiter = call.resolver;
    }
    if (entry->paused && entry->buffered < kPiece) {
      entry->paused = false;
      resume = true;
    }
  }
  if (resume) state->get_client()->resume(entry->transfer);
  if (failure) {
    state->table->forget(*id);
    return call.resolver.reject(*failure);
  }
  if (piece.empty()) return;  // waits for the network
  if (last) state->table->forget(*id);
  call.resolver.resolve_bytes(std::move(piece));
}

void do_cancel(const std::shared_ptr<HttpState>& state, Invoke&& call) {
  auto id = arg_u64(call, "rid");
  if (!id) return call.resolver.reject(id.error());
  auto entry = state->table->find(*id);
  if (!entry) return call.resolver.reject(unknown_id(call.command.substr(call.command.find('|') + 1), *id));
  state->table->forget(*id);
  bool running;
  {
    std::lock_guard lock(entry->mu);
    running = entry->stage != Entry::Stage::created && !entry->ended;
  }
  if (running) state->get_client()->cancel(entry->transfer);
  call.resolver.resolve(nullptr);
}

// The named arguments of "fetch": the JSON payload, or for a raw body the call's header.
tl::expected<json, std::string> fetch_args(const Invoke& call, const std::string& fetch_header) {
  if (const auto* args = std::get_if<json>(&call.payload)) {
    if (!args->is_object())
      return tl::unexpected(std::string("fetch needs named arguments {url, method, headers, body, …}"));
    return *args;
  }
  auto header = call.headers.get(fetch_header);
  if (!header) return tl::unexpected("fetch with a raw body needs its arguments in the request header " + fetch_header);
  auto parsed = read_json(percent_decode(*header, PercentDecoded::bytes), {.byte_order_mark = true});
  if (!parsed && parsed.error().too_deep)
    return tl::unexpected("fetch: the request header " + fetch_header + " is " + parsed.error().text);
  if (!parsed || !parsed->is_object())
    return tl::unexpected("fetch: the request header " + fetch_header + " is not a JSON object");
  if (parsed->contains("body"))
    return tl::unexpected(std::string("fetch: a raw body and the argument body cannot both be given"));
  return std::move(*parsed);
}

using Checked = tl::expected<void, std::string>;

// The argument "send" of "fetch": true sends the request at once.
tl::expected<bool, std::string> send_at_once(const Invoke& call, const std::string& fetch_header) {
  auto args = fetch_args(call, fetch_header);
  if (!args) return tl::unexpected(args.error());
  auto it = args->find("send");
  if (it == args->end() || it->is_null()) return false;
  if (!it->is_boolean()) return tl::unexpected(bad_arg("send", "must be true or false"));
  return it->get<bool>();
}

std::optional<std::uint64_t> whole_number(const json& v) {
  if (!is_non_negative_integer(v)) return std::nullopt;
  return v.get<std::uint64_t>();
}

// The argument "headers": a list of [name, value] texts, names HTTP tokens, values without
// control characters.
Checked read_headers(const json& headers, fw::http::HeaderList& out) {
  auto pairs = json_header_list(headers, [](const std::string& name, const std::string& value) -> Checked {
    if (!is_http_token(name))
      return tl::unexpected(bad_arg("headers", "holds a name that is not a token: " + json(name).dump()));
    for (unsigned char c : value)
      if ((c < 0x20 && c != '\t') || c == 0x7F)
        return tl::unexpected(bad_arg("headers", "holds a control character (CR, LF, …) in the value of " + name));
    return {};
  });
  if (!pairs) {
    if (pairs.error().empty()) return tl::unexpected(bad_arg("headers", "must be a list of [name, value] texts"));
    return tl::unexpected(std::move(pairs.error()));
  }
  out = std::move(*pairs);
  return {};
}

// The argument "body": text, or a list of byte values 0-255.
Checked read_body(const json& body, Bytes& out) {
  if (body.is_string()) {
    const auto& text = body.get_ref<const std::string&>();
    out.assign(text.begin(), text.end());
    return {};
  }
  auto bytes = json_byte_list(body);
  if (!bytes) return tl::unexpected(bad_arg("body", "must be text, a list of byte values 0-255, or null"));
  out = std::move(*bytes);
  return {};
}

// The arguments "connectTimeout" and "maxRedirections", each absent when null.
Checked read_limits(const json* timeout, const json* redirections, fw::http::Request& request) {
  if (timeout) {
    auto ms = whole_number(*timeout);
    if (!ms || *ms == 0 || *ms > 24ull * 3600 * 1000)
      return tl::unexpected(bad_arg("connectTimeout", "must be a whole number of milliseconds from 1 to 86400000"));
    request.connect_timeout = std::chrono::milliseconds(*ms);
  }
  if (redirections) {
    auto n = whole_number(*redirections);
    if (!n || *n > 100) return tl::unexpected(bad_arg("maxRedirections", "must be a whole number from 0 to 100"));
    request.max_redirects = static_cast<long>(*n);
  }
  return {};
}

}  // namespace

tl::expected<fw::http::Request, std::string> http_request_from(const Invoke& call, const std::string& fetch_header) {
  auto parsed = fetch_args(call, fetch_header);
  if (!parsed) return tl::unexpected(parsed.error());
  const json& args = *parsed;
  auto arg = [&](const char* name) -> const json* {
    auto it = args.find(name);
    return it == args.end() || it->is_null() ? nullptr : &*it;
  };
  fw::http::Request request;

  const json* url = arg("url");
  if (!url || !url->is_string()) return tl::unexpected(bad_arg("url", "is required and must be text"));
  request.url = url->get<std::string>();
  if (!call.scopes.command || !url_in_scope(*call.scopes.command, request.url))
    return tl::unexpected("the HTTP plug-in may not reach " + request.url + ": the address is outside its scope");

  if (const json* method = arg("method")) {
    if (!method->is_string() || !is_http_token(method->get<std::string>()))
      return tl::unexpected(bad_arg("method", "must be an HTTP method name (a token such as GET or POST)"));
    request.method = method->get<std::string>();
  }

  if (const json* headers = arg("headers")) {
    if (auto ok = read_headers(*headers, request.headers); !ok) return tl::unexpected(ok.error());
  }
  if (const auto* raw = std::get_if<Bytes>(&call.payload)) {
    request.body = *raw;
  } else if (const json* body = arg("body")) {
    if (auto ok = read_body(*body, request.body); !ok) return tl::unexpected(ok.error());
  }
  if (auto ok = read_limits(arg("connectTimeout"), arg("maxRedirections"), request); !ok)
    return tl::unexpected(ok.error());
  // A proxy of the page's choosing would receive every request with the jar's cookies and
  // answer in the scope's name (a SOCKS proxy would connect anywhere): the requests go
  // through the system's proxy settings, as the network bridge's do.
  if (arg("proxy"))
    return tl::unexpected(bad_arg("proxy",
                                  "is not accepted: requests take the system's proxy settings (the environment's "
                                  "http_proxy, https_proxy and no_proxy)"));
  return request;
}

Plugin http(HttpSettings settings) {
  auto state = std::make_shared<HttpState>(std::move(settings));

  Plugin plugin;
  plugin.name = "http";
  // The jar's folder is known once the application's configuration is, before the first
  // page can call.
  plugin.window_created = [state](const Window&, const WindowSettings&, const AppConfig& config) {
    MutexLock lock(state->mu);
    if (!state->cookie_jar) state->cookie_jar = platform::local_data_dir() / config.identifier / ".cookies";
  };
  // The page goes with its window, and so do its requests.
  plugin.window_closing = [state](const Window& window) {
    const std::string& label = window.label();
    stop_all(*state, state->table->take_if([&](const Table::Slot& slot) { return slot.entry->window == label; }));
  };
  plugin.handle = [state](std::string_view command, Invoke&& call) {
    if (command == "fetch") {
      do_fetch(state, std::move(call));
    } else if (command == "fetch_send") {
      do_send(state, std::move(call));
    } else if (command == "fetch_read_body") {
      do_read(state, std::move(call));
    } else if (command == "fetch_cancel" || command == "fetch_cancel_body") {
      do_cancel(state, std::move(call));
    } else {
      return false;
    }
    return true;
  };
  return plugin;
}

Plugin http(const PageNames& names) {
  HttpSettings settings;
  settings.fetch_header = names.fetch_header;
  return http(std::move(settings));
}

}  // namespace fw::plugins
