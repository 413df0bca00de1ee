#include "framework/payload.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(Payload, BytesForOctetStreamElseJson) {
  struct Case {
    std::string body;
    std::optional<std::string> content_type;
    std::optional<fw::Payload> want;
  };
  const Case cases[] = {
      {R"({"a":1})", "application/json", json{{"a", 1}}},
      {R"([1,"x"])", std::nullopt, json::array({1, "x"})},
      {"", "application/json", json::object()},
      {"", std::nullopt, json::object()},
      {"null", "application/json", json(nullptr)},
      {"{\"a\":", "application/json", std::nullopt},
      {"\x01\x02", "application/json", std::nullopt},
      {"\x01\x02", "text/plain", std::nullopt},  // only octet-stream means bytes
      {std::string("\x00\xff{", 3), "application/octet-stream", fw::Bytes{0x00, 0xff, '{'}},
      {"{}", "application/octet-stream; charset=binary", fw::Bytes{'{', '}'}},
      {"", "application/octet-stream", fw::Bytes{}},
      {"{}", "Application/Octet-Stream", json::object()},  // the prefix is compared as sent
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fw::decode_payload(c.body, c.content_type), c.want)
        << c.body << " as " << c.content_type.value_or("(no type)");
  }
}

}  // namespace
