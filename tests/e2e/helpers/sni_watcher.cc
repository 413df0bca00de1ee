// A minimal org.kde.StatusNotifierWatcher for the end-to-end tests: owns the watcher's name
// on the session bus it is started on, accepts item registrations and prints each as
// "registered <sender> <service>" on its own line. Ends when its standard input closes.
#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Introspection data for the one interface served. Its methods and properties are answered by
// `on_method` and `on_property` through `kVTable`.
constexpr char kXml[] = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)XML";

// Each item registration as the sender followed directly by the service, in arrival order.
// Duplicates are kept and nothing is removed.
std::vector<std::string> g_items;

void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* args,
               GDBusMethodInvocation* invocation, gpointer) {
  const gchar* service = "";
  // Both register methods take one string argument, so the same "(&s)" unpacking serves either;
  // "&s" borrows the string from `args`.
  g_variant_get(args, "(&s)", &service);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    g_items.push_back(std::string(sender) + service);
    std::printf("registered %s %s\n", sender, service);
    std::fflush(stdout);
  }
  // Every call, including a host registration, succeeds with an empty reply.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                      gpointer) {
  std::string n = name;
  // Reported true whether or not any host ever registered.
  if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (n == "ProtocolVersion") return g_variant_new_int32(0);
  // Any other property name falls through to the item list, returned as a string array.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& item : g_items) g_variant_builder_add(&list, "s", item.c_str());
  return g_variant_builder_end(&list);
}

const GDBusInterfaceVTable kVTable = {on_method, on_property, nullptr, {}};

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  // Registered before the name is owned, so the object exists by the time "ready" is printed.
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &kVTable, nullptr, nullptr,
                                    nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        // Printed only once the name is acquired, so a test can wait for this line before
        // registering items.
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }, loop,
      nullptr);
  // Watches file descriptor 0; an end of file, a hang-up or a read error quits the loop, which is
  // how the program is stopped.
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(
      in, static_cast<GIOCondition>(G_IO_HUP | G_IO_IN | G_IO_ERR),
      [](GIOChannel* ch, GIOCondition, gpointer loop) -> gboolean {
        gchar buf[64];
        gsize n = 0;
        // Any data read is discarded; the read only serves to notice when standard input closes.
        if (g_io_channel_read_chars(ch, buf, sizeof buf, &n, nullptr) != G_IO_STATUS_NORMAL || n == 0) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      loop);
  g_main_loop_run(loop);
  return 0;
}
