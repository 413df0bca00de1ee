#include "framework/command_name.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandName, FromRequestPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"/web_ota_status", "web_ota_status"},
      {"/plugin%3Ahttp%7Cfetch", "plugin:http|fetch"},
      {"plugin:http|fetch", "plugin:http|fetch"},
      {"//x", "/x"},  // one "/" only
      {"/", ""},
      {"", ""},
      {"/bad%zz", "bad%zz"},  // kept undecoded
      {"/a%00b", "a%00b"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(fw::command_from_path(path), want) << path;
}

TEST(CommandName, SplitsPluginCommands) {
  struct Case {
    std::string command;
    std::optional<std::pair<std::string, std::string>> want;
  };
  const Case cases[] = {
      {"plugin:http|fetch", std::pair{"http", "fetch"}},
      {"plugin:window-state|save_window_state", std::pair{"window-state", "save_window_state"}},
      {"plugin:http|a|b", std::pair{"http", "a|b"}},
      {"plugin:http|", std::pair{"http", ""}},
      {"plugin:http", std::pair{"http", ""}},
      {"plugin:|fetch", std::pair{"", "fetch"}},
      {"plugin:", std::pair{"", ""}},
      {"web_ota_status", std::nullopt},
      {"Plugin:http|fetch", std::nullopt},
      {"xplugin:http|fetch", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = fw::split_plugin_command(c.command);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.command;
    if (!got) continue;
    EXPECT_EQ(got->plugin, c.want->first) << c.command;
    EXPECT_EQ(got->command, c.want->second) << c.command;
  }
}

}  // namespace
