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

#include "bus_peer.h"
#include "platform/consent_linux.h"
#include "temp_dir.h"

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
    if (old_)
      setenv("DBUS_SYSTEM_BUS_ADDRESS", old_->c_str(), 1);
    else
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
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
    <method name="EnumerateActions">
      <arg type="s" name="locale" direction="in"/>
      <arg type="a(ssssssuuua{ss})" name="action_descriptions" direction="out"/>
    </method>
    <method name="RegisterAuthenticationAgent">
      <arg type="(sa{sv})" name="subject" direction="in"/>
      <arg type="s" name="locale" direction="in"/>
      <arg type="s" name="object_path" direction="in"/>
    </method>
    <method name="UnregisterAuthenticationAgent">
      <arg type="(sa{sv})" name="subject" direction="in"/>
      <arg type="s" name="object_path" direction="in"/>
    </method>
    <property type="s" name="BackendName" access="read"/>
  </interface>
</node>)xml";

// A polkit authority on the private bus whose answers the test sets: whether it knows the
// program's action, whether an agent is registered (it refuses a second one as polkit
// does), and how checks end. It records each check and each agent registration.
class FakeAuthority {
 public:
  enum class Answer { authorized, not_authorized, error };
  struct Check {
    std::string subject_kind, subject_name, sender, action;
    std::size_t details = 0;
    guint32 flags = 0;
  };
  struct Registration {
    std::string method, subject_kind;
  };

  explicit FakeAuthority(const std::string& address)
      : peer_(address, "/org/freedesktop/PolicyKit1/Authority", kAuthorityXml,
              [this](GDBusConnection*, const char* method, GVariant* params, GDBusMethodInvocation* invocation) {
                on_call(method, params, invocation);
              }) {
    peer_.own_name("org.freedesktop.PolicyKit1");
  }

  std::atomic<Answer> answer{Answer::authorized};
  std::atomic<bool> knows_action{true};
  std::atomic<bool> agent_registered{true};

  std::vector<Check> checks() {
    std::lock_guard lock(mu_);
    return checks_;
  }
  std::vector<Registration> registrations() {
    std::lock_guard lock(mu_);
    return registrations_;
  }

 private:
  void on_call(const std::string& method, GVariant* params, GDBusMethodInvocation* invocation) {
    if (method == "EnumerateActions") {
      GVariantBuilder actions;
      g_variant_builder_init(&actions, G_VARIANT_TYPE("a(ssssssuuua{ss})"));
      std::vector<std::string> ids = {"org.freedesktop.policykit.exec"};
      if (knows_action) ids.push_back(ORVO_CONSENT_ACTION);
      for (const auto& id : ids)
        g_variant_builder_add(&actions, "(ssssssuuu@a{ss})", id.c_str(), "", "", "", "", "", 0u, 0u, 2u,
                              g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ssssssuuua{ss}))", &actions));
      return;
    }
    if (method == "RegisterAuthenticationAgent" || method == "UnregisterAuthenticationAgent") {
      const char* kind = nullptr;
      GVariant* subject = g_variant_get_child_value(params, 0);
      g_variant_get_child(subject, 0, "&s", &kind);
      {
        std::lock_guard lock(mu_);
        registrations_.push_back({method, kind});
      }
      g_variant_unref(subject);
      if (method == "RegisterAuthenticationAgent" && agent_registered)
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.PolicyKit1.Error.Failed",
                                                   "An authentication agent already exists for the given subject");
      else
        g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    Check check;
    check.sender = g_dbus_method_invocation_get_sender(invocation);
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
      std::lock_guard lock(mu_);
      checks_.push_back(check);
    }
    if (answer == Answer::error) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.PolicyKit1.Error.Failed", "scripted");
      return;
    }
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a{ss}"));
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("((bba{ss}))", answer == Answer::authorized, FALSE, &out));
  }

  std::mutex mu_;
  std::vector<Check> checks_;
  std::vector<Registration> registrations_;
  BusPeer peer_;  // last: its thread stops before the records above go
};

// The backend as an ordinary user's process sees it (the tests may run as root).
platform::ConsentVerifier as_user() {
  return platform::polkit_consent_verifier([] { return false; });
}
platform::ConsentVerifier as_root() {
  return platform::polkit_consent_verifier([] { return true; });
}

