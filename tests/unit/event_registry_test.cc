/*
 * Tests one `fw::EventRegistry` through page listeners, registered per event and window label, and
 * native callbacks. A later `unlisten` by id works only under the event the id came from, and
 * `forget_window` drops a window's listeners. The test also checks the script text that
 * `dispatch_script` produces.
 */
#include "framework/event_registry.h"

#include <gtest/gtest.h>

namespace {

TEST(EventRegistry, TargetsAndNativeListeners) {
  fw::EventRegistry events;
  auto a = events.listen("ping", "main");
  auto b = events.listen("ping", "main");
  events.listen("ping", "second");
  events.listen("other", "third");
  // Two listeners from "main" give a single target, so targets hold distinct labels.
  EXPECT_EQ(events.page_targets("ping"), (std::vector<std::string>{"main", "second"}));
  EXPECT_EQ(events.page_targets("ping", std::string_view("second")), (std::vector<std::string>{"second"}));
  EXPECT_TRUE(events.page_targets("ping", std::string_view("third")).empty());

  std::vector<std::string> heard;
  auto n = events.listen_native("ping", [&](const nlohmann::json& payload, const std::string& source) {
    heard.push_back(source + ":" + payload.dump());
  });
  events.notify_native("ping", {{"n", 1}}, "main");
  events.notify_native("other", nullptr, "main");
  EXPECT_EQ(heard, (std::vector<std::string>{"main:{\"n\":1}"}));

  // Ids are checked per event, so a real id under the wrong event is refused.
  EXPECT_FALSE(events.unlisten("other", a));  // the id belongs to another event
  EXPECT_TRUE(events.unlisten("ping", a));
  EXPECT_FALSE(events.unlisten("ping", a));
  EXPECT_TRUE(events.unlisten("ping", n));
  events.notify_native("ping", nullptr, "main");
  EXPECT_EQ(heard.size(), 1u);
  events.forget_window("second");
  EXPECT_EQ(events.page_targets("ping"), (std::vector<std::string>{"main"}));
  EXPECT_TRUE(events.unlisten("ping", b));
  EXPECT_TRUE(events.page_targets("ping").empty());
  // The payload goes into the script as compact JSON with "</script>" left as it is, and the call
  // runs only when the named global exists.
  EXPECT_EQ(fw::dispatch_script("__ORVO_IPC__", "ping", {{"a", "</script>"}}),
            "(window.__ORVO_IPC__ ? window.__ORVO_IPC__.dispatch(\"ping\",{\"a\":\"</script>\"}) : null);");
}

}  // namespace
