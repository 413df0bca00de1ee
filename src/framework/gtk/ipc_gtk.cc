// The Linux backend's URI schemes: the application's own origin on the scheme its
// configuration names and the page IPC on "ipc", with the page scripts every web view
// starts with.
#include <libsoup/soup.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/guarded.h"
#include "base/mime.h"
#include "base/page_json.h"
#include "base/same_key.h"
#include "base/utf8.h"
#include "framework/access.h"
#include "framework/args.h"
#include "framework/asset_keys.h"
#include "framework/command_name.h"
#include "framework/gtk/app_state.h"
#include "framework/gtk/asset_stream.h"
#include "framework/gtk/block_reply.h"
#include "framework/gtk/ipc_script.h"
#include "framework/gtk/own_page_script.h"
#include "framework/own_content.h"
#include "framework/payload.h"

namespace fw {

namespace {

// Finishes the request with `body`, which WebKit reads in place: the buffer is moved into
// the response's GBytes and freed with it, never copied. A reply of the page IPC names the
// origin its CORS headers let read it (`cors_origin`); only the application's own pages
// may read a reply, and refusals are readable by whoever asked, so that a page learns why
// its call failed.
template <typename Buffer>
void finish(WebKitURISchemeRequest* request, int status, const char* content_type, Buffer body,
            const char* cors_origin = nullptr) {
  auto* owned = new Buffer(std::move(body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<Buffer*>(p); }, owned);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", content_type);
  soup_message_headers_append(h, "Cache-Control", "no-store");
  if (cors_origin) {
    soup_message_headers_append(h, "Access-Control-Allow-Origin", cors_origin);
    soup_message_headers_append(h, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_append(h, "Access-Control-Allow-Headers", "*");
    soup_message_headers_append(h, "Access-Control-Expose-Headers", "*");
  }
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// Hands the asset's bytes to WebKit as they are: one block for a small file, pieces made
// as WebKit reads them for a large one.
void serve_asset_now(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<AppState*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  for (const auto& key : asset_keys_for(path ? path : "")) {
    auto reader = state->context.assets ? state->context.assets->open(key) : nullptr;
    if (!reader) continue;
    const auto size = static_cast<gint64>(reader->size());
    g_autoptr(GInputStream) stream = asset_input_stream(std::move(reader));
    if (!stream) continue;  // unreadable counts as absent, as with get()
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, size);
    const std::string type = mime_type_for(key);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Content-Type", type.c_str());
    soup_message_headers_append(h, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    return;
  }
  finish(request, 404, "text/plain", to_valid_utf8(std::string("not found: ") + (path ? path : "")));
}

// WebKit calls this from C: a failure ends the request, never the program.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  guarded([&] { serve_asset_now(request, data); },
          [&](std::string_view why) {
            finish(request, 500, "text/plain", to_valid_utf8("cannot serve the asset: " + std::string(why)));
          });
}

// ---------------------------------------------------------------------------------------
// The page IPC

Headers request_headers(WebKitURISchemeRequest* request) {
  Headers out;
  out.items.reserve(8);  // what a call from the page usually carries
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer p) {
          if (g_ascii_strcasecmp(name, names().invoke_key_header.c_str()) != 0 &&
              g_ascii_strcasecmp(name, names().block_header.c_str()) != 0)
            static_cast<Headers*>(p)->items.emplace_back(name, value);
        },
        &out);
  }
  return out;
}

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  g_autoptr(GInputStream) stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buf[65536];
  for (;;) {
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buf, static_cast<std::size_t>(n));
  }
  return body;
}

void reply_error(WebKitURISchemeRequest* request, int status, std::string_view text,
                 const char* origin = app_origin().c_str()) {
  finish(request, status, "application/json", page_error_json(text), origin);
}

// The address of the page a web view shows, if any.
std::optional<std::string_view> page_uri(WebKitWebView* view) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!uri) return std::nullopt;
  return uri;
}

// `blocks`: the page can take a large raw reply as a block (its web process has the
// extension); the request then answers only the block's id.
void send_reply(WebKitURISchemeRequest* request, Reply reply, bool blocks) {
  switch (reply.kind) {
    case Reply::Kind::json:
      finish(request, 200, "application/json",
             reply.json_text.empty() ? page_json(reply.value) : std::move(reply.json_text), app_origin().c_str());
      break;
    case Reply::Kind::bytes:
      // A block goes only to the view that made the call, and only while it still shows
      // the application's own content.
      if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
          blocks && reply.bytes.size() >= kBlockThreshold && shows_own_content(view)) {
        if (auto named = send_block(view, reply.bytes)) {
          finish(request, 200, names().block_reply_type.c_str(), std::move(*named), app_origin().c_str());
          break;
        }
      }
      finish(request, 200, "application/octet-stream", std::move(reply.bytes), app_origin().c_str());
      break;
    case Reply::Kind::error: reply_error(request, 400, reply.error); break;
  }
}

std::string request_origin(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = h ? soup_message_headers_get_one(h, "Origin") : nullptr;
  return origin ? origin : app_origin();
}

