// The path group: path texts by POSIX rules, and the user's base folders.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/args.h"
#include "framework/core/groups.h"
#include "framework/core/path_rules.h"
#include "platform/folders.h"

namespace fw::core {

namespace {

// An empty variable is treated the same as an unset one, so every caller sees either nothing or a
// non-empty value.
std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// The config folder needs no FolderFacts, so empty ones are passed. The result is nothing when
// that folder cannot be resolved or the file cannot be opened; binary mode keeps any '\r', which
// user_dir_entry trims.
std::optional<std::string> read_user_dirs() {
  auto config = resolve_base_directory("config", process_env, {});
  if (!config) return std::nullopt;
  std::ifstream in(*config + "/user-dirs.dirs", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Wraps a command body that needs the "path" text argument; when that argument is missing or
// malformed, its error is returned and the body never runs.
Command one_path(std::function<Result(const Invoke&, const std::string&)> body) {
  return [body = std::move(body)](Invoke& call) -> Result {
    auto path = arg_text(call, "path");
    if (!path) return tl::unexpected(path.error());
    return body(call, *path);
  };
}

}  // namespace

// The facts are gathered on every call, and user-dirs.dirs is read anew each time, so edits to
// that file take effect without a restart.
tl::expected<std::string, std::string> base_directory(const AppHandle& app, std::string_view name) {
  FolderFacts facts{app.config().identifier, platform::program_dir().string(), read_user_dirs()};
  return resolve_base_directory(name, process_env, facts);
}

Plugin path_group() {
  CommandMap c;
  c["basename"] = one_path([](const Invoke& call, const std::string& path) -> Result {
    auto ext = arg_optional_text(call, "ext");
    if (!ext) return tl::unexpected(ext.error());
    // The outer optional of `ext` is the argument's validity; the inner one is its presence, and
    // an absent suffix passes nullopt.
    return path_basename(path, *ext ? std::optional<std::string_view>(**ext) : std::nullopt);
  });
  c["dirname"] = one_path([](const Invoke&, const std::string& path) -> Result { return path_dirname(path); });
  c["extname"] = one_path([](const Invoke&, const std::string& path) -> Result {
    auto ext = path_extname(path);
    if (!ext) return tl::unexpected(ext.error());
    return *ext;
  });
  c["is_absolute"] = one_path([](const Invoke&, const std::string& path) -> Result { return path_is_absolute(path); });
  c["normalize"] = one_path([](const Invoke&, const std::string& path) -> Result { return path_normalize(path); });
  c["join"] = [](Invoke& call) -> Result {
    auto paths = arg_text_list(call, "paths");
    if (!paths) return tl::unexpected(paths.error());
    return path_join(*paths);
  };
  c["resolve"] = [](Invoke& call) -> Result {
    auto paths = arg_text_list(call, "paths");
    if (!paths) return tl::unexpected(paths.error());
    std::error_code ec;
    // The error_code overload reports an unreadable current folder as a command error instead of
    // throwing.
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return tl::unexpected("the current folder is unknown: " + ec.message());
    return path_resolve(*paths, cwd.string());
  };
  c["resolve_directory"] = [](Invoke& call) -> Result {
    auto directory = arg_text(call, "directory");
    if (!directory) return tl::unexpected(directory.error());
    auto tail = arg_optional_text(call, "path");
    if (!tail) return tl::unexpected(tail.error());
    // Example: directory "app_config" with path "settings.json" gives the app's config folder
    // joined with "settings.json" and normalised; the base's own error is returned when this
    // system has no such folder.
    auto base = base_directory(*call.webview.app, *directory);
    if (!base) return tl::unexpected(base.error());
    // Without a path, the answer is the base folder itself.
    if (!*tail) return *base;
    if (path_is_absolute(**tail))
      return tl::unexpected("invalid args `path` for command `" + call.command +
                            "`: the path must be relative to the folder");
    return path_join({*base, **tail});
  };
  return group_plugin("path", std::move(c));
}

}  // namespace fw::core
