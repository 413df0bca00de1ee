// The desktop's consent backend on Linux, against no bus at all, a private bus without a
// polkit authority, and a private bus with a scripted authority.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/consent.h"

namespace {

namespace fs = std::filesystem;
using platform::ConsentAnswer;

// Points the system bus address at `address` for the life of the scope.
class SystemBusAddress {
 public:
  explicit SystemBusAddress(const std::string& address) {
    if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) old_ = old;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  }
  ~SystemBusAddress() {
    if (old_) setenv("DBUS_SYSTEM_BUS_ADDRESS", old_->c_str(), 1);
    else unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

 private:
  std::optional<std::string> old_;
};

// A private message bus (a real dbus-daemon) for one test.
class PrivateBus {
 public:
  PrivateBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) { g_test_dbus_up(bus_); }
  ~PrivateBus() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  std::string address() const { return g_test_dbus_get_bus_address(bus_); }

 private:
  GTestDBus* bus_;
};

constexpr const char* kAuthorityXml = R"xml(
<node>
  <interface name="org.freedesktop.PolicyKit1.Authority">
    <method name="CheckAuthorization">
      <arg type="(sa{sv})" name="subject" direction="in"/>
      <arg type="s" name="action_id" direction="in"/>
      <arg type="a{ss}" name="details" direction="in"/>
      <arg type="u" name="flags" direction="in"/>
      <arg type="s" name="cancellation_id" direction="in"/>
      <arg type="(bba{ss})" name="result" direction="out"/>
    </method>
    <property type="s" name="BackendName" access="read"/>
  </interface>
</node>)xml";

// A polkit authority on the private bus whose answer the test sets; it records each check.
class FakeAuthority {
 public:
  enum class Answer { authorized, not_authorized, error };
  struct Check {
    std::string subject_kind, subject_name, sender, action;
    std::size_t details = 0;
    guint32 flags = 0;
  };

  explicit FakeAuthority(const std::string& address) : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
    conn_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    info_ = g_dbus_node_info_new_for_xml(kAuthorityXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
    g_dbus_connection_register_object(conn_, "/org/freedesktop/PolicyKit1/Authority", info_->interfaces[0],
                                      &vtable, this, nullptr, nullptr);
    g_main_context_pop_thread_default(context_);
    GVariant* owned = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.PolicyKit1", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    loop_ = std::thread([this] {
      while (!stop_) g_main_context_iteration(context_, TRUE);
    });
  }
  ~FakeAuthority() {
    stop_ = true;
    g_main_context_wakeup(context_);
    loop_.join();
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
    g_dbus_node_info_unref(info_);
    g_main_context_unref(context_);
  }

  std::atomic<Answer> answer{Answer::authorized};
  std::vector<Check> checks() {
    std::lock_guard lock(mu_);
    return checks_;
  }

 private:
  static void on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeAuthority*>(self_ptr);
    Check check;
    check.sender = sender;
    const char* kind = nullptr;
    GVariant* subject_details = nullptr;
    const char* action = nullptr;
    GVariant* details = nullptr;
    const char* cancellation_id = nullptr;
    g_variant_get(params, "((&s@a{sv})&s@a{ss}u&s)", &kind, &subject_details, &action, &details, &check.flags,
                  &cancellation_id);
    check.subject_kind = kind;
    check.action = action;
    check.details = g_variant_n_children(details);
    const char* name = nullptr;
    if (g_variant_lookup(subject_details, "name", "&s", &name)) check.subject_name = name;
    g_variant_unref(subject_details);
    g_variant_unref(details);
    {
      std::lock_guard lock(self->mu_);
      self->checks_.push_back(check);
    }
    if (self->answer == Answer::error) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.PolicyKit1.Error.Failed", "scripted");
      return;
    }
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a{ss}"));
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("((bba{ss}))", self->answer == Answer::authorized, FALSE, &out));
  }
  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char*, GError**, gpointer) {
    return g_variant_new_string("scripted");
  }

  GMainContext* context_;
  GDBusConnection* conn_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread loop_;
  std::mutex mu_;
  std::vector<Check> checks_;
};

TEST(ConsentLinux, NoSystemBusMeansUnavailableAndNotVerified) {
  const fs::path missing = fs::temp_directory_path() / ("orvo-no-bus-" + std::to_string(getpid())) / "socket";
  SystemBusAddress address("unix:path=" + missing.string());
  const auto backend = platform::system_consent_verifier();
  EXPECT_FALSE(backend.available());
  EXPECT_EQ(backend.verify("ORVO wants to test", std::nullopt), ConsentAnswer::failed);
}

TEST(ConsentLinux, ThisMachineWithoutPolkitAnswersUnavailable) {
  // Only where no system bus can be reached: elsewhere a real prompt could appear.
  if (std::getenv("DBUS_SYSTEM_BUS_ADDRESS") || fs::exists("/run/dbus/system_bus_socket") ||
      fs::exists("/var/run/dbus/system_bus_socket"))
    GTEST_SKIP() << "this machine has a system bus";
  const auto backend = platform::system_consent_verifier();
  EXPECT_FALSE(backend.available());
  EXPECT_EQ(backend.verify("ORVO wants to test", 42), ConsentAnswer::failed);
}

TEST(ConsentLinux, BusWithoutAuthorityMeansUnavailableAndNotVerified) {
  PrivateBus bus;
  SystemBusAddress address(bus.address());
  const auto backend = platform::system_consent_verifier();
  EXPECT_FALSE(backend.available());
  EXPECT_EQ(backend.verify("ORVO wants to test", std::nullopt), ConsentAnswer::failed);
}

TEST(ConsentLinux, AuthorityDecidesTheAnswer) {
  PrivateBus bus;
  SystemBusAddress address(bus.address());
  FakeAuthority authority(bus.address());
  const auto backend = platform::system_consent_verifier();
  EXPECT_TRUE(backend.available());

  const std::pair<FakeAuthority::Answer, ConsentAnswer> cases[] = {
      {FakeAuthority::Answer::authorized, ConsentAnswer::verified},
      {FakeAuthority::Answer::not_authorized, ConsentAnswer::refused},
      {FakeAuthority::Answer::error, ConsentAnswer::failed},
  };
  for (auto [scripted, want] : cases) {
    authority.answer = scripted;
    EXPECT_EQ(backend.verify("ORVO wants to test", 9), want);
  }
  const auto checks = authority.checks();
  ASSERT_EQ(checks.size(), 3u);
  for (const auto& check : checks) {
    // The check is about the caller itself, for polkit's own action, interactive, with
    // no details (polkit refuses details from unprivileged callers).
    EXPECT_EQ(check.subject_kind, "system-bus-name");
    EXPECT_EQ(check.subject_name, check.sender);
    EXPECT_EQ(check.action, "org.freedesktop.policykit.exec");
    EXPECT_EQ(check.flags, 1u);
    EXPECT_EQ(check.details, 0u);
  }
}

}  // namespace
