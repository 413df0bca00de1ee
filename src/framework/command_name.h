// The command a call to the page IPC names, and the plug-in that handles it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fw {

// The command of a request path: one leading "/" dropped, the rest percent-decoded (kept as
// it is when it does not decode).
std::string command_from_path(std::string_view path);

// "plugin:<name>|<command>" in its parts.
struct PluginCommand {
  std::string plugin;   // <name>: everything up to the first "|"
  std::string command;  // <command>: everything after it; empty when there is no "|"
};

// The parts of a plug-in command; nothing when `command` does not start with "plugin:".
std::optional<PluginCommand> split_plugin_command(std::string_view command);

}  // namespace fw
