// The consent backend against a real polkit authority (polkitd) on a private system bus,
// with the program's own action and a scripted authentication agent. The asking process
// runs as an ordinary user (nobody) in a login session that the test stands up for it: a
// "session-….scope" cgroup, and logind's session and user records in a /run that only this
// polkitd sees (its own mount namespace, where the action folder is ours too).
//
// Needs root, polkitd, dbus-daemon, setpriv, mount namespaces and a writable cgroup2 hierarchy;
// skipped where any is missing.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bus_peer.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPolkitd = "/usr/lib/polkit-1/polkitd";
constexpr const char* kSystemActions = "/usr/share/polkit-1/actions";
constexpr const char* kAction = ORVO_CONSENT_ACTION;
constexpr unsigned kUserId = 65534;  // nobody
constexpr const char* kSessionId = "orvotest1";
constexpr const char* kAgentPath = "/org/orvo/test/Agent";

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool tool_missing(const char* path) { return access(path, X_OK) != 0; }

// The cgroup2 hierarchy that logind's library reads a process's session from, when this
// machine lets us make a group in it.
std::optional<fs::path> writable_cgroup2() {
  for (const char* candidate : {"/sys/fs/cgroup/unified", "/sys/fs/cgroup"}) {
    struct statfs info {};
    if (statfs(candidate, &info) != 0 || info.f_type != 0x63677270 /* CGROUP2_SUPER_MAGIC */) continue;
    fs::path probe = fs::path(candidate) / ("orvo-probe-" + std::to_string(getpid()));
    std::error_code ec;
    if (!fs::create_directory(probe, ec)) continue;
    fs::remove(probe, ec);
    return fs::path(candidate);
  }
  return std::nullopt;
}

// A child process we started, killed and reaped when dropped.
class Child {
 public:
  Child() = default;
  explicit Child(GSubprocess* process) : process_(process) {}
  Child(Child&& other) noexcept : process_(std::exchange(other.process_, nullptr)) {}
  Child& operator=(Child&& other) noexcept {
    std::swap(process_, other.process_);
    return *this;
  }
  ~Child() {
    if (!process_) return;
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
  GSubprocess* get() const { return process_; }
  pid_t pid() const { return static_cast<pid_t>(std::atoi(g_subprocess_get_identifier(process_))); }

 private:
  GSubprocess* process_ = nullptr;
};

Child spawn(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
            GSubprocessFlags flags) {
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(flags);
  for (const auto& [name, value] : env) g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
  g_object_unref(launcher);
  if (!process) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << error->message;
    g_clear_error(&error);
  }
  return Child(process);
}

// One line of a child's standard output, through one reader kept for the child's life.
std::string read_line(GDataInputStream* in) {
  gsize length = 0;
  char* line = g_data_input_stream_read_line(in, &length, nullptr, nullptr);
  std::string text = line ? line : "";
  g_free(line);
  return text;
}

void write_line(GSubprocess* process, const std::string& line) {
  const std::string text = line + "\n";
  g_output_stream_write_all(g_subprocess_get_stdin_pipe(process), text.data(), text.size(), nullptr, nullptr, nullptr);
  g_output_stream_flush(g_subprocess_get_stdin_pipe(process), nullptr, nullptr);
}

constexpr const char* kAgentXml = R"xml(
<node>
  <interface name="org.freedesktop.PolicyKit1.AuthenticationAgent">
    <method name="BeginAuthentication">
      <arg type="s" name="action_id" direction="in"/>
      <arg type="s" name="message" direction="in"/>
      <arg type="s" name="icon_name" direction="in"/>
      <arg type="a{ss}" name="details" direction="in"/>
      <arg type="s" name="cookie" direction="in"/>
      <arg type="a(sa{sv})" name="identities" direction="in"/>
    </method>
    <method name="CancelAuthentication">
      <arg type="s" name="cookie" direction="in"/>
    </method>
  </interface>
</node>)xml";

// An authentication agent that answers polkit's requests as the test says: the user
// authenticates as themselves (it tells polkit so, as polkit's own helper does after a
// successful PAM conversation), or dismisses the prompt.
class ScriptedAgent {
 public:
  struct Request {
    std::string action, message, identity_kind;
    guint32 identity_uid = 0;
  };

