#include "framework/gtk/block_reply.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <span>

#include <nlohmann/json.hpp>

#include "framework/gtk/app_state.h"
#include "framework/gtk/sealed_block.h"

namespace fw {

std::optional<std::string> send_block(WebKitWebView* view, const Bytes& bytes) {
  if (!view) return std::nullopt;
  auto fd = make_sealed_block(names().block_message.c_str(), std::span<const std::uint8_t>(bytes.data(), bytes.size()));
  if (!fd) {
    g_warning("a reply goes by the IPC scheme: %s", fd.error().c_str());
    return std::nullopt;
  }
  g_autoptr(GUnixFDList) fds = g_unix_fd_list_new();
  g_autoptr(GError) error = nullptr;
  const bool added = g_unix_fd_list_append(fds, *fd, &error) >= 0;  // the list holds its own copy
  ::close(*fd);
  if (!added) {
    g_warning("a reply goes by the IPC scheme: %s", error ? error->message : "no descriptor");
    return std::nullopt;
  }
  // The id only pairs a block with its reply inside one page: the page that redeems it is
  // the one that made the call, which passed the IPC scheme's checks.
  static std::atomic<std::uint64_t> next_id{1};
  const std::uint64_t id = next_id++;
  GVariant* parameters = g_variant_new("(tt)", static_cast<guint64>(id), static_cast<guint64>(bytes.size()));
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(names().block_message.c_str(), parameters, fds);
  webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
  return nlohmann::json{{"id", id}, {"size", bytes.size()}}.dump();
}

std::filesystem::path web_extension_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // Installed, the extension lies in the program's own version folder; in a build folder,
  // in the module folder beside the programs' folders.
  for (const auto& dir :
       {exe.parent_path() / "web-extensions", exe.parent_path().parent_path() / "lib" / "web-extensions"})
    if (std::filesystem::is_regular_file(dir / ORVO_WEB_EXTENSION_FILE, ec)) return dir;
  return {};
}

void use_web_extension(WebKitWebContext* context, const std::string& origin, const PageNames& names) {
  const auto dir = web_extension_dir();
  if (dir.empty()) return;
  webkit_web_context_set_web_extensions_directory(context, dir.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new("(sss)", origin.c_str(), names.block_message.c_str(), names.block_function.c_str()));
}

}  // namespace fw
