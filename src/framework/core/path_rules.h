// Path texts by POSIX rules, and the user's base folders by the XDG rules. Pure functions
// over their inputs: the environment comes in as a lookup, so that tables of cases can
// drive them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace fw {

// The last component ("" for "/" and ""); trailing slashes are ignored. With `ext`, a
// matching suffix is removed unless it is the whole name.
std::string path_basename(std::string_view path, std::optional<std::string_view> ext = std::nullopt);
// Everything before the last component: "." for a bare name, "/" for the root.
std::string path_dirname(std::string_view path);
// The last component's extension without the dot; an error for a name without one (a
// leading dot, as in ".profile", starts no extension).
tl::expected<std::string, std::string> path_extname(std::string_view path);
bool path_is_absolute(std::string_view path);
// The parts joined with "/", then normalised; empty parts are skipped ("." when all are).
std::string path_join(const std::vector<std::string>& parts);
// Removes "." components, folds "x/.." pairs and repeated slashes, keeps one trailing slash;
// ".." above the root of an absolute path stays at the root; "" becomes ".".
std::string path_normalize(std::string_view path);
// The parts applied from left to right onto `cwd` (an absolute part starts over); the
// result is absolute and normalised, without a trailing slash.
std::string path_resolve(const std::vector<std::string>& parts, std::string_view cwd);

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The inputs of the base folders beside the environment.
struct FolderFacts {
  std::string identifier;               // the application's identifier
  std::string resource_dir;             // where the running program's files are
  std::optional<std::string> user_dirs; // the text of $XDG_CONFIG_HOME/user-dirs.dirs, when readable
};

// The base folder called `name` (see the reference table: "app_data", "home", "documents",
// "runtime", ...), or an error saying why this system has none.
tl::expected<std::string, std::string> resolve_base_directory(std::string_view name, const EnvLookup& env,
                                                              const FolderFacts& facts);

// The names resolve_base_directory knows, in the order the reference table lists them.
const std::vector<std::string>& base_directory_names();

// The value of `key` (such as "XDG_DOCUMENTS_DIR") in a user-dirs.dirs text, "$HOME"
// expanded; absent when the key is not there or its value is not a quoted path.
std::optional<std::string> user_dir_entry(std::string_view text, std::string_view key, std::string_view home);

}  // namespace fw
