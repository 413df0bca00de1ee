#include "net/http_client.h"

#include <algorithm>
#include <asio/system_executor.hpp>
#include <new>
#include <optional>
#include <vector>

#include "base/shared_library.h"
#include "net/http_backend.h"

namespace fw::http {

namespace {

// Loads the HTTP stack once, on first use.
tl::expected<const Backend*, std::string> backend() {
  static const tl::expected<const Backend*, std::string> loaded = []() -> tl::expected<const Backend*, std::string> {
    auto symbol = library_symbol(kBackendModule, kBackendSymbol);
    if (!symbol) return tl::unexpected("cannot load the HTTP stack: " + symbol.error());
    return reinterpret_cast<const Backend* (*)()>(*symbol)();
  }();
  return loaded;
}

}  // namespace

bool is_body_failure(const Error& error) { return error.stage == Stage::body || error.stage == Stage::decode; }

tl::expected<Client*, std::string> Client::create_lasting(ClientSettings settings) {
  auto built = create(std::move(settings));
  if (!built) return tl::unexpected(built.error());
  return built->release();
}

tl::expected<std::unique_ptr<Client>, std::string> Client::create(ClientSettings settings) {
  auto stack = backend();
  if (!stack) return tl::unexpected(stack.error());
  auto driver = (*stack)->create(settings);
  if (!driver) return tl::unexpected(std::move(driver.error()));
  return std::unique_ptr<Client>(new Client(*stack, *driver));
}

Client::Client(const Backend* backend, void* driver) : backend_(backend), driver_(driver) {}

Client::~Client() { backend_->destroy(driver_); }

TransferId Client::start(Request request, Receiver receiver) {
  return backend_->start(driver_, std::move(request), std::move(receiver));
}

void Client::resume(TransferId id) { backend_->resume(driver_, id); }

void Client::cancel(TransferId id) { backend_->cancel(driver_, id); }

namespace {

// A body of unknown length, gathered in blocks as it arrives so that it is never copied to
// grow; placed once behind a prefix in a buffer of the exact size when complete. The first
// block is small (most such bodies are), each next one twice the one before, up to kBlock.
struct Blocks {
  static constexpr std::size_t kFirstBlock = std::size_t{16} << 10;
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::vector<Bytes> blocks;
  std::size_t size = 0;

  void append(const std::uint8_t* data, std::size_t n) {
    size += n;
    while (n > 0) {
      if (blocks.empty() || blocks.back().size() == blocks.back().capacity()) {
        const std::size_t next = blocks.empty() ? kFirstBlock : std::min(kBlock, 2 * blocks.back().capacity());
        blocks.emplace_back();
        blocks.back().reserve(next);
      }
      Bytes& back = blocks.back();
      const std::size_t take = std::min(n, back.capacity() - back.size());
      back.insert(back.end(), data, data + take);
      data += take;
      n -= take;
    }
  }
  Bytes behind(Bytes front) {
    Bytes out;
    out.reserve(front.size() + size);
    out.insert(out.end(), front.begin(), front.end());
    for (const Bytes& block : blocks) out.insert(out.end(), block.begin(), block.end());
    blocks.clear();
    return out;
  }
};

}  // namespace

void Client::collect(Request request, PrefixFn prefix, Bytes buffer, std::function<void(Result)> done) {
  // The largest body reserved ahead of its arrival from an announced length alone. A
  // reservation (or a later growth) that fails fails the request, through the client.
  static constexpr std::uint64_t kMaxReserve = std::uint64_t{1} << 30;
  struct Collected {
    Response response;
    PrefixFn prefix;
    std::function<void(Result)> done;
    std::uint64_t most_ahead = kMaxReserve;
    // With a prefix and a body whose decoded length was not announced: the prefix, and
    // the body in blocks until it is complete.
    std::optional<Bytes> front;
    Blocks blocks;
    std::string url;  // as asked for, for a failure of its own
  };
  auto c = std::make_shared<Collected>();
  c->url = request.url;
  c->most_ahead = std::min(kMaxReserve, request.max_body.value_or(kMaxReserve));
  c->prefix = std::move(prefix);
  c->done = std::move(done);
  buffer.clear();
  c->response.body = std::move(buffer);
  Receiver rx;
  rx.on_head = [c](const Response& head) {
    Bytes body = std::move(c->response.body);
    c->response = head;
    c->response.body = std::move(body);
    Bytes front = c->prefix ? c->prefix(head) : Bytes{};
    if (c->prefix && (!head.content_length || encoded_body(head))) {
      c->front = std::move(front);
      return;
    }
    const std::uint64_t length = head.content_length.value_or(0);
    c->response.body.reserve(front.size() + static_cast<std::size_t>(std::min(length, c->most_ahead)));
    c->response.body.insert(c->response.body.end(), front.begin(), front.end());
  };
  rx.on_data = [c](const std::uint8_t* data, std::size_t size) {
    if (c->front)
      c->blocks.append(data, size);
    else
      c->response.body.insert(c->response.body.end(), data, data + size);
    return true;
  };
  rx.on_end = [c](Ended end) {
    auto done = std::move(c->done);
    if (!end) return done(tl::unexpected(std::move(end.error())));
    if (c->front) {
      // The one buffer of the whole reply: without the memory for it the request fails.
      try {
        c->response.body = c->blocks.behind(std::move(*c->front));
      } catch (const std::bad_alloc&) {
        return done(tl::unexpected(failure(Stage::body, c->url, "out of memory: the response cannot be held")));
      }
    }
    done(std::move(c->response));
  };
  start(std::move(request), std::move(rx));
}

asio::any_io_executor Client::executor_fallback() { return asio::system_executor(); }

}  // namespace fw::http
