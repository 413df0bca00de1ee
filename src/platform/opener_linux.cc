/*
 * Hands files and links to the desktop through GIO and the session bus. system_opener binds
 * launch_default, reveal and launch_url into an Opener; reveal first asks the file manager over
 * D-Bus to select the file, and if that fails it opens the file's folder with its default
 * application. Each GError is turned into the returned text and freed by take_error.
 */
#include <gio/gio.h>

#include "platform/opener.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// The file:// URI of a path, with every byte that needs it escaped.
std::string file_uri(const fs::path& path) {
  // A file URI, unlike the raw path, escapes bytes such as spaces or non-UTF-8 names.
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  // A null URI becomes an empty text.
  std::string out = uri ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return out;
}

// Takes ownership of `error`; the fallback covers a failure that left no error or no message.
tl::expected<void, std::string> take_error(GError* error, const char* fallback) {
  std::string text = (error && error->message) ? error->message : fallback;
  if (error) g_error_free(error);
  return tl::unexpected(std::move(text));
}

tl::expected<void, std::string> launch_default(const fs::path& path) {
  GError* error = nullptr;
  const std::string uri = file_uri(path);
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
    return take_error(error, "the desktop has no application for this file");
  return {};
}

// The file manager selects the file in its folder; fails when no file manager answers.
tl::expected<void, std::string> show_items(const fs::path& path) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return take_error(error, "no session bus");
  const std::string uri = file_uri(path);
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  // ShowItems takes an array of URIs; only the one file is sent.
  g_variant_builder_add(&uris, "s", uri.c_str());
  // The file manager is started on demand; the wait is bounded.
  constexpr int timeout_ms = 5000;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
  g_object_unref(bus);
  if (!reply) return take_error(error, "the file manager did not answer");
  g_variant_unref(reply);
  return {};
}

tl::expected<void, std::string> reveal(const fs::path& path) {
  // The error from show_items is dropped; only the folder launch can fail the reveal.
  if (show_items(path)) return {};
  return launch_default(path.parent_path());
}

tl::expected<void, std::string> launch_url(const std::string& url) {
  GError* error = nullptr;
  // The link text is handed over unchanged, with no escaping.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
    return take_error(error, "the desktop has no application for this link");
  return {};
}

}  // namespace

Opener system_opener() { return Opener{launch_default, reveal, launch_url}; }

}  // namespace platform
