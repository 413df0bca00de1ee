// The window group: the window's queries and the maximise toggle.
#include "framework/args.h"
#include "framework/core/groups.h"

namespace fw::core {

namespace {

// A command that picks one monitor of the window's display (null when none fits).
Command monitor(
    std::function<tl::expected<const MonitorInfo*, std::string>(const Invoke&, const std::vector<MonitorInfo>&)> pick) {
  // Each call asks the window for a fresh monitor list. `pick` returns an error, which is passed
  // on, or a pointer into that list, or null, which becomes JSON null.
  return [pick = std::move(pick)](Invoke& call) -> Result {
    auto window = target_window(call);
    if (!window) return tl::unexpected(window.error());
    auto monitors = window->monitor_infos();
    auto chosen = pick(call, monitors);
    if (!chosen) return tl::unexpected(chosen.error());
    // `chosen` points into the local `monitors` vector, so it is turned into JSON here, before
    // that vector goes out of scope.
    return *chosen ? monitor_json(**chosen) : nlohmann::json(nullptr);
  };
}

// `flag` is a pointer to a bool member of MonitorInfo, so one helper serves both the current and
// the primary query. The first match in list order wins, and an empty list or no match gives null.
const MonitorInfo* first_where(const std::vector<MonitorInfo>& monitors, bool MonitorInfo::*flag) {
  for (const auto& m : monitors)
    if (m.*flag) return &m;
  return nullptr;
}

}  // namespace

// Wraps a read-only query. An empty `facts()` is taken to mean the window is closed, and the error
// names its label. Otherwise only the field chosen by `pick` is returned.
Command window_fact(std::function<nlohmann::json(const WindowFacts&)> pick) {
  return [pick = std::move(pick)](Invoke& call) -> Result {
    auto window = target_window(call);
    if (!window) return tl::unexpected(window.error());
    auto facts = window->facts();
    if (!facts) return tl::unexpected("the window \"" + window->label() + "\" is closed");
    return pick(*facts);
  };
}

// Wraps a command that only acts on the window. A successful void result becomes JSON null, and an
// error text is passed through unchanged.
Command window_action(std::function<tl::expected<void, std::string>(const Window&)> act) {
  return [act = std::move(act)](Invoke& call) -> Result {
    auto window = target_window(call);
    if (!window) return tl::unexpected(window.error());
    auto done = act(*window);
    if (!done) return tl::unexpected(done.error());
    return nullptr;
  };
}

Plugin window_group() {
  // A shorter name for `window_fact`, used by the long run of queries below.
  const auto& fact = window_fact;
  CommandMap c;
  c["title"] = fact([](const WindowFacts& f) { return f.title; });
  c["inner_size"] = fact([](const WindowFacts& f) { return size_json(f.inner_size); });
  c["outer_size"] = fact([](const WindowFacts& f) { return size_json(f.outer_size); });
  c["inner_position"] = fact([](const WindowFacts& f) { return position_json(f.inner_position); });
  c["outer_position"] = fact([](const WindowFacts& f) { return position_json(f.outer_position); });
  c["scale_factor"] = fact([](const WindowFacts& f) { return f.scale_factor; });
  c["theme"] = fact([](const WindowFacts& f) { return f.theme; });
  c["is_always_on_top"] = fact([](const WindowFacts& f) { return f.always_on_top; });
  c["is_closable"] = fact([](const WindowFacts& f) { return f.closable; });
  c["is_decorated"] = fact([](const WindowFacts& f) { return f.decorated; });
  c["is_enabled"] = fact([](const WindowFacts& f) { return f.enabled; });
  c["is_focused"] = fact([](const WindowFacts& f) { return f.focused; });
  c["is_fullscreen"] = fact([](const WindowFacts& f) { return f.fullscreen; });
  c["is_maximizable"] = fact([](const WindowFacts& f) { return f.maximizable; });
  c["is_maximized"] = fact([](const WindowFacts& f) { return f.maximized; });
  c["is_minimizable"] = fact([](const WindowFacts& f) { return f.minimizable; });
  c["is_minimized"] = fact([](const WindowFacts& f) { return f.minimized; });
  c["is_resizable"] = fact([](const WindowFacts& f) { return f.resizable; });
  c["is_visible"] = fact([](const WindowFacts& f) { return f.visible; });
  // Lists every monitor in the order `monitor_infos()` gives them. This is an empty JSON array
  // when there are none, not null.
  c["available_monitors"] = [](Invoke& call) -> Result {
    auto window = target_window(call);
    if (!window) return tl::unexpected(window.error());
    nlohmann::json list = nlohmann::json::array();
    for (const auto& m : window->monitor_infos()) list.push_back(monitor_json(m));
    return list;
  };
  c["current_monitor"] =
      monitor([](const Invoke&, const std::vector<MonitorInfo>& ms) -> tl::expected<const MonitorInfo*, std::string> {
        return first_where(ms, &MonitorInfo::current);
      });
  c["primary_monitor"] =
      monitor([](const Invoke&, const std::vector<MonitorInfo>& ms) -> tl::expected<const MonitorInfo*, std::string> {
        return first_where(ms, &MonitorInfo::primary);
      });
  c["monitor_from_point"] = monitor(
      [](const Invoke& call, const std::vector<MonitorInfo>& ms) -> tl::expected<const MonitorInfo*, std::string> {
        // Both coordinates are required, and a missing or non-numeric one fails the command before
        // any monitor is tested.
        auto x = arg_f64(call, "x");
        if (!x) return tl::unexpected(x.error());
        auto y = arg_f64(call, "y");
        if (!y) return tl::unexpected(y.error());
        // Each monitor is a half-open rectangle. For a monitor at x 0 with width 1920, x 1919.5 is
        // inside and x 1920 is not, so a point on a shared edge belongs to the right or lower
        // neighbour. When monitors overlap, the first in the list wins.
        for (const auto& m : ms)
          if (*x >= m.position.x && *x < m.position.x + static_cast<double>(m.size.width) && *y >= m.position.y &&
              *y < m.position.y + static_cast<double>(m.size.height))
            return &m;
        return nullptr;
      });
  c["cursor_position"] = [](Invoke& call) -> Result {
    auto window = target_window(call);
    if (!window) return tl::unexpected(window.error());
    auto at = window->cursor_position();
    // An empty cursor position is reported as an error rather than as null.
    if (!at) return tl::unexpected(std::string("the pointer's position is unknown on this display"));
    return position_json(*at);
  };
  // The vector of labels converts to a JSON array of strings.
  c["get_all_windows"] = [](Invoke& call) -> Result { return call.webview.app->window_labels(); };
  c["internal_toggle_maximize"] = window_action([](const Window& w) { return w.toggle_maximize(); });
  c["activity_name"] = not_on_this_platform;
  c["scene_identifier"] = not_on_this_platform;
  return group_plugin("window", std::move(c));
}

}  // namespace fw::core
