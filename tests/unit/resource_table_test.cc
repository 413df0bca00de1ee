/*
 * Checks ResourceTable, which stores images, menu nodes and tray icons under numeric ids: get<T>
 * returns the stored value only when its kind is T, close removes the value and hands it back, and
 * every failure comes back as a message naming the id and the kinds. A second test checks that
 * menu kind names and their enum map onto each other.
 */
#include "framework/resource_table.h"

#include <gtest/gtest.h>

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
  // The message names the stored node's own kind, check, rather than menu.
  EXPECT_EQ(table.get<fw::Image>(2).error(), "the resource 2 is a check, not an image");
  EXPECT_EQ(table.get<fw::Image>(3).error(), "the resource 3 is a tray icon, not an image");

  auto closed = table.close(2);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(std::holds_alternative<fw::MenuNode>(*closed));
  const std::string gone = "there is no resource with the id 2 (it was never made here or is closed)";
  EXPECT_EQ(table.get<fw::MenuNode>(2).error(), gone);
  EXPECT_EQ(table.close(2).error(), gone);
  EXPECT_EQ(table.get<fw::Image>(99).error(), fw::unknown_resource(99));
  // Closing id 2 leaves the image and the tray icon.
  EXPECT_EQ(table.all().size(), 2u);
}

TEST(ResourceTable, MenuKindNames) {
  for (const char* name : {"menu", "submenu", "item", "check", "icon", "predefined", "separator"}) {
    auto kind = fw::menu_kind_from_name(name);
    ASSERT_TRUE(kind) << name;
    EXPECT_STREQ(fw::menu_kind_name(*kind), name);
  }
  // Names are matched case-sensitively.
  EXPECT_FALSE(fw::menu_kind_from_name("Menu"));
}

}  // namespace
