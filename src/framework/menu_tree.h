// The shape of the page's menus: which entries a menu reaches, and how many it shows. An
// entry may stand in several menus and submenus, and a menu shows it once for every place
// that holds it: the tree shown can be far larger than the entries made (a submenu held
// twice by each of 20 nested submenus is shown 2^20 times). Both walks here are linear in
// the distinct entries and their links, whatever size the tree shown has, and neither
// recurses.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "framework/resource_table.h"

namespace fw {

// A menu is shown (as a menu bar, a pop-up or a tray icon's menu) only when it shows at
// most this many entries below itself, every appearance counted. The menus people use
// hold tens to a few hundred; each shown entry is a toolkit widget made on the main thread.
inline constexpr std::size_t kMaxShownMenuEntries = 4096;

// Whether `to` is `from` or stands somewhere below it.
bool menu_reaches(ResourceTable& table, ResourceId from, ResourceId to);

// How many entries the menu `rid` shows below itself, an entry counted once for every
// place it appears; counting stops at `cap` + 1. Ids that name no menu entry show nothing.
std::size_t shown_menu_entries(ResourceTable& table, ResourceId rid, std::size_t cap = kMaxShownMenuEntries);

// The refusal for a menu that shows more than kMaxShownMenuEntries entries; nothing when
// it fits.
std::optional<std::string> menu_too_large(ResourceTable& table, ResourceId rid);

}  // namespace fw
