/*
 * Turns a group's command table into a plug-in handler, and supplies the helpers the core groups
 * share. These helpers find the window a call is about, build the refusal for commands of other
 * systems, and give the JSON page form of sizes, positions and monitors.
 */
#include "framework/core/group.h"

#include "framework/args.h"

namespace fw::core {

Plugin group_plugin(std::string name, CommandMap commands) {
  Plugin plugin;
  plugin.name = std::move(name);
  // For a name not in the table the handler answers false and leaves the call unsettled. For a
  // known name it runs the command, either resolves or rejects the call with the Result, and
  // answers true.
  plugin.handle = [commands = std::move(commands)](std::string_view command, Invoke&& call) {
    auto it = commands.find(command);
    if (it == commands.end()) return false;
    Result result = it->second(call);
    if (result)
      call.resolver.resolve(std::move(*result));
    else
      call.resolver.reject(result.error());
    return true;
  };
  return plugin;
}

tl::expected<Window, std::string> target_window(const Invoke& call) {
  auto label = arg_optional_text(call, "label");
  if (!label) return tl::unexpected(label.error());
  // Without a "label" argument the calling window is the target. A malformed label is refused
  // before the application is checked.
  std::string wanted = label->value_or(call.webview.window_label);
  if (!call.webview.app) return tl::unexpected(std::string("the call has no application"));
  auto window = call.webview.app->get_window(wanted);
  if (!window) return tl::unexpected("there is no window with the label \"" + wanted + "\"");
  return *window;
}

Result not_on_this_platform(const Invoke& call) {
  // Keeps only what follows the first '|'. For example, "menu|set_as_help_menu_for_nsapp" becomes
  // "set_as_help_menu_for_nsapp", and a command without '|' is used whole.
  auto bar = call.command.find('|');
  std::string name = bar == std::string::npos ? call.command : call.command.substr(bar + 1);
  return tl::unexpected(name + " is not available on this platform");
}

nlohmann::json size_json(PhysicalSize size) { return {{"width", size.width}, {"height", size.height}}; }

nlohmann::json position_json(PhysicalPosition position) { return {{"x", position.x}, {"y", position.y}}; }

nlohmann::json monitor_json(const MonitorInfo& m) {
  return {{"name", m.name},
          {"size", size_json(m.size)},
          {"position", position_json(m.position)},
          {"work_area", {{"size", size_json(m.work_area_size)}, {"position", position_json(m.work_area_position)}}},
          {"scale_factor", m.scale_factor}};
}

}  // namespace fw::core
