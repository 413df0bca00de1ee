/*
 * Checks the JSON-to-list converters. A byte list must be an array of integers from 0 to 255; -0
 * counts as 0, and 1.0, strings, objects and null are refused. A header list must be an array of
 * two-string pairs, and its order is kept. An optional check is called on each pair, and only its
 * message reaches the caller.
 */
#include "framework/json_lists.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(JsonLists, ByteLists) {
  const std::pair<const char*, std::optional<fw::Bytes>> cases[] = {
      {"[]", fw::Bytes{}},       {"[0, 104, 255]", fw::Bytes{0, 104, 255}},
      {"[-0]", fw::Bytes{0}},    {"[256]", std::nullopt},
      {"[-1]", std::nullopt},    {"[1.0]", std::nullopt},
      {"[\"1\"]", std::nullopt}, {"{}", std::nullopt},
      {"null", std::nullopt},
  };
  // Each case pairs the JSON text with the expected result; std::nullopt means the converter must
  // refuse the input.
  for (const auto& [text, want] : cases) EXPECT_EQ(fw::json_byte_list(json::parse(text)), want) << text;
}

TEST(JsonLists, HeaderListsInOrderWithTheCallersCheck) {
  using List = fw::http::HeaderList;
  EXPECT_EQ(fw::json_header_list(json::parse(R"([["a","1"],["B",""]])")), (List{{"a", "1"}, {"B", ""}}));
  // Each shape fault fails with an empty error string: an object instead of an array, a bare
  // string, a one- or three-element pair, or a non-string value.
  for (const char* bad : {"{}", R"(["a"])", R"([["a"]])", R"([["a","1","2"]])", R"([["a",1]])"}) {
    auto got = fw::json_header_list(json::parse(bad));
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error(), "") << bad;
  }
  const fw::HeaderPairCheck no_x = [](const std::string& name, const std::string&) -> tl::expected<void, std::string> {
    if (name == "x") return tl::unexpected(std::string("no x"));
    return {};
  };
  // Elements are read in order, so the caller's check fires on ["x","1"] before the bad 5 is
  // reached; with the 5 first, the shape fault comes first and the error is empty.
  EXPECT_EQ(fw::json_header_list(json::parse(R"([["x","1"],5])"), no_x).error(), "no x");  // the first fault
  EXPECT_EQ(fw::json_header_list(json::parse(R"([5,["x","1"]])"), no_x).error(), "");
}

}  // namespace
