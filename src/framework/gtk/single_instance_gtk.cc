// The single instance on the session bus, through GApplication: its registration decides
// who is first; a later start's "activate" reaches the first one's main loop.
#include "framework/single_instance.h"

#include <gio/gio.h>

#include "framework/gtk/app_state.h"

namespace fw {

namespace {

std::weak_ptr<AppState> g_app;  // main thread only

void raise_main_window() {
  auto state = g_app.lock();
  if (!state) return;  // not built yet: the window comes up on its own
  if (const auto* w = state->find("main")) gtk_window_present(GTK_WINDOW(w->window));
}

}  // namespace

std::string instance_name(const std::string& app_id, const std::filesystem::path& data_dir) {
  g_autofree gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, data_dir.c_str(), -1);
  return app_id + ".i" + std::string(digest, 16);
}

bool claim_single_instance(const std::string& app_id, const std::filesystem::path& data_dir) {
  const std::string name = instance_name(app_id, data_dir);
  if (!g_application_id_is_valid(name.c_str())) return true;
  // Kept for the life of the process: it holds the name on the bus.
  GApplication* app = g_application_new(name.c_str(), static_cast<GApplicationFlags>(0));
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer) { raise_main_window(); }), nullptr);
  g_autoptr(GError) error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    // The bus answered, but the name could not be had: run on our own rather than not at all.
    return true;
  }
  if (!g_application_get_is_remote(app)) return true;
  g_application_activate(app);
  if (GDBusConnection* bus = g_application_get_dbus_connection(app))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return false;
}

void attach_single_instance(const std::shared_ptr<AppState>& state) { g_app = state; }

}  // namespace fw
