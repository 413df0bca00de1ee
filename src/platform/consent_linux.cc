#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/consent.h"

namespace platform {

namespace {

constexpr const char* kAuthorityName = "org.freedesktop.PolicyKit1";
constexpr const char* kAuthorityPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kAuthorityInterface = "org.freedesktop.PolicyKit1.Authority";

// polkit's own action, defined by every polkit installation. It asks for an administrator's
// password on every check and keeps no authorisation afterwards. We only ask whether the
// user may perform it; nothing is ever run with it.
constexpr const char* kConsentAction = "org.freedesktop.policykit.exec";
constexpr guint32 kAllowUserInteraction = 1;

// Bounds on every wait: reaching the bus, a plain query, the user answering the prompt,
// and withdrawing a prompt nobody answered.
constexpr std::chrono::milliseconds kConnectLimit{3000};
constexpr int kQueryMs = 3000;
constexpr int kPromptMs = 5 * 60 * 1000;
constexpr int kWithdrawMs = 2000;

// Cancels `cancellable` when `limit` passes before the guard is dropped.
class Deadline {
 public:
  Deadline(GCancellable* cancellable, std::chrono::milliseconds limit)
      : timer_([this, cancellable, limit] {
          std::unique_lock lock(mu_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(cancellable);
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    timer_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread timer_;
};

// A private connection to the system bus, so that each request starts and ends on its own
// and the bus address is read afresh; closed and released when dropped.
class SystemBus {
 public:
  SystemBus() {
    GError* error = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!address) {
      g_clear_error(&error);
      return;
    }
    GCancellable* cancellable = g_cancellable_new();
    {
      Deadline deadline(cancellable, kConnectLimit);
      conn_ = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, cancellable, &error);
    }
    g_clear_error(&error);
    g_object_unref(cancellable);
    g_free(address);
  }
  ~SystemBus() {
    if (!conn_) return;
    g_dbus_connection_close(conn_, nullptr, nullptr, nullptr);
    g_object_unref(conn_);
  }
  SystemBus(const SystemBus&) = delete;
  SystemBus& operator=(const SystemBus&) = delete;

  GDBusConnection* get() const { return conn_; }

 private:
  GDBusConnection* conn_ = nullptr;
};

// Calls a method of the polkit authority; the reply, or null on any error (the error's
// kind in `timed_out`).
GVariant* call_authority(GDBusConnection* bus, const char* interface, const char* method,
                         GVariant* args, const char* reply_type, int timeout_ms,
                         bool* timed_out = nullptr) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kAuthorityName, kAuthorityPath, interface, method,
                                                args, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                timeout_ms, nullptr, &error);
  if (timed_out) *timed_out = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  g_clear_error(&error);
  return reply;
}

// The authority answers a plain question: its backend's name.
bool authority_reachable() {
  SystemBus bus;
  if (!bus.get()) return false;
  GVariant* reply = call_authority(bus.get(), "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", kAuthorityInterface, "BackendName"), "(v)",
                                   kQueryMs);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

std::string next_cancellation_id() {
  static std::atomic<unsigned> counter{0};
  return "orvo-consent-" + std::to_string(++counter);
}

// polkit's agents take neither a message of ours (only privileged callers may pass one)
// nor a parent window; the agent shows the action's own text over the desktop.
ConsentAnswer check_authorization(const std::string&, std::optional<std::uint64_t>) {
  SystemBus bus;
  if (!bus.get()) return ConsentAnswer::failed;
  const char* own_name = g_dbus_connection_get_unique_name(bus.get());
  if (!own_name) return ConsentAnswer::failed;

  // The subject is this very connection: polkit checks that we own the name.
  GVariantBuilder subject;
  g_variant_builder_init(&subject, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&subject, "{sv}", "name", g_variant_new_string(own_name));
  GVariantBuilder details;
  g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
  const std::string cancellation_id = next_cancellation_id();

  bool timed_out = false;
  GVariant* reply = call_authority(
      bus.get(), kAuthorityInterface, "CheckAuthorization",
      g_variant_new("((sa{sv})sa{ss}us)", "system-bus-name", &subject, kConsentAction, &details,
                    kAllowUserInteraction, cancellation_id.c_str()),
      "((bba{ss}))", kPromptMs, &timed_out);
  if (!reply) {
    // Take down a prompt that nobody answered in time.
    if (timed_out) {
      GVariant* withdrawn = call_authority(bus.get(), kAuthorityInterface, "CancelCheckAuthorization",
                                           g_variant_new("(s)", cancellation_id.c_str()), "()", kWithdrawMs);
      if (withdrawn) g_variant_unref(withdrawn);
    }
    return ConsentAnswer::failed;
  }
  gboolean authorized = FALSE;
  gboolean challenge = FALSE;
  GVariant* result_details = nullptr;
  g_variant_get(reply, "((bb@a{ss}))", &authorized, &challenge, &result_details);
  g_variant_unref(result_details);
  g_variant_unref(reply);
  return authorized ? ConsentAnswer::verified : ConsentAnswer::refused;
}

}  // namespace

ConsentVerifier system_consent_verifier() { return ConsentVerifier{authority_reachable, check_authorization}; }

}  // namespace platform
