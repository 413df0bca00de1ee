// The web view group: the web views, their zoom, position and size, and the inspector.
#include "framework/args.h"
#include "framework/core/groups.h"

namespace fw::core {

namespace {
constexpr double kMinZoom = 0.3, kMaxZoom = 5.0;  // the range of the Ctrl +/- keys
}

Plugin webview_group() {
  CommandMap c;
  // Each window has one web view, under the window's label.
  c["get_all_webviews"] = [](Invoke& call) -> Result {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& label : call.webview.app->window_labels())
      list.push_back({{"label", label}, {"window_label", label}});
    return list;
  };
  c["set_webview_zoom"] = [](Invoke& call) -> Result {
    auto value = arg_f64(call, "value");
    if (!value) return tl::unexpected(value.error());
    if (!(*value >= kMinZoom && *value <= kMaxZoom))
      return tl::unexpected("invalid args `value` for command `" + call.command +
                            "`: the zoom must lie between 0.3 and 5");
    auto window = target_window(call);
    if (!window) return tl::unexpected(window.error());
    auto done = window->set_zoom(*value);
    if (!done) return tl::unexpected(done.error());
    return nullptr;
  };
  c["webview_position"] = window_fact([](const WindowFacts& f) { return position_json(f.webview_position); });
  c["webview_size"] = window_fact([](const WindowFacts& f) { return size_json(f.webview_size); });
  c["internal_toggle_devtools"] = window_action([](const Window& w) { return w.toggle_devtools(); });
  return group_plugin("webview", std::move(c));
}

}  // namespace fw::core