  explicit ScriptedAgent(const std::string& address)
      : peer_(address, kAgentPath, kAgentXml,
              [this](GDBusConnection* conn, const char* method, GVariant* params, GDBusMethodInvocation* invocation) {
                on_call(conn, method, params, invocation);
              }) {}

  // Registers for the process `pid` (root may register an agent for any process).
  bool register_for_process(pid_t pid) {
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&details, "{sv}", "pid", g_variant_new_uint32(static_cast<guint32>(pid)));
    g_variant_builder_add(&details, "{sv}", "start-time", g_variant_new_uint64(start_time(pid)));
    return register_for("unix-process", &details);
  }

  // Registers for the login session `session`, as a desktop's agent does.
  bool register_for_session(const char* session) {
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&details, "{sv}", "session-id", g_variant_new_string(session));
    return register_for("unix-session", &details);
  }

  std::atomic<bool> approve{true};
  std::vector<Request> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  bool register_for(const char* kind, GVariantBuilder* details) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(peer_.connection(), "org.freedesktop.PolicyKit1",
                                                  "/org/freedesktop/PolicyKit1/Authority",
                                                  "org.freedesktop.PolicyKit1.Authority", "RegisterAuthenticationAgent",
                                                  g_variant_new("((sa{sv})ss)", kind, details, "C", kAgentPath),
                                                  G_VARIANT_TYPE("()"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
      ADD_FAILURE() << "agent registration: " << error->message;
      g_clear_error(&error);
      return false;
    }
    g_variant_unref(reply);
    return true;
  }

  static guint64 start_time(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) fields >> field;
    return std::strtoull(field.c_str(), nullptr, 10);
  }

  void on_call(GDBusConnection* conn, const std::string& method, GVariant* params, GDBusMethodInvocation* invocation) {
    if (method != "BeginAuthentication") {
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    const char *action = nullptr, *message = nullptr, *icon = nullptr, *cookie = nullptr;
    GVariant* details = nullptr;
    GVariant* identities = nullptr;
    g_variant_get(params, "(&s&s&s@a{ss}&s@a(sa{sv}))", &action, &message, &icon, &details, &cookie, &identities);
    Request request{action, message, "", 0};
    GVariant* identity = g_variant_n_children(identities) > 0 ? g_variant_get_child_value(identities, 0) : nullptr;
    if (identity) {
      const char* kind = nullptr;
      GVariant* identity_details = nullptr;
      g_variant_get(identity, "(&s@a{sv})", &kind, &identity_details);
      request.identity_kind = kind;
      g_variant_lookup(identity_details, "uid", "u", &request.identity_uid);
      g_variant_unref(identity_details);
    }
    {
      std::lock_guard lock(mu_);
      requests_.push_back(request);
    }
    if (approve && identity) {
      // The agent's own user (root here) vouches for the identity, as polkit's helper does.
      GVariant* reply =
          g_dbus_connection_call_sync(conn, "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                                      "org.freedesktop.PolicyKit1.Authority", "AuthenticationAgentResponse2",
                                      g_variant_new("(us@(sa{sv}))", 0u, cookie, identity), G_VARIANT_TYPE("()"),
                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.PolicyKit1.Error.Cancelled", "dismissed");
    }
    if (identity) g_variant_unref(identity);
    g_variant_unref(details);
    g_variant_unref(identities);
  }

  std::mutex mu_;
  std::vector<Request> requests_;
  BusPeer peer_;  // last: its thread stops before the records above go
};

class ConsentPolkit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root (it runs polkitd and a user of its own)";
    for (const char* tool : {kPolkitd, "/usr/bin/dbus-daemon", "/usr/bin/setpriv", "/usr/bin/unshare"})
      if (tool_missing(tool)) GTEST_SKIP() << tool << " is not installed";
    if (std::system("/usr/bin/unshare -m true >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "cannot make a mount namespace here";
    cgroup_ = writable_cgroup2();
    if (!cgroup_) GTEST_SKIP() << "no writable cgroup2 hierarchy for the login session";

    dir_ = tmp_.emplace("polkit").path();
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    address_ = "unix:path=" + (dir_ / "bus").string();
    // The probe runs as nobody, who may not reach the build folder.
    fs::copy_file(ORVO_CONSENT_PROBE, dir_ / "consent_probe");
    write_file(dir_ / "bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>)" + address_ + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)");
    bus_ = spawn({"/usr/bin/dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork"}, {},
                 G_SUBPROCESS_FLAGS_STDERR_SILENCE);
    for (int i = 0; i < 100 && !fs::exists(dir_ / "bus"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(dir_ / "bus"));

    // The session scope that the asking process joins.
    slice_ = *cgroup_ / ("orvo-consent-test-" + std::to_string(getpid()) + ".slice");
    scope_ = slice_ / ("session-" + std::string(kSessionId) + ".scope");
    fs::create_directories(scope_);
  }

  void TearDown() override {
    agent_.reset();
    polkitd_ = Child();
    bus_ = Child();
    std::error_code ec;
    if (!scope_.empty()) fs::remove(scope_, ec);
    if (!slice_.empty()) fs::remove(slice_, ec);
  }

  // Starts polkitd with the system's actions, plus ours when `with_action`.
  void start_polkitd(bool with_action) {
    const fs::path actions = dir_ / "actions";
    fs::create_directories(actions);
    for (const auto& entry : fs::directory_iterator(kSystemActions))
      if (entry.path().filename() != std::string(ORVO_APP_IDENTIFIER) + ".policy")
        fs::copy_file(entry.path(), actions / entry.path().filename(), fs::copy_options::overwrite_existing);
    if (with_action) fs::copy_file(ORVO_CONSENT_POLICY, actions / (std::string(ORVO_APP_IDENTIFIER) + ".policy"));
    const std::string uid = std::to_string(kUserId);
    write_file(dir_ / "polkitd.sh",
               "set -e\n"
               "mount -t tmpfs tmpfs /run\n"
               "mkdir -p /run/systemd/system /run/systemd/sessions /run/systemd/users\n"
               "printf 'UID=" +
                   uid +
                   "\\nACTIVE=1\\nSTATE=active\\nREMOTE=0\\nTYPE=x11\\nCLASS=user\\nSEAT=seat0\\n'"
                   " > /run/systemd/sessions/" +
                   kSessionId +
                   "\n"
                   "printf 'STATE=active\\nSESSIONS=" +
                   kSessionId + "\\nDISPLAY=" + kSessionId +
                   "\\n'"
                   " > /run/systemd/users/" +
                   uid +
                   "\n"
                   "mount --bind '" +
                   actions.string() + "' " + kSystemActions +
                   "\n"
                   "exec " +
                   kPolkitd + " --no-debug\n");
    polkitd_ = spawn({"/usr/bin/unshare", "-m", "--propagation", "private", "sh", (dir_ / "polkitd.sh").string()},
                     {{"DBUS_SYSTEM_BUS_ADDRESS", address_}},
                     GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    ASSERT_TRUE(wait_for_authority()) << "polkitd did not take its name on the private bus";
    agent_.emplace(address_);
  }

  bool wait_for_authority() {
    GDBusConnection* conn =
        g_dbus_connection_new_for_address_sync(address_.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr);
    if (!conn) return false;
    bool owned = false;
    for (int i = 0; i < 200 && !owned; ++i) {
      GVariant* reply =
          g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "NameHasOwner", g_variant_new("(s)", "org.freedesktop.PolicyKit1"),
                                      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
      }
      if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    return owned;
  }

  struct ProbeOptions {
    bool as_root = false;
    bool with_agent = false;  // for the process
    bool with_session_agent = false;
  };

  // Runs the consent probe with `ops` in the session and returns its answers, one a line.
  std::vector<std::string> probe(std::vector<std::string> ops, ProbeOptions options) {
    std::vector<std::string> argv;
    if (!options.as_root) {
      const std::string id = std::to_string(kUserId);
      argv = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
    }
    argv.push_back((dir_ / "consent_probe").string());
    for (auto& op : ops) argv.push_back(op);
    Child child = spawn(argv, {{"DBUS_SYSTEM_BUS_ADDRESS", address_}, {"XDG_SESSION_ID", kSessionId}},
                        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE));
    if (!child.get()) return {};
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(child.get()));
    g_filter_input_stream_set_close_base_stream(G_FILTER_INPUT_STREAM(out), FALSE);
    const std::string ready = read_line(out);
    EXPECT_EQ(ready.rfind("ready ", 0), 0u) << ready;
    write_file(scope_ / "cgroup.procs", std::to_string(child.pid()));
    std::vector<std::string> answers;
    const bool registered = (!options.with_agent || agent_->register_for_process(child.pid())) &&
                            (!options.with_session_agent || register_session_agent());
    if (registered) {
      write_line(child.get(), "go");
      for (std::size_t i = 0; i < ops.size(); ++i) answers.push_back(read_line(out));
      g_subprocess_wait(child.get(), nullptr, nullptr);
    }
    g_object_unref(out);
    return answers;
  }

  // polkit takes an agent for a session only from a process in that session: the test
  // joins the session for the registration and goes back to its own group.
  bool register_session_agent() {
    const std::string own = read_file("/proc/self/cgroup");
    const auto start = own.find("0::");
    if (start == std::string::npos) {
      ADD_FAILURE() << "no cgroup2 entry in /proc/self/cgroup";
      return false;
    }
    const std::string group = own.substr(start + 3, own.find('\n', start) - start - 3);
    write_file(scope_ / "cgroup.procs", std::to_string(getpid()));
    const bool registered = agent_->register_for_session(kSessionId);
    write_file(*cgroup_ / fs::path(group).relative_path() / "cgroup.procs", std::to_string(getpid()));
    return registered;
  }

  std::optional<fs::path> cgroup_;
  std::optional<orvo::test_support::TempDir> tmp_;  // made once the test is not skipped
  fs::path dir_, slice_, scope_;
  std::string address_;
  Child bus_, polkitd_;
  std::optional<ScriptedAgent> agent_;
};

TEST_F(ConsentPolkit, TheOwnersOwnAuthenticationVerifies) {
  start_polkitd(true);
  EXPECT_EQ(probe({"available", "verify"}, {.with_agent = true}),
            (std::vector<std::string>{"available 1", "verify verified"}));
  const auto requests = agent_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].action, kAction);
  EXPECT_EQ(requests[0].message, "ORVO wants to confirm the device owner");
  // The user's own identity, never an administrator's.
  EXPECT_EQ(requests[0].identity_kind, "unix-user");
  EXPECT_EQ(requests[0].identity_uid, kUserId);
}

