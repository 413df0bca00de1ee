#include "framework/plugins/http.h"

#include "framework/ascii.h"
#include "framework/http_client.h"
#include "framework/http_frame.h"
#include "framework/plugins/plugins.h"
#include "framework/runtime.h"
#include "framework/scope.h"

namespace fw::plugins {

namespace {

tl::expected<fw::http::Client*, std::string> client() {
  static const auto shared = [] {
    fw::http::ClientSettings settings;
    settings.timeout = std::chrono::seconds(120);
    settings.max_idle = std::chrono::seconds(90);
    return fw::http::Client::create_lasting(settings);
  }();
  if (!shared) return tl::unexpected(std::string("the HTTP plug-in's client could not be built"));
  return *shared;
}

}  // namespace

tl::expected<fw::http::Request, std::string> http_request_from(const Invoke& call) {
  const auto* args = std::get_if<nlohmann::json>(&call.payload);
  if (!args || !args->is_object()) return tl::unexpected(std::string("fetch needs named arguments {url, method, headers, body}"));
  fw::http::Request request;

  auto url = args->find("url");
  if (url == args->end() || !url->is_string()) return tl::unexpected(std::string("fetch needs the argument url (text)"));
  request.url = url->get<std::string>();
  if (!call.scopes.command || !url_in_scope(*call.scopes.command, request.url))
    return tl::unexpected("the HTTP plug-in may not reach " + request.url + ": the address is outside its scope");

  if (auto method = args->find("method"); method != args->end() && !method->is_null()) {
    if (!method->is_string() || !is_http_token(method->get<std::string>()))
      return tl::unexpected(std::string("fetch's method must be an HTTP method name"));
    request.method = method->get<std::string>();
  }

  if (auto headers = args->find("headers"); headers != args->end() && !headers->is_null()) {
    bool ok = headers->is_array();
    for (const auto& pair : ok ? *headers : nlohmann::json::array()) {
      ok = pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string();
      if (!ok) break;
      request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    if (!ok) return tl::unexpected(std::string("fetch's headers must be a list of [name, value] texts"));
  }

  if (auto body = args->find("body"); body != args->end() && !body->is_null()) {
    bool ok = body->is_array();
    for (const auto& b : ok ? *body : nlohmann::json::array()) {
      ok = b.is_number_unsigned() ? b.get<std::uint64_t>() <= 255
                                  : b.is_number_integer() && b.get<std::int64_t>() >= 0 && b.get<std::int64_t>() <= 255;
      if (!ok) break;
      request.body.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
    }
    if (!ok) return tl::unexpected(std::string("fetch's body must be null or a list of byte values 0-255"));
  }
  return request;
}

asio::awaitable<void> http_fetch(Invoke call) {
  auto request = http_request_from(call);
  if (!request) {
    call.resolver.reject(request.error());
    co_return;
  }
  auto shared = client();
  if (!shared) {
    call.resolver.reject(shared.error());
    co_return;
  }
  fw::http::Request outgoing = std::move(*request);
  auto response = co_await (*shared)->fetch(std::move(outgoing));
  if (!response) {
    call.resolver.reject(response.error());
    co_return;
  }
  call.resolver.resolve_bytes(fw::http::response_frame(response->status, response->headers, response->body));
}

Plugin http() {
  Plugin plugin;
  plugin.name = "http";
  plugin.handle = [](std::string_view command, Invoke&& call) {
    if (command == "fetch") {
      runtime().spawn(http_fetch(std::move(call)));
    } else {
      call.resolver.reject("plugin:http|" + std::string(command) + " is not supported by this build: use fetch");
    }
    return true;
  };
  return plugin;
}

}  // namespace fw::plugins
