// The Linux backend of the framework: GTK 3 windows with WebKitGTK web views, the
// application's own origin on the "orvo" scheme and the page IPC on the "ipc" scheme.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <openssl/rand.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <thread>

#include "framework/access.h"
#include "framework/app.h"
#include "framework/args.h"
#include "framework/gtk/ipc_script.h"
#include "framework/gtk/mime.h"
#include "framework/gtk/window_state_gtk.h"

namespace fw {

namespace {

constexpr char kAppScheme[] = "orvo";
constexpr char kIpcScheme[] = "ipc";
constexpr char kAppOrigin[] = "orvo://localhost";
constexpr char kKeyHeader[] = "Orvo-Invoke-Key";

std::thread::id g_main_thread;

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

// Runs `fn` on the main loop (soon, never inside the caller).
void post_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Runs `fn` on the main thread and waits for its result.
template <typename Fn>
auto on_main_sync(Fn fn) -> decltype(fn()) {
  if (on_main_thread()) return fn();
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto result = task.get_future();
  post_main([&task] { task(); });
  return result.get();
}

}  // namespace

struct WindowEntry {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

struct AppState {
  AppContext context;
  InvokeHandler handler;
  SetupHook setup;
  std::vector<Plugin> plugins;
  std::string invoke_key;
  WebKitWebContext* web_context = nullptr;
  std::map<std::string, WindowEntry> windows;  // main thread only
  std::weak_ptr<AppState> self;
  bool automation = false;