TEST_F(ConsentPolkit, ADismissedPromptIsRefused) {
  start_polkitd(true);
  agent_->approve = false;
  EXPECT_EQ(probe({"verify"}, {.with_agent = true}), (std::vector<std::string>{"verify refused"}));
  EXPECT_EQ(agent_->requests().size(), 1u);
}

TEST_F(ConsentPolkit, NoAgentMeansUnavailableAndNotVerified) {
  start_polkitd(true);
  EXPECT_EQ(probe({"available", "verify"}, {}), (std::vector<std::string>{"available 0", "verify refused"}));
}

TEST_F(ConsentPolkit, WithoutTheActionNothingIsAvailable) {
  start_polkitd(false);
  EXPECT_EQ(probe({"available", "verify"}, {.with_agent = true}),
            (std::vector<std::string>{"available 0", "verify failed"}));
  EXPECT_TRUE(agent_->requests().empty());
}

TEST_F(ConsentPolkit, RootIsNeverTheOwner) {
  start_polkitd(true);
  EXPECT_EQ(probe({"available", "verify"}, {.as_root = true, .with_agent = true}),
            (std::vector<std::string>{"available 0", "verify refused"}));
  EXPECT_TRUE(agent_->requests().empty());
}

// The desktop's agent is registered for the session. Asking whether a prompt can be shown
// while verifications run never takes a verification away from that agent: each one
// reaches it and is verified.
TEST_F(ConsentPolkit, AskingForAnAgentNeverCapturesAVerification) {
  start_polkitd(true);
  EXPECT_EQ(probe({"available", "race"}, {.with_session_agent = true}),
            (std::vector<std::string>{"available 1", "race 50 of 50, 0 unavailable"}));
  EXPECT_EQ(agent_->requests().size(), 50u);
}

}  // namespace
