#include "framework/resource_table.h"

#include <gtest/gtest.h>

#include "framework/accelerator.h"
#include "framework/event_registry.h"

namespace {

TEST(ResourceTable, KindsIdsAndClose) {
  fw::ResourceTable table;
  table.add(1, fw::Image{fw::Bytes(16, 0xff), 2, 2});
  fw::MenuNode check;
  check.kind = fw::MenuNode::Kind::check;
  check.id = "dark";
  check.text = "Dark mode";
  table.add(2, check);
  fw::TrayIcon tray;
  tray.id = "tray-1";
  table.add(3, tray);

  ASSERT_TRUE(table.get<fw::Image>(1));
  EXPECT_EQ((*table.get<fw::Image>(1))->width, 2u);
  EXPECT_EQ((*table.get<fw::MenuNode>(2))->text, "Dark mode");
  EXPECT_EQ((*table.get<fw::TrayIcon>(3))->id, "tray-1");

  const std::tuple<fw::ResourceId, std::string> wrong_kind[] = {
      {1, "the resource 1 is an image, not a menu or menu item"},
  };
  for (const auto& [id, text] : wrong_kind) EXPECT_EQ(table.get<fw::MenuNode>(id).error(), text);
  EXPECT_EQ(table.get<fw::Image>(2).error(), "the resource 2 is a check, not an image");
  EXPECT_EQ(table.get<fw::Image>(3).error(), "the resource 3 is a tray icon, not an image");

  auto closed = table.close(2);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(std::holds_alternative<fw::MenuNode>(*closed));
  const std::string gone = "there is no resource with the id 2 (it was never made here or is closed)";
  EXPECT_EQ(table.get<fw::MenuNode>(2).error(), gone);
  EXPECT_EQ(table.close(2).error(), gone);
  EXPECT_EQ(table.get<fw::Image>(99).error(), fw::unknown_resource(99));
  EXPECT_EQ(table.all().size(), 2u);
}

TEST(ResourceTable, MenuKindNames) {
  for (const char* name : {"menu", "submenu", "item", "check", "icon", "predefined", "separator"}) {
    auto kind = fw::menu_kind_from_name(name);
    ASSERT_TRUE(kind) << name;
    EXPECT_STREQ(fw::menu_kind_name(*kind), name);
  }
  EXPECT_FALSE(fw::menu_kind_from_name("Menu"));
}

TEST(Accelerator, ToGtk) {
  const std::pair<const char*, const char*> good[] = {
      {"CmdOrCtrl+S", "<Control>s"},   {"Ctrl+Shift+K", "<Control><Shift>k"},
      {"alt+F4", "<Alt>F4"},           {"F12", "F12"},
      {"Super+Space", "<Super>space"}, {"Control+Ctrl+Plus", "<Control>plus"},
      {"PageDown", "Page_Down"},       {"Shift+1", "<Shift>1"},
  };
  for (const auto& [in, want] : good) {
    auto got = fw::accelerator_to_gtk(in);
    ASSERT_TRUE(got) << in << ": " << got.error();
    EXPECT_EQ(*got, want) << in;
  }
  const std::pair<const char*, const char*> bad[] = {
      {"", "the accelerator \"\" names no key"},
      {"Ctrl+", "the accelerator \"Ctrl+\" names no key"},
      {"Hyper+S", "the accelerator \"Hyper+S\" has an unknown modifier \"hyper\""},
      {"Ctrl+F25", "the accelerator \"Ctrl+F25\" has an unknown key \"f25\""},
      {"Ctrl+Shift", "the accelerator \"Ctrl+Shift\" has an unknown key \"shift\""},
  };
  for (const auto& [in, want] : bad) EXPECT_EQ(fw::accelerator_to_gtk(in).error(), want) << in;
}

TEST(EventRegistry, TargetsAndNativeListeners) {
  fw::EventRegistry events;
  auto a = events.listen("ping", "main");
  auto b = events.listen("ping", "main");
  events.listen("ping", "second");
  events.listen("other", "third");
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
  EXPECT_EQ(fw::dispatch_script("ping", {{"a", "</script>"}}),
            "(window.__ORVO_IPC__ ? window.__ORVO_IPC__.dispatch(\"ping\",{\"a\":\"</script>\"}) : null);");
}

}  // namespace