  const WindowEntry* find(std::string_view label) const {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : &it->second;
  }
  std::string label_of(WebKitWebView* view) const {
    for (const auto& [label, entry] : windows)
      if (entry.view == view) return label;
    return {};
  }
};

// ---------------------------------------------------------------------------------------
// Window

Window::Window(std::shared_ptr<AppState> app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}

bool Window::is_visible() const {
  return on_main_sync([&] {
    const auto* w = app_->find(label_);
    return w && gtk_widget_get_visible(w->window);
  });
}

bool Window::is_minimized() const {
  return on_main_sync([&] {
    const auto* w = app_->find(label_);
    if (!w) return false;
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

bool Window::is_focused() const {
  return on_main_sync([&] {
    const auto* w = app_->find(label_);
    return w && gtk_window_is_active(GTK_WINDOW(w->window));
  });
}

tl::expected<std::uint64_t, std::string> Window::native_handle() const {
  return on_main_sync([&]() -> tl::expected<std::uint64_t, std::string> {
    const auto* w = app_->find(label_);
    if (!w) return tl::unexpected("the window " + label_ + " no longer exists");
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    if (!gdk) return tl::unexpected(std::string("the window is not realised yet"));
    if (!GDK_IS_X11_WINDOW(gdk)) return tl::unexpected(std::string("the window has no X11 id (not an X11 display)"));
    return static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk));
  });
}

void Window::eval(std::string script) const {
  post_main([app = app_, label = label_, script = std::move(script)] {
    if (const auto* w = app->find(label))
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void Window::print() const {
  post_main([app = app_, label = label_] {
    const auto* w = app->find(label);
    if (!w) return;
    WebKitPrintOperation* op = webkit_print_operation_new(w->view);
    webkit_print_operation_run_dialog(op, GTK_WINDOW(w->window));
    g_object_unref(op);
  });
}

WindowGeometry Window::geometry() const {
  return on_main_sync([&] {
    const auto* w = app_->find(label_);
    return w ? read_window_geometry(GTK_WINDOW(w->window)) : WindowGeometry{};
  });
}

void Window::restore_geometry(const GeometryRestore& restore) const {
  on_main_sync([&] {
    if (const auto* w = app_->find(label_)) apply_window_geometry(GTK_WINDOW(w->window), restore);
  });
}

std::vector<ScreenRect> Window::monitors() const {
  return on_main_sync([&] {
    const auto* w = app_->find(label_);
    return w ? display_monitors(GTK_WINDOW(w->window)) : std::vector<ScreenRect>{};
  });
}

// ---------------------------------------------------------------------------------------
// AppHandle

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  bool exists = on_main_sync([&] { return state_->find(label) != nullptr; });
  if (!exists) return std::nullopt;
  return Window(state_, std::string(label));
}

void AppHandle::emit(std::string_view event, nlohmann::json payload) const {
  std::string script = "window.__ORVO_IPC__ && window.__ORVO_IPC__.dispatch(" + nlohmann::json(event).dump() + "," +
                       payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
  post_main([state = state_, script = std::move(script)] {
    for (const auto& [label, entry] : state->windows)
      webkit_web_view_evaluate_javascript(entry.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void AppHandle::exit(int code) const {
  post_main([code] { std::exit(code); });
}

// ---------------------------------------------------------------------------------------
// The application's own origin

namespace {

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  auto* copy = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(copy->data(), copy->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", content_type.c_str());
  soup_message_headers_append(h, "Cache-Control", "no-store");
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The asset keys a request path is tried as, in order.
std::vector<std::string> asset_keys_for(std::string path) {
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (char* decoded = g_uri_unescape_string(path.c_str(), nullptr)) {
    path = decoded;
    g_free(decoded);
  }
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  return {make_asset_key(path), make_asset_key(path + ".html"), make_asset_key(path + "/index.html"),
          make_asset_key("index.html")};
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<AppState*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  for (const auto& key : asset_keys_for(path ? path : "")) {
    if (auto bytes = state->context.assets ? state->context.assets->get(key) : std::nullopt) {
      finish(request, 200, mime_type_for(key), std::string(bytes->begin(), bytes->end()));
      return;
    }
  }
  finish(request, 404, "text/plain", std::string("not found: ") + (path ? path : ""));
}

// ---------------------------------------------------------------------------------------
// The page IPC

Headers request_headers(WebKitURISchemeRequest* request) {
  Headers out;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer p) {
          if (g_ascii_strcasecmp(name, kKeyHeader) != 0) static_cast<Headers*>(p)->items.emplace_back(name, value);
        },
        &out);
  }
  return out;
}

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buf[65536];
  for (;;) {
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buf, static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

// Only the application's own pages may read a reply; refusals are readable by whoever
// asked, so that a page learns why its call failed.
std::vector<std::pair<std::string, std::string>> cors_headers(std::string_view origin = kAppOrigin) {
  return {{"Access-Control-Allow-Origin", std::string(origin)},
          {"Access-Control-Allow-Methods", "POST"},
          {"Access-Control-Allow-Headers", "*"},
          {"Access-Control-Expose-Headers", "*"}};
}

void reply_error(WebKitURISchemeRequest* request, int status, const std::string& text,
                 std::string_view origin = kAppOrigin) {
  finish(request, status, "application/json", nlohmann::json(text).dump(), cors_headers(origin));
}

void send_reply(WebKitURISchemeRequest* request, const Reply& reply) {
  switch (reply.kind) {
    case Reply::Kind::json:
      finish(request, 200, "application/json",
             reply.json_text.empty() ? reply.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                                     : reply.json_text,
             cors_headers());
      break;
    case Reply::Kind::bytes:
      finish(request, 200, "application/octet-stream", std::string(reply.bytes.begin(), reply.bytes.end()),
             cors_headers());
      break;
    case Reply::Kind::error:
      reply_error(request, 400, reply.error);
      break;
  }
}

std::string request_origin(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = h ? soup_message_headers_get_one(h, "Origin") : nullptr;
  return origin ? origin : kAppOrigin;
}

// Compares in time independent of where the texts differ.
bool keys_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Whether the page that sent the request is the application's own content.
bool from_own_content(WebKitURISchemeRequest* request, const Headers& headers) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  std::string prefix = std::string(kAppOrigin) + "/";
  if (!uri || std::strncmp(uri, prefix.c_str(), prefix.size()) != 0) return false;
  auto origin = headers.get("Origin");
  return origin && *origin == kAppOrigin;
}

// The IPC layer has refused every page but the application's own content before this
// check, so the caller's context is always local here. The framework gives each window one
// web view under the window's label.
tl::expected<void, std::string> command_allowed(const AppState& state, const std::string& key,
                                                const std::string& window_label) {
  return check_command_access(state.context.capabilities, key, window_label, window_label,
                              CommandGrant::Context::local);
}

void handle_ipc(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<AppState*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // Preflights pass for every origin: the checks below decide, and refuse foreign pages.
  if (method && std::strcmp(method, "OPTIONS") == 0) {
    finish(request, 204, "text/plain", "", cors_headers(request_origin(request)));
    return;
  }
  SoupMessageHeaders* raw_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* key = raw_headers ? soup_message_headers_get_one(raw_headers, kKeyHeader) : nullptr;
  if (!key || !keys_equal(key, state->invoke_key)) {
    reply_error(request, 403, "the call carries no valid invoke key", request_origin(request));
    return;
  }
  Headers headers = request_headers(request);
  if (!from_own_content(request, headers)) {
    reply_error(request, 403, "commands may only be called from the application's own pages",
                request_origin(request));
    return;
  }

  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string command = raw_path && raw_path[0] == '/' ? raw_path + 1 : (raw_path ? raw_path : "");
  if (char* decoded = g_uri_unescape_string(command.c_str(), nullptr)) {
    command = decoded;
    g_free(decoded);
  }

  std::string body = read_body(request);
  Payload payload;
  auto content_type = headers.get("Content-Type");
  if (content_type && content_type->starts_with("application/octet-stream")) {
    payload = Bytes(body.begin(), body.end());
  } else if (body.empty()) {
    payload = nlohmann::json::object();
  } else {
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded()) {
      reply_error(request, 400, "the call's arguments are not valid JSON");
      return;
    }
    payload = std::move(parsed);
  }

  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  std::string label = state->label_of(view);

  g_object_ref(request);
  // A reply made on the main thread finishes the request at once (a synchronous command
  // is answered before anything it queued runs); from other threads it is posted there.
  Resolver resolver([request](Reply reply) {
    auto send = [request, reply = std::move(reply)]() mutable {
      send_reply(request, reply);
      g_object_unref(request);
    };
    if (on_main_thread())
      send();
    else
      post_main(std::move(send));
  });

  Invoke call{command, std::move(payload), std::move(headers),
              WebviewRef{label, std::make_shared<AppHandle>(state->self.lock())}, resolver, {}};

  if (command.starts_with("plugin:")) {
    auto bar = command.find('|');
    std::string plugin = command.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    std::string name = bar == std::string::npos ? "" : command.substr(bar + 1);
    if (auto allowed = command_allowed(*state, command, label); !allowed) {
      resolver.reject(allowed.error());
      return;
    }
    call.scopes = scopes_for_command(state->context.capabilities, command, plugin);
    for (auto& p : state->plugins) {
      if (p.name == plugin && p.handle && p.handle(name, std::move(call))) return;
    }
    resolver.reject(command_not_found(command));
    return;
  }
  if (!state->handler || !state->handler(std::move(call))) resolver.reject(command_not_found(command));
}

// ---------------------------------------------------------------------------------------
// Windows

gboolean on_zoom_key(GtkWidget*, GdkEventKey* event, gpointer view_ptr) {
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  auto* view = static_cast<WebKitWebView*>(view_ptr);
  double zoom = webkit_web_view_get_zoom_level(view);
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      webkit_web_view_set_zoom_level(view, std::min(zoom + 0.1, 5.0));
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      webkit_web_view_set_zoom_level(view, std::max(zoom - 0.1, 0.3));
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      webkit_web_view_set_zoom_level(view, 1.0);
      return TRUE;
    default:
      return FALSE;
  }
}

GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
  auto* copy = new Bytes(icon.rgba);
  return gdk_pixbuf_new_from_data(
      copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width), static_cast<int>(icon.height),
      static_cast<int>(icon.width * 4), [](guchar*, gpointer p) { delete static_cast<Bytes*>(p); }, copy);
}

WebKitUserContentManager* content_manager(const AppState& state) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string script = ipc_init_script(state.invoke_key);
  for (const auto& p : state.plugins) script += p.init_script;
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, user_script);
  webkit_user_script_unref(user_script);
  return ucm;
}

// A window on its way to closing: the plug-ins hear of it once.
struct ClosingWindow {
  std::weak_ptr<AppState> app;
  std::string label;
  bool notified = false;
  void notify() {
    if (notified) return;
    notified = true;
    auto s = app.lock();
    if (!s || !s->find(label)) return;
    Window handle(s, label);
    for (const auto& p : s->plugins)
      if (p.window_closing) p.window_closing(handle);
  }
};

void create_window(AppState& state, const WindowSettings& settings) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(settings.width),
                              static_cast<int>(settings.height));
  GdkGeometry geometry{};
  int hints = 0;
  if (settings.min_width || settings.min_height) {
    geometry.min_width = static_cast<int>(settings.min_width.value_or(0));
    geometry.min_height = static_cast<int>(settings.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (settings.max_width || settings.max_height) {
    geometry.max_width = static_cast<int>(settings.max_width.value_or(G_MAXSHORT));
    geometry.max_height = static_cast<int>(settings.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), settings.decorations);
  gtk_window_set_deletable(GTK_WINDOW(window), settings.closable);
  if (settings.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (settings.x && settings.y) gtk_window_move(GTK_WINDOW(window), static_cast<int>(*settings.x), static_cast<int>(*settings.y));
  if (state.context.window_icon) {
    GdkPixbuf* pixbuf = icon_pixbuf(*state.context.window_icon);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
  }

  WebKitUserContentManager* ucm = content_manager(state);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.web_context,
                                            "user-content-manager", ucm, "is-controlled-by-automation",
                                            state.automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  if (settings.zoom_hotkeys_enabled) g_signal_connect(window, "key-press-event", G_CALLBACK(on_zoom_key), view);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  state.windows[settings.label] = WindowEntry{window, view};
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  // Closing by the window manager, and by the page (window.close(), or a WebDriver client),
  // first lets the plug-ins see the whole window.
  auto* closing = new ClosingWindow{state.self, settings.label};
  g_signal_connect_data(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                          static_cast<ClosingWindow*>(p)->notify();
                          return FALSE;
                        }),
                        closing, +[](gpointer p, GClosure*) { delete static_cast<ClosingWindow*>(p); },
                        G_CONNECT_DEFAULT);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer p) {
                     auto* c = static_cast<ClosingWindow*>(p);
                     c->notify();
                     if (auto s = c->app.lock())
                       if (const auto* w = s->find(c->label)) gtk_widget_destroy(w->window);
                   }),
                   closing);

  Window handle(state.self.lock(), settings.label);
  for (const auto& p : state.plugins)
    if (p.window_created) p.window_created(handle, settings, state.context.configuration);

  std::string url = std::string(kAppOrigin) + "/" + (settings.url.starts_with("/") ? settings.url.substr(1) : settings.url);
  webkit_web_view_load_uri(view, url.c_str());
  if (settings.visible) gtk_widget_show_all(window);
}

