/*
 * Extracts the command name from an IPC request path and splits a plug-in command into plug-in
 * name and command at the first "|".
 */
#include "framework/command_name.h"

#include "base/uri_unescape.h"

namespace fw {

std::string command_from_path(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  return uri_unescape(path).value_or(std::string(path));
}

std::optional<PluginCommand> split_plugin_command(std::string_view command) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!command.starts_with(kPrefix)) return std::nullopt;
  command.remove_prefix(kPrefix.size());
  const auto bar = command.find('|');
  // e.g. "plugin:fs" gives plug-in "fs" with an empty command, and "plugin:a|b|c" gives "a" and
  // "b|c".
  if (bar == std::string_view::npos) return PluginCommand{std::string(command), {}};
  return PluginCommand{std::string(command.substr(0, bar)), std::string(command.substr(bar + 1))};
}

}  // namespace fw
