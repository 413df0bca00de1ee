#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/consent_linux.h"

#ifndef ORVO_CONSENT_ACTION
#error "ORVO_CONSENT_ACTION must name the program's polkit action"
#endif

namespace platform {

namespace {

constexpr const char* kAuthorityName = "org.freedesktop.PolicyKit1";
constexpr const char* kAuthorityPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kAuthorityInterface = "org.freedesktop.PolicyKit1.Authority";

// The program's own action, installed by its packages: "auth_self" for active local
// sessions, so the desktop's agent asks the user for their own credentials and every check
// prompts anew. Nothing is ever run with it; we only ask whether the check passes.
constexpr const char* kConsentAction = ORVO_CONSENT_ACTION;
constexpr guint32 kAllowUserInteraction = 1;
// An object path we never serve: a probe registration (see agent_registered) that polkit
// accepted is withdrawn at once and never asked anything.
constexpr const char* kProbeAgentPath = "/app/orvovelmar/desktop/NoAgent";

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
      conn_ =
          g_dbus_connection_new_for_address_sync(address,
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
GVariant* call_authority(GDBusConnection* bus, const char* interface, const char* method, GVariant* args,
                         const char* reply_type, int timeout_ms, bool* timed_out = nullptr) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kAuthorityName, kAuthorityPath, interface, method, args,
                                  G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
  if (timed_out) *timed_out = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  g_clear_error(&error);
  return reply;
}

// A root process never counts as the device's owner: polkit would let it pass without a
// prompt, so the answer would prove nothing.
bool process_is_root() { return geteuid() == 0 || getuid() == 0; }

// The authority answers and knows our action (the packages install it).
bool action_installed(GDBusConnection* bus) {
  GVariant* reply = call_authority(bus, kAuthorityInterface, "EnumerateActions", g_variant_new("(s)", ""),
                                   "(a(ssssssuuua{ss}))", kQueryMs);
  if (!reply) return false;
  bool found = false;
  GVariant* actions = g_variant_get_child_value(reply, 0);
  for (gsize i = 0, n = g_variant_n_children(actions); i < n && !found; ++i) {
    const char* id = nullptr;
    GVariant* action = g_variant_get_child_value(actions, i);
    g_variant_get_child(action, 0, "&s", &id);
    found = std::strcmp(id, kConsentAction) == 0;
    g_variant_unref(action);
  }
  g_variant_unref(actions);
  g_variant_unref(reply);
  return found;
}

// The start time of this process in clock ticks since boot (field 22 of /proc/self/stat),
// which polkit pairs with the pid so that a reused pid is never taken for us.
guint64 own_start_time() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  return 0;
}

GVariant* process_subject() {
  GVariantBuilder process;
  g_variant_builder_init(&process, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&process, "{sv}", "pid", g_variant_new_uint32(static_cast<guint32>(getpid())));
  g_variant_builder_add(&process, "{sv}", "start-time", g_variant_new_uint64(own_start_time()));
  g_variant_builder_add(&process, "{sv}", "uid", g_variant_new_int32(static_cast<gint32>(getuid())));
  return g_variant_ref_sink(g_variant_new("(sa{sv})", "unix-process", &process));
}

// The login session this process runs in, when it is known.
GVariant* session_subject() {
  const char* session = std::getenv("XDG_SESSION_ID");
  if (!session || !*session) return nullptr;
  GVariantBuilder details;
  g_variant_builder_init(&details, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&details, "{sv}", "session-id", g_variant_new_string(session));
  return g_variant_ref_sink(g_variant_new("(sa{sv})", "unix-session", &details));
}

// Whether an authentication agent is registered for `subject`. polkit has no query for
// that; it does refuse a second agent for the same subject, with the text below. So we
// offer ourselves as an agent: a refusal for that reason means one is there, and an
// accepted registration (no agent) is withdrawn at once. Takes `subject`.
bool agent_registered_for(GDBusConnection* bus, GVariant* subject) {
  bool found = false;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kAuthorityName, kAuthorityPath, kAuthorityInterface, "RegisterAuthenticationAgent",
      g_variant_new("(@(sa{sv})ss)", subject, "C", kProbeAgentPath), G_VARIANT_TYPE("()"), G_DBUS_CALL_FLAGS_NONE,
      kQueryMs, nullptr, &error);
  if (reply) {
    g_variant_unref(reply);
    GVariant* withdrawn = call_authority(bus, kAuthorityInterface, "UnregisterAuthenticationAgent",
                                         g_variant_new("(@(sa{sv})s)", subject, kProbeAgentPath), "()", kQueryMs);
    if (withdrawn) g_variant_unref(withdrawn);
  } else if (error && std::strstr(error->message, "already exists")) {
    found = true;
  }
  g_clear_error(&error);
  g_variant_unref(subject);
  return found;
}

