#include "framework/own_content.h"

#include <gtest/gtest.h>

namespace {

constexpr std::string_view kOrigin = "orvo://localhost";

TEST(OwnContent, PagesUnderTheAppsOriginOnly) {
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {"orvo://localhost/", true},
      {"orvo://localhost/app/index.html?x=1", true},
      {"orvo://localhost", false},  // no "/" after the origin
      {"orvo://localhost.evil/", false},
      {"orvo://localhost:8080/", false},
      {"https://localhost/", false},
      {"ORVO://localhost/", false},
      {"", false},
      {std::nullopt, false},  // no page shown
  };
  for (const auto& [page, want] : cases) {
    // When the call origin equals kOrigin, from_own_content depends on the page alone, so it must
    // agree with is_own_page in every case.
    EXPECT_EQ(fw::is_own_page(page, kOrigin), want) << page.value_or("(none)");
    EXPECT_EQ(fw::from_own_content(page, kOrigin, kOrigin), want) << page.value_or("(none)");
  }
}

TEST(OwnContent, CallsCarryTheAppsOriginExactly) {
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {"orvo://localhost", true},
      {std::nullopt, false},
      {"null", false},
      {"orvo://localhost/", false},
      {"ORVO://localhost", false},
      {"https://example.com", false},
      {"orvo://localhost:1", false},
      {"", false},
  };
  for (const auto& [origin, want] : cases)
    EXPECT_EQ(fw::from_own_content("orvo://localhost/index.html", origin, kOrigin), want) << origin.value_or("(none)");
}

}  // namespace
