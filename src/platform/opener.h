// Handing a file to the desktop: open it with its default application, or show it selected
// in the file manager; and opening a web address in the default browser. The installed
// backends are replaceable so tests can watch the requests without starting any program.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <tl/expected.hpp>

namespace platform {

struct Opener {
  using Action = std::function<tl::expected<void, std::string>(const std::filesystem::path&)>;
  Action open;    // start the file's default application
  Action reveal;  // show the file in its folder, or at least open the folder
  std::function<tl::expected<void, std::string>(const std::string& url)> open_url;  // a URL's default handler
};

// The desktop's own backends (on Linux: GIO's default handler, and the file manager's
// org.freedesktop.FileManager1.ShowItems over the session bus, else opening the folder).
Opener system_opener();

// Installs `opener` for open_path, reveal_path and open_url and returns the one installed before.
// Safe from any thread.
Opener set_opener(Opener opener);

// Ask the installed backend; an error text says why the desktop refused.
tl::expected<void, std::string> open_path(const std::filesystem::path& file);
tl::expected<void, std::string> reveal_path(const std::filesystem::path& file);
tl::expected<void, std::string> open_url(const std::string& url);

}  // namespace platform
