#include "framework/menu_tree.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using fw::MenuNode;
using fw::ResourceId;

struct Menus {
  fw::ResourceTable table;
  ResourceId next = 1;

  ResourceId add(MenuNode::Kind kind, std::vector<ResourceId> children = {}) {
    MenuNode n;
    n.kind = kind;
    n.children = std::move(children);
    table.add(next, std::move(n));
    return next++;
  }
  ResourceId item() { return add(MenuNode::Kind::item); }
  ResourceId submenu(std::vector<ResourceId> children) { return add(MenuNode::Kind::submenu, std::move(children)); }
};

// A submenu that holds the one below it twice, `levels` times over, above one item: it
// shows 2^(levels+1) - 2 entries below itself, from levels + 1 distinct ones.
ResourceId doubled(Menus& m, int levels) {
  ResourceId inner = m.item();
  for (int i = 0; i < levels; ++i) inner = m.submenu({inner, inner});
  return inner;
}

TEST(MenuTree, CountsEveryAppearanceOfAnEntry) {
  Menus m;
  const ResourceId a = m.item(), b = m.item();
  const ResourceId shared = m.submenu({a, b});
  const ResourceId closed = 999;  // no entry: not shown
  const ResourceId bar = m.add(MenuNode::Kind::menu, {shared, a, shared, closed});
  const struct {
    ResourceId rid;
    std::size_t shown;
  } cases[] = {{a, 0}, {shared, 2}, {bar, 2 * 3 + 1}, {closed, 0}, {doubled(m, 3), 14}, {doubled(m, 11), 4094}};
  for (const auto& c : cases) EXPECT_EQ(fw::shown_menu_entries(m.table, c.rid), c.shown) << c.rid;
}

TEST(MenuTree, RefusesAMenuThatWouldShowTooManyEntries) {
  Menus m;
  EXPECT_EQ(fw::menu_too_large(m.table, doubled(m, 11)), std::nullopt);  // 4094 entries
  const ResourceId over = doubled(m, 12);                                 // 8190
  ASSERT_TRUE(fw::menu_too_large(m.table, over));
  EXPECT_EQ(*fw::menu_too_large(m.table, over),
            "the menu would show more than 4096 entries (an entry counts once for every place that holds it, so a "
            "submenu held twice counts twice)");
  // The count stops past the limit, whatever the tree would be: 2^61 entries from 61 made.
  EXPECT_EQ(fw::shown_menu_entries(m.table, doubled(m, 60)), fw::kMaxShownMenuEntries + 1);
}

TEST(MenuTree, ReachesWhatStandsBelowWithoutWalkingTheTree) {
  Menus m;
  const ResourceId top = doubled(m, 60);  // reached below: 61 entries, shown 2^61 times
  const ResourceId bottom = 1;
  const ResourceId other = m.item();
  EXPECT_TRUE(fw::menu_reaches(m.table, top, bottom));
  EXPECT_TRUE(fw::menu_reaches(m.table, top, top));
  EXPECT_FALSE(fw::menu_reaches(m.table, bottom, top));
  EXPECT_FALSE(fw::menu_reaches(m.table, top, other));
  // A chain deeper than any stack: neither walk recurses.
  ResourceId chain = m.item();
  const ResourceId leaf = chain;
  for (int i = 0; i < 200000; ++i) chain = m.submenu({chain});
  EXPECT_TRUE(fw::menu_reaches(m.table, chain, leaf));
  EXPECT_EQ(fw::shown_menu_entries(m.table, chain), fw::kMaxShownMenuEntries + 1);
}

}  // namespace
