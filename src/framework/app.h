// The application: builder, plug-ins, setup hook, windows, events to the page, event loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "framework/context.h"
#include "framework/event_registry.h"
#include "framework/invoke.h"
#include "framework/menu_view.h"
#include "framework/window_facts.h"
#include "framework/window_geometry.h"

namespace fw {

struct AppState;
class App;
class AppHandle;

// A window of the running application. Every method may be called from any thread; calls
// from other threads are carried out on the main thread and waited for.
class Window {
 public:
  Window(std::shared_ptr<AppState> app, std::string label);
  const std::string& label() const { return label_; }

  bool is_visible() const;
  bool is_minimized() const;
  bool is_focused() const;
  // The native window id (the X11 window on Linux), or why there is none.
  tl::expected<std::uint64_t, std::string> native_handle() const;
  // Runs a script in the window's web view; the result is not awaited. Only a view that
  // shows the application's own content runs it; any other page never sees it.
  void eval(std::string script) const;
  // Runs `body` as the body of an async function in the web view and calls `done` on the
  // main thread once its promise has settled, the window is gone, or `limit` has passed.
  // A view that does not show the application's own content runs nothing: `done` at once.
  void run_script(std::string body, std::chrono::milliseconds limit, std::function<void()> done) const;
  // Opens the web view's own print dialog.
  void print() const;
  // The window's geometry now (all fields default when the window no longer exists).
  WindowGeometry geometry() const;
  // Applies what `restore` names; a window that no longer exists is left alone.
  void restore_geometry(const GeometryRestore& restore) const;
  // The monitors of the window's display (empty when none is known).
  std::vector<ScreenRect> monitors() const;
  // The application the window belongs to.
  AppHandle app_handle() const;

  // What the core command groups read and change; absent or an error once the window is gone.
  std::optional<WindowFacts> facts() const;
  // The monitors of the window's display, with the window's own marked `current`.
  std::vector<MonitorInfo> monitor_infos() const;
  // The pointer's position on the desktop, in physical pixels.
  std::optional<PhysicalPosition> cursor_position() const;
  tl::expected<void, std::string> toggle_maximize() const;
  // The web view's zoom (1 is 100 %), the value the Ctrl +/-/0 keys change.
  tl::expected<void, std::string> set_zoom(double zoom) const;
  // Opens or closes the web view's inspector; an error in a build without developer tools.
  tl::expected<void, std::string> toggle_devtools() const;
  // Shows `menu` as the window's menu bar, or removes the menu bar.
  tl::expected<void, std::string> set_menu_bar(std::optional<MenuView> menu, MenuActivated on_activate) const;
  // Pops `menu` up at `at` (physical pixels inside the window) or at the pointer.
  tl::expected<void, std::string> popup_menu(MenuView menu, std::optional<PhysicalPosition> at,
                                             MenuActivated on_activate) const;
  // Asks the window to close, as the window manager's close button does.
  void request_close() const;

 private:
  std::shared_ptr<AppState> app_;
  std::string label_;
};

// A cheap shared reference to the running application.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  std::optional<Window> get_window(std::string_view label) const;
  const AppConfig& config() const;
  // Sends an event with a JSON payload to every web view that shows the application's own
  // content.
  void emit(std::string_view event, nlohmann::json payload) const;
  // Ends the event loop and the process with this exit code.
  void exit(int code) const;
  // The labels of the open windows, in label order.
  std::vector<std::string> window_labels() const;

  // Who listens to the events of the event group (the page's listeners and native ones).
  EventRegistry& events() const;

  // Shows or updates the status-area icon `rid`; an error when the desktop has no status
  // area. `on_event` hears its clicks, `on_menu` its menu.
  tl::expected<void, std::string> tray_show(ResourceId rid, const TrayView& view, TrayEvent on_event,
                                            MenuActivated on_menu) const;
  // Removes the status-area icon `rid` (nothing when there is none).
  void tray_remove(ResourceId rid) const;

 private:
  std::shared_ptr<AppState> state_;
};

inline AppHandle Window::app_handle() const { return AppHandle(app_); }

struct Plugin {
  std::string name;
  // Handles "plugin:<name>|<command>" after the capability check; false declines it and the
  // framework answers "Command … not found" (from a copy of the resolver, so a plug-in may
  // have moved from the call before it declines). No other plug-in sees a declined call.
  std::function<bool(std::string_view command, Invoke&&)> handle;
  // Script run at document start in the page, after the framework's own.
  std::string init_script;
  std::function<void(App&)> setup;
  // Called on the main thread for each window the framework creates, before it is shown,
  // with the window's configuration.
  std::function<void(const Window&, const WindowSettings&, const AppConfig&)> window_created;
  // Called on the main thread when a window is about to close, while it is still whole.
  std::function<void(const Window&)> window_closing;
  // Called on the main thread when a window's web view has begun showing a new document
  // (a committed main-frame load, whatever its origin): what the page before registered
  // ends with it.
  std::function<void(const Window&)> document_replaced;
  // Called on the main thread when the user (or the window manager) asks a window to close,
  // before it closes. A true result holds the close back until `proceed` is called; the
  // window then closes (`proceed` may be called at most once, on the main thread).
  std::function<bool(const Window&, std::function<void()> proceed)> close_requested;
};

using SetupHook = std::function<tl::expected<void, std::string>(App&)>;

class App {
 public:
  explicit App(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  AppHandle handle() const { return AppHandle(state_); }
  const AppConfig& config() const;
  // Runs the event loop on the calling (main) thread until it ends, then calls `on_event`.
  // When the setup hook fails the loop ends there, without `on_event`, and the hook's
  // error is returned.
  tl::expected<void, std::string> run(std::function<void()> on_event);

 private:
  std::shared_ptr<AppState> state_;
};

class Builder {
 public:
  Builder();
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  Builder& plugin(Plugin plugin);
  const std::vector<Plugin>& plugins() const { return plugins_; }
  // Builds the application from the context; creates no window yet.
  tl::expected<App, std::string> build(AppContext context);

 private:
  InvokeHandler handler_;
  SetupHook setup_;
  std::vector<Plugin> plugins_;
  std::string invoke_key_;
};

}  // namespace fw
