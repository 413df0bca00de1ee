#include "framework/menu_tree.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace fw {

namespace {

const std::vector<ResourceId>* children_of(ResourceTable& table, ResourceId rid) {
  auto node = table.get<MenuNode>(rid);
  return node ? &(*node)->children : nullptr;
}

}  // namespace

bool menu_reaches(ResourceTable& table, ResourceId from, ResourceId to) {
  std::unordered_set<ResourceId> seen{from};
  std::vector<ResourceId> open{from};
  while (!open.empty()) {
    const ResourceId rid = open.back();
    open.pop_back();
    if (rid == to) return true;
    if (const auto* children = children_of(table, rid))
      for (ResourceId child : *children)
        if (seen.insert(child).second) open.push_back(child);
  }
  return false;
}

std::size_t shown_menu_entries(ResourceTable& table, ResourceId rid, std::size_t cap) {
  // Depth first, each entry finished once: its count is its children's counts plus one for
  // each child, taken from the entries finished before it. An entry still open when it is
  // met again would be a cycle (the menu commands refuse those); it counts as nothing.
  enum class Mark { open, done };
  std::unordered_map<ResourceId, std::pair<Mark, std::size_t>> marks;
  std::vector<std::pair<ResourceId, bool>> stack{{rid, false}};
  while (!stack.empty()) {
    const auto [at, children_done] = stack.back();
    stack.pop_back();
    const auto* children = children_of(table, at);
    if (!children_done) {
      if (marks.count(at)) continue;
      marks[at] = {Mark::open, 0};
      stack.push_back({at, true});
      if (children)
        for (ResourceId child : *children)
          if (!marks.count(child)) stack.push_back({child, false});
      continue;
    }
    std::size_t shown = 0;
    if (children)
      for (ResourceId child : *children) {
        if (!children_of(table, child)) continue;  // closed, or no menu entry: not shown
        auto it = marks.find(child);
        const std::size_t below = it != marks.end() && it->second.first == Mark::done ? it->second.second : 0;
        shown = std::min(cap + 1, shown + 1 + below);
      }
    marks[at] = {Mark::done, shown};
  }
  return marks[rid].second;
}

std::optional<std::string> menu_too_large(ResourceTable& table, ResourceId rid) {
  if (shown_menu_entries(table, rid) <= kMaxShownMenuEntries) return std::nullopt;
  return "the menu would show more than " + std::to_string(kMaxShownMenuEntries) +
         " entries (an entry counts once for every place that holds it, so a submenu held twice counts twice)";
}

}  // namespace fw
