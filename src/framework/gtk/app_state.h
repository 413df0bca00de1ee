// The Linux backend's shared state and the seams between its files: the main-thread
// helpers, the application record every backend file works on, and what each file offers
// the others. Internal to src/framework/gtk.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"

namespace fw {

// The thread that runs the GTK main loop (set once by Builder::build).
void mark_main_thread();
bool on_main_thread();

// Runs `fn` on the main loop (soon, never inside the caller).
void post_main(std::function<void()> fn);

// Runs `fn` on the main thread and waits for its result.
template <typename Fn>
auto on_main_sync(Fn fn) -> decltype(fn()) {
  if (on_main_thread()) return fn();
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto result = task.get_future();
  post_main([&task] { task(); });
  return result.get();
}

inline constexpr char kIpcScheme[] = "ipc";
inline constexpr char kAppHost[] = "localhost";

// The application's page names (its configuration's), which Builder::build sets before it
// registers anything, and its own origin "<scheme>://localhost". The backend runs one
// application a process.
const PageNames& names();
const std::string& app_origin();

struct WindowEntry {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* box = nullptr;       // holds the menu bar (when there is one) above the web view
  GtkWidget* menu_bar = nullptr;
  GtkAccelGroup* accel = nullptr;  // the menu bar's accelerators
  bool maximizable = true, minimizable = true;
  bool devtools_open = false;
  bool close_pending = false;  // a close request waits for the page's listeners
  bool close_granted = false;  // ... and has been let through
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
  EventRegistry events;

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

// window_gtk.cc: creates a configured window with its web view and loads its page.
void create_window(AppState& state, const WindowSettings& settings);

// ipc_gtk.cc: registers the application's own scheme and the page IPC ("ipc") on the
// state's web context.
void register_schemes(AppState& state);
// ipc_gtk.cc: the content manager of a new web view, with the page scripts of the
// framework and the plug-ins, injected into the application's own pages only.
WebKitUserContentManager* page_content_manager(const AppState& state);

// menu_gtk.cc: a GTK menu shell filled from `menu`; activations call `on_activate`, and
// the predefined entries act on `view`. With `accel`, accelerators are installed there.
void fill_menu_shell(GtkMenuShell* shell, const MenuView& menu, const MenuActivated& on_activate, WebKitWebView* view,
                     GtkAccelGroup* accel);

// tray_gtk.cc: the status-area icons (every one gone when the application ends).
tl::expected<void, std::string> tray_show_icon(ResourceId rid, const TrayView& view, TrayEvent on_event,
                                               MenuActivated on_menu);
void tray_remove_icon(ResourceId rid);

// single_instance_gtk.cc: the application whose window "main" a later start raises.
void attach_single_instance(const std::shared_ptr<AppState>& state);

// automation_gtk.cc: lets WebKitWebDriver drive the windows when the environment asks for
// it and the build allows it.
void enable_automation(AppState& state);

}  // namespace fw
