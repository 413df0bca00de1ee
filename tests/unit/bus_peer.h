// A peer on a private message bus for the consent tests: its own connection, one object
// served from an introspection text, and a thread that runs its main context, so that
// calls to it are answered while the test blocks in the code under test.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

class BusPeer {
 public:
  // Answers one call: the method's name, its parameters, and the invocation to return on.
  using Handler = std::function<void(GDBusConnection*, const char* method, GVariant* params, GDBusMethodInvocation*)>;

  BusPeer(const std::string& address, const char* path, const char* xml, Handler handler)
      : context_(g_main_context_new()), handler_(std::move(handler)) {
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    conn_ = g_dbus_connection_new_for_address_sync(address.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error);
    if (!conn_) {
      ADD_FAILURE() << "cannot reach the private bus: " << error->message;
      g_clear_error(&error);
    }
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
    if (conn_) g_dbus_connection_register_object(conn_, path, info_->interfaces[0], &vtable, this, nullptr, nullptr);
    g_main_context_pop_thread_default(context_);
    loop_ = std::thread([this] {
      while (!stop_) g_main_context_iteration(context_, TRUE);
    });
  }
  ~BusPeer() {
    stop_ = true;
    g_main_context_wakeup(context_);
    loop_.join();
    if (conn_) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
    g_dbus_node_info_unref(info_);
    g_main_context_unref(context_);
  }
  BusPeer(const BusPeer&) = delete;
  BusPeer& operator=(const BusPeer&) = delete;

  GDBusConnection* connection() const { return conn_; }

  // Takes the well-known `name` on the bus.
  void own_name(const char* name) {
    GVariant* owned = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
  }

 private:
  static void on_call(GDBusConnection* conn, const char*, const char*, const char*, const char* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<BusPeer*>(self)->handler_(conn, method, params, invocation);
  }
  // Every property reads as a text naming the peer as scripted.
  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char*, GError**, gpointer) {
    return g_variant_new_string("scripted");
  }

  GMainContext* context_;
  Handler handler_;
  GDBusConnection* conn_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread loop_;
};