// The IPC layer has refused every page but the application's own content before this
// check, so the caller's context is always local here. The framework gives each window one
// web view under the window's label.
tl::expected<void, std::string> command_allowed(const AppState& state, const std::string& key,
                                                const std::string& window_label) {
  return check_command_access(state.context.capabilities, key, window_label, window_label,
                              CommandGrant::Context::local);
}

// The way back to the request. A reply made on the main thread finishes the request at
// once (a synchronous command is answered before anything it queued runs); from other
// threads it is posted there. A reply that cannot be written out (memory) still finishes
// the request, with that failure.
Resolver resolver_for(WebKitURISchemeRequest* request, bool blocks) {
  g_object_ref(request);
  return Resolver([request, blocks](Reply reply) {
    auto send = [request, blocks, reply = std::move(reply)]() mutable {
      guarded(
          [&] { send_reply(request, std::move(reply), blocks); },
          [&](std::string_view why) { reply_error(request, 500, "the reply cannot be sent: " + std::string(why)); });
      g_object_unref(request);
    };
    if (on_main_thread())
      send();
    else
      post_main(std::move(send));
  });
}

// Hands "plugin:<name>|<command>" to the plug-in of that name after the capability check.
// The call goes to one plug-in only: one that declines may have moved from it, so the
// refusal goes through `resolver`, a copy kept aside.
void route_plugin_call(const AppState& state, const PluginCommand& target, Invoke call, const Resolver& resolver) {
  const std::string& command = call.command;
  const std::string& plugin = target.plugin;
  if (auto allowed = command_allowed(state, command, call.webview.window_label); !allowed) {
    resolver.reject(allowed.error());
    return;
  }
  call.scopes = scopes_for_command(state.context.capabilities, command, plugin);
  const std::string not_found = command_not_found(command);
  auto p = std::find_if(state.plugins.begin(), state.plugins.end(),
                        [&](const Plugin& candidate) { return candidate.name == plugin && candidate.handle; });
  if (p == state.plugins.end() || !p->handle(target.command, std::move(call))) resolver.reject(not_found);
}

// One call of the page. `resolver` is set once the request belongs to it: from then on
// every answer goes through it.
void serve_ipc(WebKitURISchemeRequest* request, AppState* state, std::optional<Resolver>& resolver) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // Preflights pass for every origin: the checks below decide, and refuse foreign pages.
  if (method && std::strcmp(method, "OPTIONS") == 0) {
    finish(request, 204, "text/plain", std::string(), request_origin(request).c_str());
    return;
  }
  SoupMessageHeaders* raw_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* key =
      raw_headers ? soup_message_headers_get_one(raw_headers, names().invoke_key_header.c_str()) : nullptr;
  if (!key || !same_key(key, state->invoke_key)) {
    reply_error(request, 403, "the call carries no valid invoke key", request_origin(request).c_str());
    return;
  }
  Headers headers = request_headers(request);
  if (!from_own_content(page_uri(webkit_uri_scheme_request_get_web_view(request)), headers.get("Origin"),
                        app_origin())) {
    reply_error(request, 403, "commands may only be called from the application's own pages",
                request_origin(request).c_str());
    return;
  }

  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string command = command_from_path(path ? path : "");
  auto payload = decode_payload(read_body(request), headers.get("Content-Type"));
  if (!payload) {
    reply_error(request, 400, "the call's arguments are not valid JSON: " + payload.error());
    return;
  }

  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  std::string label = state->label_of(view);
  resolver = resolver_for(request, soup_message_headers_get_one(raw_headers, names().block_header.c_str()) != nullptr);
  WebviewRef webview{label, std::make_shared<AppHandle>(state->self.lock())};
  Invoke call{command, std::move(*payload), std::move(headers), std::move(webview), *resolver, {}};

  if (auto target = split_plugin_command(call.command)) {
    route_plugin_call(*state, *target, std::move(call), *resolver);
    return;
  }
  if (!state->handler || !state->handler(std::move(call))) resolver->reject(command_not_found(command));
}

// WebKit calls this from C: whatever a command throws becomes the call's error reply.
void handle_ipc(WebKitURISchemeRequest* request, gpointer data) {
  std::optional<Resolver> resolver;
  guarded([&] { serve_ipc(request, static_cast<AppState*>(data), resolver); },
          [&](std::string_view why) {
            const std::string text = "the command failed: " + std::string(why);
            if (resolver)
              resolver->reject(text);
            else
              reply_error(request, 500, text);
          });
}

}  // namespace

void register_schemes(AppState& state) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(state.web_context);
  for (const char* scheme : {names().scheme.c_str(), kIpcScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(state.web_context, names().scheme.c_str(), serve_asset, &state, nullptr);
  webkit_web_context_register_uri_scheme(state.web_context, kIpcScheme, handle_ipc, &state, nullptr);
}

WebKitUserContentManager* page_content_manager(const AppState& state) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string script = ipc_init_script(state.invoke_key, names());
  for (const auto& p : state.plugins) script += p.init_script;
  // Only the application's own pages get the script (and with it the invoke key): a page
  // the window was navigated to elsewhere never sees it.
  const std::string own_pages = app_origin() + "/*";
  const gchar* const allow[] = {own_pages.c_str(), nullptr};
  g_autoptr(WebKitUserScript) user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, user_script);
  return ucm;
}

}  // namespace fw