TEST(ConsentLinux, NoSystemBusMeansUnavailableAndNotVerified) {
  const orvo::test_support::TempDir tmp("no-bus");
  const fs::path missing = tmp.path() / "socket";
  SystemBusAddress address("unix:path=" + missing.string());
  const auto backend = as_user();
  EXPECT_FALSE(backend.available());
  EXPECT_EQ(backend.verify("ORVO wants to test", std::nullopt), ConsentAnswer::failed);
}

TEST(ConsentLinux, ThisMachineWithoutPolkitAnswersUnavailable) {
  // Only where no system bus can be reached: elsewhere a real prompt could appear.
  if (std::getenv("DBUS_SYSTEM_BUS_ADDRESS") || fs::exists("/run/dbus/system_bus_socket") ||
      fs::exists("/var/run/dbus/system_bus_socket"))
    GTEST_SKIP() << "this machine has a system bus";
  const auto backend = as_user();
  EXPECT_FALSE(backend.available());
  EXPECT_EQ(backend.verify("ORVO wants to test", 42), ConsentAnswer::failed);
}

TEST(ConsentLinux, BusWithoutAuthorityMeansUnavailableAndNotVerified) {
  PrivateBus bus;
  SystemBusAddress address(bus.address());
  const auto backend = as_user();
  EXPECT_FALSE(backend.available());
  EXPECT_EQ(backend.verify("ORVO wants to test", std::nullopt), ConsentAnswer::failed);
}

TEST(ConsentLinux, AvailableOnlyWithTheActionAndAnAgent) {
  PrivateBus bus;
  SystemBusAddress address(bus.address());
  FakeAuthority authority(bus.address());
  struct Case {
    bool knows_action, agent;
    bool available;
  };
  for (const Case c :
       {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}, Case{false, false, false}}) {
    authority.knows_action = c.knows_action;
    authority.agent_registered = c.agent;
    EXPECT_EQ(as_user().available(), c.available) << c.knows_action << c.agent;
  }
}

TEST(ConsentLinux, AProbeRegistrationIsWithdrawnAtOnce) {
  PrivateBus bus;
  SystemBusAddress address(bus.address());
  FakeAuthority authority(bus.address());
  authority.agent_registered = false;
  unsetenv("XDG_SESSION_ID");
  EXPECT_FALSE(as_user().available());
  {
    const auto seen = authority.registrations();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "RegisterAuthenticationAgent");
    EXPECT_EQ(seen[0].subject_kind, "unix-process");
    EXPECT_EQ(seen[1].method, "UnregisterAuthenticationAgent");
  }
  // With a known login session, the session is asked about first, then the process.
  setenv("XDG_SESSION_ID", "7", 1);
  EXPECT_FALSE(as_user().available());
  unsetenv("XDG_SESSION_ID");
  const auto seen = authority.registrations();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[2].subject_kind, "unix-session");
  EXPECT_EQ(seen[3].method, "UnregisterAuthenticationAgent");
  EXPECT_EQ(seen[4].subject_kind, "unix-process");
  EXPECT_EQ(seen[5].method, "UnregisterAuthenticationAgent");
}

TEST(ConsentLinux, RootIsNeverAskedAbout) {
  PrivateBus bus;
  SystemBusAddress address(bus.address());
  FakeAuthority authority(bus.address());
  EXPECT_FALSE(as_root().available());
  EXPECT_EQ(as_root().verify("ORVO wants to test", std::nullopt), ConsentAnswer::refused);
  EXPECT_TRUE(authority.checks().empty());
  EXPECT_TRUE(authority.registrations().empty());
}

TEST(ConsentLinux, AuthorityDecidesTheAnswer) {
  PrivateBus bus;
  SystemBusAddress address(bus.address());
  FakeAuthority authority(bus.address());
  const auto backend = as_user();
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
    // The check is about the caller itself, for the program's own action, interactive,
    // with no details (polkit refuses details from unprivileged callers).
    EXPECT_EQ(check.subject_kind, "system-bus-name");
    EXPECT_EQ(check.subject_name, check.sender);
    EXPECT_EQ(check.action, ORVO_CONSENT_ACTION);
    EXPECT_EQ(check.flags, 1u);
    EXPECT_EQ(check.details, 0u);
  }
}

}  // namespace
