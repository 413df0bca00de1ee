// The network bridge's input rules and its reply frame, as tables.
#include "base/ascii.h"
#include "native/net_fetch.h"

#include <gtest/gtest.h>

#include "build_settings.h"

namespace {

using orvo::keep_visible_header;
using orvo::net_request_body;
using orvo::net_url_allowed;
using orvo::parse_extra_headers;
using orvo::url_fn;
using orvo::usable_header;
using orvo::valid_http_method;

TEST(NetFetchRules, AllowedPrefixes) {
  // Cases built from the build setting stay correct whatever origin the build names.
  const std::string maker = orvo::build::kWebOrigin;
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"http://localhost:5199/", true},
      {"http://localhost:5199/api/x?y=1", true},
      {"http://localhost:5199", false},
      {"http://localhost:51990/", false},
      {"HTTP://localhost:5199/", false},
      {"http://LOCALHOST:5199/", false},
      {"http://127.0.0.1:5199/", false},
      {"", false},
      {maker + "/", true},
      {maker + "/.netlify/functions/x", true},
      {maker + "/../anything", true},
      {maker, false},
      {maker + ".evil.example/", false},
      {"http" + maker.substr(5) + "/", false},
  };
  // Streaming the URL names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(net_url_allowed(c.url), c.allowed) << c.url;
}

// The name lookup ignores case and takes the first matching entry. A value is refused if any byte
// is a control character other than tab, DEL or 0x80 and above. A present empty value is still a
// value, while a missing name gives nothing.
TEST(NetFetchRules, UsableHeaderValues) {
  fw::Headers h;
  h.items = {{"X-Orvo-Url", "http://localhost:5199/a"},
             {"x-orvo-url", "second"},
             {"x-tab", "a\tb"},
             {"x-high", "http://localhost:5199/\xC3\xA9"},
             {"x-ctl", "a\x01"},
             {"x-del", "a\x7F"},
             {"x-empty", ""}};
  EXPECT_EQ(usable_header(h, "x-orvo-url"), "http://localhost:5199/a");  // first value, any case
  EXPECT_EQ(usable_header(h, "X-TAB"), "a\tb");
  EXPECT_EQ(usable_header(h, "x-empty"), "");
  // One UTF-8 byte pair is enough to refuse the whole value.
  EXPECT_FALSE(usable_header(h, "x-high"));
  EXPECT_FALSE(usable_header(h, "x-ctl"));
  EXPECT_FALSE(usable_header(h, "x-del"));
  EXPECT_FALSE(usable_header(h, "x-missing"));
}

// Accepted methods are kept as written, lower case included, with token punctuation such as "!",
// "~", "|" and "-" allowed. Empty text, space, tab, parentheses, "/", ":" and '"' each refuse the
// method.
TEST(NetFetchRules, HttpMethods) {
  for (std::string m : {"GET", "POST", "get", "Patch", "PROPFIND", "X-CUSTOM!", "a~b|c"})
    EXPECT_TRUE(valid_http_method(m)) << m;
  for (std::string m : {"", "GE T", "GET\t", "(GET)", "G/T", "G:T", "G\"T"}) EXPECT_FALSE(valid_http_method(m)) << m;
}

// The raw value may be percent-encoded; once decoded it must be a JSON array of two-string arrays,
// with order, duplicates and empty values kept. Any deviation gives an empty list rather than a
// partial one: trailing text, wrong arity, a non-string value, an object, or one stray element.
TEST(NetFetchRules, ExtraHeaders) {
  using List = fw::http::HeaderList;
  struct Case {
    std::string raw;
    List expected;
  } cases[] = {
      {R"([["a","1"],["a","2"],["b",""]])", {{"a", "1"}, {"a", "2"}, {"b", ""}}},
      {"%5B%5B%22X-Key%22%2C%22v%20w%22%5D%5D", {{"X-Key", "v w"}}},
      {" [ [ \"a\" , \"1\" ] ] ", {{"a", "1"}}},
      {"[]", {}},
      {"not json", {}},
      {R"([["a","1"]] x)", {}},
      {R"([["a"]])", {}},
      {R"([["a","1","2"]])", {}},
      {R"([["a",1]])", {}},
      {R"([{"a":"1"}])", {}},
      {R"({"a":"1"})", {}},
      {R"([["a","1"],"b"])", {}},
      // A byte-order mark is not JSON white space: the list is then no list.
      {"%EF%BB%BF[[\"a\",\"1\"]]", {}},
      {"\xEF\xBB\xBF[[\"a\",\"1\"]]", {}},
      {" %EF%BB%BF[[\"a\",\"1\"]]", {}},
  };
  // Streaming the raw input names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(parse_extra_headers(c.raw), c.expected) << c.raw;
}

