// The Linux backend of the framework: the builder, the application's event loop and the
// main-thread helpers the other backend files share.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "base/guarded.h"
#include "framework/assets.h"
#include "framework/gtk/app_state.h"
#include "framework/gtk/block_reply.h"
#include "framework/invoke_key.h"

namespace fw {

namespace {

std::thread::id g_main_thread;
PageNames g_names;
std::string g_origin;

std::string display_failure() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland))
    return "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set";
  return std::string("cannot open the display ") + (display && *display ? display : wayland);
}

}  // namespace

const PageNames& names() { return g_names; }

const std::string& app_origin() { return g_origin; }

void mark_main_thread() { g_main_thread = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void post_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        // GLib calls this from C: a job that fails is reported, the main loop runs on.
        guarded_logged("a job of the main loop", *static_cast<std::function<void()>*>(p));
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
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
  mark_main_thread();
  if (!gtk_init_check(nullptr, nullptr)) return tl::unexpected(display_failure());

  auto state = std::make_shared<AppState>();
  state->self = state;
  state->context = std::move(context);
  state->handler = std::move(handler_);
  state->setup = std::move(setup_);
  state->plugins = std::move(plugins_);
  state->invoke_key = invoke_key_;
  // Both halves of WM_CLASS name the identifier, as the desktop entry's StartupWMClass does.
  g_set_prgname(state->context.configuration.identifier.c_str());
  gdk_set_program_class(state->context.configuration.identifier.c_str());

  g_names = state->context.configuration.page_names;
  g_origin = g_names.scheme + "://" + kAppHost;

  state->web_context = webkit_web_context_get_default();
  use_web_extension(state->web_context, g_origin, g_names);
  register_schemes(*state);
  enable_automation(*state);
  attach_single_instance(state);
  return App(state);
}

const AppConfig& App::config() const { return state_->context.configuration; }

namespace {

// What runs once the loop runs: the configured windows, the asset provider's preparation,
// the plug-ins' own setup, the setup hook (whose error ends the loop).
tl::expected<void, std::string> start(App& app, AppState& state) {
  for (const auto& settings : state.context.configuration.windows)
    if (settings.create) create_window(state, settings);
  if (state.context.assets) state.context.assets->prepare();
  for (auto& p : state.plugins)
    if (p.setup) p.setup(app);
  if (!state.setup) return {};
  return state.setup(app);
}

// SIGTERM, SIGINT and SIGHUP close the windows as their close buttons would, so the
// plug-ins hear of it (the window state is saved) before the loop ends.
void close_windows_on_signals(AppState& state) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer p) -> gboolean {
          auto* state = static_cast<AppState*>(p);
          if (state->windows.empty()) gtk_main_quit();
          std::vector<GtkWidget*> windows;
          for (const auto& [label, entry] : state->windows) windows.push_back(entry.window);
          for (GtkWidget* w : windows) gtk_window_close(GTK_WINDOW(w));
          return G_SOURCE_CONTINUE;
        },
        &state);
  }
}

}  // namespace

tl::expected<void, std::string> App::run(std::function<void()> on_event) {
  std::optional<std::string> setup_error;
  post_main([this, state = state_, &setup_error] {
    if (auto started = start(*this, *state); !started) {
      setup_error = std::move(started.error());
      gtk_main_quit();
    }
  });
  close_windows_on_signals(*state_);
  gtk_main();
  if (setup_error) return tl::unexpected(std::move(*setup_error));
  if (on_event) on_event();
  return {};
}

}  // namespace fw