// polkit hands a check to the agent of the asking process before the agent of its
// session. So while the probe stands registered for this process, a check of ours would
// go to the probe, which answers nothing: the check would fail without a prompt. This
// process's checks and its process probes therefore never overlap. A check waits while a
// probe runs (a few quick calls, each bounded); a probe never waits for a check, whose
// prompt may stand for minutes, but answers what the last probe found while one runs.
class ProbeGate {
 public:
  void begin_check() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return !probing_; });
    ++checks_;
  }
  void end_check() {
    std::lock_guard lock(mu_);
    --checks_;
  }
  // False, with the last answer in `last`, while a check runs; else the probe may run.
  bool begin_probe(bool* last) {
    std::lock_guard lock(mu_);
    if (checks_ > 0 || probing_) {
      *last = last_;
      return false;
    }
    probing_ = true;
    return true;
  }
  void end_probe(bool found) {
    {
      std::lock_guard lock(mu_);
      probing_ = false;
      last_ = found;
    }
    idle_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  int checks_ = 0;
  bool probing_ = false;
  bool last_ = false;
};

ProbeGate& probe_gate() {
  static ProbeGate gate;
  return gate;
}

// Whether an agent is registered for this process's login session or for the process
// itself. The session is asked first: with an agent there, nothing is ever registered for
// the process. A probe accepted for the session captures nothing either: the session then
// has no agent, and a check of ours goes to an agent of our process before the session's.
bool agent_registered(GDBusConnection* bus) {
  if (GVariant* session = session_subject(); session && agent_registered_for(bus, session)) return true;
  bool last = false;
  if (!probe_gate().begin_probe(&last)) return last;
  bool found = false;
  {
    // A connection of the probe's own, closed before the gate opens: should the withdrawal
    // fail, polkit drops the registration with the connection.
    SystemBus probe_bus;
    found = probe_bus.get() && agent_registered_for(probe_bus.get(), process_subject());
  }
  probe_gate().end_probe(found);
  return found;
}

// A prompt can be shown: the authority answers and knows our action, and an agent is
// there to show it.
bool consent_possible() {
  SystemBus bus;
  if (!bus.get()) return false;
  return action_installed(bus.get()) && agent_registered(bus.get());
}

std::string next_cancellation_id() {
  static std::atomic<unsigned> counter{0};
  return "orvo-consent-" + std::to_string(++counter);
}

// polkit's agents take neither a message of ours (only privileged callers may pass one)
// nor a parent window; the agent shows our action's own text ("ORVO wants to confirm the
// device owner") over the desktop.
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
  probe_gate().begin_check();
  GVariant* reply = call_authority(bus.get(), kAuthorityInterface, "CheckAuthorization",
                                   g_variant_new("((sa{sv})sa{ss}us)", "system-bus-name", &subject, kConsentAction,
                                                 &details, kAllowUserInteraction, cancellation_id.c_str()),
                                   "((bba{ss}))", kPromptMs, &timed_out);
  probe_gate().end_check();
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

ConsentVerifier polkit_consent_verifier(bool (*running_as_root)()) {
  return ConsentVerifier{[running_as_root] { return !running_as_root() && consent_possible(); },
                         [running_as_root](const std::string& message, std::optional<std::uint64_t> window) {
                           return running_as_root() ? ConsentAnswer::refused : check_authorization(message, window);
                         }};
}

ConsentVerifier system_consent_verifier() { return polkit_consent_verifier(process_is_root); }

}  // namespace platform