TEST(NetFetchRules, BodyForms) {
  // Wraps a parsed JSON document in a payload.
  auto json = [](const char* text) { return fw::Payload(nlohmann::json::parse(text)); };
  struct Case {
    fw::Payload payload;
    // Raw bytes pass through unchanged, and JSON null or [] mean no body. A JSON array of integers
    // 0..255 becomes those bytes. Anything else is an error, including 1.0 and 1e2, which nlohmann
    // parses as floating numbers.
    std::optional<fw::Bytes> expected;  // none: unreadable
  } cases[] = {
      {fw::Payload(fw::Bytes{1, 2, 3}), fw::Bytes{1, 2, 3}},
      {fw::Payload(fw::Bytes{}), fw::Bytes{}},
      {json("null"), fw::Bytes{}},
      {json("[]"), fw::Bytes{}},
      {json("[0,255]"), fw::Bytes{0, 255}},
      {json("[256]"), std::nullopt},
      {json("[-1]"), std::nullopt},
      {json("[1.5]"), std::nullopt},
      {json("[1.0]"), std::nullopt},
      {json("[1e2]"), std::nullopt},
      {json("[\"1\"]"), std::nullopt},
      {json("[[1]]"), std::nullopt},
      {json("[true]"), std::nullopt},
      {json("{}"), std::nullopt},
      {json("\"abc\""), std::nullopt},
      {json("7"), std::nullopt},
      {json("false"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = net_request_body(c.payload);
    if (c.expected) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *c.expected);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), "request body unreadable");
    }
  }
}

// One optional leading "+" and any number of leading zeros are accepted, up to UINT64_MAX
// (18446744073709551615). One more overflows and is refused, as are signs alone, minus, doubled
// signs and any surrounding space.
TEST(NetFetchRules, AnnouncedLength) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"5", 5},
      {"+5", 5},
      {"0005", 5},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-5", std::nullopt},
      {"-", std::nullopt},
      {"5 ", std::nullopt},
      {" 5", std::nullopt},
      {"++5", std::nullopt},
      {"5a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::parse_decimal_u64(c.text), c.value) << c.text;
}

TEST(NetFetchRules, FnIsTheTextAfterTheLastSlash) {
  // The last slash may sit inside the query: "?x=a/b" gives "b".
  EXPECT_EQ(url_fn("http://localhost:5199/api/list?x=a/b"), "b");
  EXPECT_EQ(url_fn("http://localhost:5199/api/list?x=1"), "list?x=1");
  EXPECT_EQ(url_fn("http://localhost:5199/"), "");
}

// Values follow the same byte rule as usable_header: tab and printable ASCII are kept, an empty
// value is kept, and DEL, other control bytes and bytes of 0x80 and above drop the header.
TEST(NetFetchRules, VisibleHeaders) {
  EXPECT_EQ(keep_visible_header("x-a", "v\tw ~"), std::make_pair(std::string("x-a"), std::string("v\tw ~")));
  EXPECT_EQ(keep_visible_header("x-a", ""), std::make_pair(std::string("x-a"), std::string()));
  EXPECT_FALSE(keep_visible_header("x-a", "caf\xC3\xA9"));
  EXPECT_FALSE(keep_visible_header("x-a", "\x7F"));
  EXPECT_FALSE(keep_visible_header("x-a", "a\x1F"));
}

// The frame holds a 4-byte big-endian length N, then N bytes of meta JSON with "headers" as
// ordered pairs before "status", then the raw body. Here the meta is 73 bytes, so the frame is
// 0,0,0,73, the meta, then the 3 body bytes: 80 bytes in all.
TEST(NetFetchRules, ReplyFrame) {
  // The trailing NUL shows the body is copied as bytes, not as a C string.
  const fw::Bytes body{'h', 'i', 0};
  auto frame = orvo::net_fetch_reply(200, {{"content-type", "application/json"}, {"x-e", ""}}, body);
  const std::string meta = R"({"headers":[["content-type","application/json"],["x-e",""]],"status":200})";
  ASSERT_EQ(frame.size(), 4 + meta.size() + body.size());
  // The two high bytes are zero because the meta is shorter than 65536 bytes.
  EXPECT_EQ(frame[0], 0);
  EXPECT_EQ(frame[1], 0);
  EXPECT_EQ(frame[2], meta.size() >> 8);
  EXPECT_EQ(frame[3], meta.size() & 0xFF);
  EXPECT_EQ(std::string(frame.begin() + 4, frame.begin() + 4 + meta.size()), meta);
  EXPECT_EQ(fw::Bytes(frame.begin() + 4 + meta.size(), frame.end()), body);

  // With no headers and no body, "headers" is still an empty array and the frame ends with the
  // meta.
  auto empty = orvo::net_fetch_reply(404, {}, {});
  const std::string meta404 = R"({"headers":[],"status":404})";
  EXPECT_EQ(std::string(empty.begin() + 4, empty.end()), meta404);
}

}  // namespace