#ifdef ORVO_ALLOW_AUTOMATION
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* state = static_cast<AppState*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, state->context.configuration.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) -> WebKitWebView* {
                     auto* s = static_cast<AppState*>(p);
                     auto it = s->windows.find("main");
                     if (it == s->windows.end() && !s->windows.empty()) it = s->windows.begin();
                     return it == s->windows.end() ? nullptr : it->second.view;
                   }),
                   state);
}
#endif

std::string display_failure() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland))
    return "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set";
  return std::string("cannot open the display ") + (display && *display ? display : wayland);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Builder and App

std::string make_invoke_key() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    std::fprintf(stderr, "the system's random source failed\n");
    std::abort();
  }
  static const char* hex = "0123456789abcdef";
  std::string key;
  for (unsigned char b : raw) {
    key += hex[b >> 4];
    key += hex[b & 15];
  }
  return key;
}

Builder::Builder() : invoke_key_(make_invoke_key()) {}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

tl::expected<App, std::string> Builder::build(AppContext context) {
  g_main_thread = std::this_thread::get_id();
  if (!gtk_init_check(nullptr, nullptr)) return tl::unexpected(display_failure());

  auto state = std::make_shared<AppState>();
  state->self = state;
  state->context = std::move(context);
  state->handler = std::move(handler_);
  state->setup = std::move(setup_);
  state->plugins = std::move(plugins_);
  state->invoke_key = invoke_key_;
  g_set_prgname(state->context.configuration.identifier.c_str());

  state->web_context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(state->web_context);
  for (const char* scheme : {kAppScheme, kIpcScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(state->web_context, kAppScheme, serve_asset, state.get(), nullptr);
  webkit_web_context_register_uri_scheme(state->web_context, kIpcScheme, handle_ipc, state.get(), nullptr);

#ifdef ORVO_ALLOW_AUTOMATION
  // Only the test build lets WebKitWebDriver take control of the web view.
  if (std::getenv("WEBKIT_INSPECTOR_SERVER")) {
    state->automation = true;
    webkit_web_context_set_automation_allowed(state->web_context, TRUE);
    g_signal_connect(state->web_context, "automation-started", G_CALLBACK(on_automation_started), state.get());
  }
#endif
  return App(state);
}

const AppConfig& App::config() const { return state_->context.configuration; }

void App::run(std::function<void()> on_event) {
  // Once the loop runs: the configured windows, the asset provider's preparation, the
  // setup hook, the plug-ins' own setup.
  post_main([this, state = state_] {
    for (const auto& settings : state->context.configuration.windows)
      if (settings.create) create_window(*state, settings);
    if (state->context.assets) state->context.assets->prepare();
    for (auto& p : state->plugins)
      if (p.setup) p.setup(*this);
    if (state->setup) {
      if (auto ok = state->setup(*this); !ok) {
        std::fprintf(stderr, "error while running ORVO: %s\n", ok.error().c_str());
        std::exit(101);
      }
    }
  });
  gtk_main();
  if (on_event) on_event();
  std::exit(0);
}

}  // namespace fw
