/*
 * Checks the response frame format: a prefix holding a 4-byte big-endian length, then that many
 * bytes of JSON meta with the headers and the status, then the raw body. frame_prefix_size reads
 * only that length field.
 */
#include "net/http_frame.h"

#include <gtest/gtest.h>

namespace {

// Copies bytes from offset `from` to the end; `from` must not pass b.size().
std::string text_of(const fw::Bytes& b, std::size_t from) { return std::string(b.begin() + from, b.end()); }

TEST(HttpFrame, PrefixBodyAndLength) {
  struct Case {
    long status;
    fw::http::HeaderList headers;
    std::string meta;
  };
  const Case cases[] = {
      {200, {}, R"({"headers":[],"status":200})"},
      {404,
       {{"content-type", "text/plain"}, {"x-a", "1"}},
       R"({"headers":[["content-type","text/plain"],["x-a","1"]],"status":404})"},
      {204, {{"x-bad", "\xFF"}}, "{\"headers\":[[\"x-bad\",\"\xEF\xBF\xBD\"]],\"status\":204}"},  // not UTF-8
  };
  // The zero byte in the middle makes sure the body is copied by length and not cut at a NUL.
  const fw::Bytes body = {'b', 0, 'y'};
  for (const auto& c : cases) {
    const fw::Bytes prefix = fw::http::frame_prefix(c.status, c.headers);
    ASSERT_GE(prefix.size(), 4u);
    const std::size_t n = c.meta.size();
    // For the first case the meta is 27 characters, so the four bytes are 0, 0, 0, 27 and the
    // prefix size is 31.
    EXPECT_EQ(prefix[0], (n >> 24) & 0xFF);
    EXPECT_EQ(prefix[1], (n >> 16) & 0xFF);
    EXPECT_EQ(prefix[2], (n >> 8) & 0xFF);
    EXPECT_EQ(prefix[3], n & 0xFF);
    EXPECT_EQ(text_of(prefix, 4), c.meta);
    EXPECT_EQ(fw::http::frame_prefix_size(prefix), 4 + n);

    const fw::Bytes frame = fw::http::response_frame(c.status, c.headers, body);
    ASSERT_EQ(frame.size(), prefix.size() + body.size());
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), frame.begin()));
    EXPECT_EQ(fw::http::frame_prefix_size(frame), prefix.size());
    // The explicit length 3 keeps the NUL; std::string("b\0y") alone would stop at "b".
    EXPECT_EQ(text_of(frame, prefix.size()), std::string("b\0y", 3));
  }
}

TEST(HttpFrame, PrefixSizeOfAShortFrameIsZero) {
  EXPECT_EQ(fw::http::frame_prefix_size({}), 0u);
  // Fewer than 4 bytes has no length field, so the answer is 0.
  EXPECT_EQ(fw::http::frame_prefix_size({0, 0, 1}), 0u);
  // Bytes 0, 0, 1, 0 read as 256, plus the 4 length bytes gives 260, though only 4 bytes are
  // present.
  EXPECT_EQ(fw::http::frame_prefix_size({0, 0, 1, 0}), 260u);  // the length alone, as written
}

}  // namespace
