// The stream WebKit reads a served asset from: small assets as one block, large ones
// decoded piece by piece; read synchronously and asynchronously on a main loop (as WebKit
// does) it gives the asset's bytes exactly, and a reader that fails midway fails the read.
#include "framework/gtk/asset_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A reader that makes its bytes on demand and can fail after `fail_at` of them.
class PatternReader : public fw::AssetReader {
 public:
  explicit PatternReader(std::size_t size, std::size_t fail_at = SIZE_MAX) : size_(size), fail_at_(fail_at) {}
  std::uint64_t size() const override { return size_; }
  std::optional<std::size_t> read(std::span<std::uint8_t> out) override {
    if (done_ >= fail_at_) return std::nullopt;
    std::size_t n = std::min(out.size(), size_ - done_);
    for (std::size_t i = 0; i < n; ++i) out[i] = byte_at(done_ + i);
    done_ += n;
    return n;
  }
  static std::uint8_t byte_at(std::size_t i) { return static_cast<std::uint8_t>((i * 2654435761u) >> 13); }

 private:
  std::size_t size_, fail_at_, done_ = 0;
};

std::string expected(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(PatternReader::byte_at(i));
  return s;
}

// Reads the whole stream with asynchronous reads of 8 KiB on a main loop.
std::optional<std::string> read_async(GInputStream* stream) {
  struct Reading {
    GMainLoop* loop;
    std::string got;
    bool failed = false;
    char buf[8192];
  } r{};
  r.loop = g_main_loop_new(nullptr, FALSE);
  struct Next {
    static void start(GInputStream* s, Reading* r) {
      g_input_stream_read_async(s, r->buf, sizeof r->buf, G_PRIORITY_DEFAULT, nullptr, done, r);
    }
    static void done(GObject* source, GAsyncResult* result, gpointer p) {
      auto* r = static_cast<Reading*>(p);
      GError* error = nullptr;
      gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
      if (n > 0) {
        r->got.append(r->buf, static_cast<std::size_t>(n));
        start(G_INPUT_STREAM(source), r);
        return;
      }
      if (n < 0) r->failed = true;
      g_clear_error(&error);
      g_main_loop_quit(r->loop);
    }
  };
  Next::start(stream, &r);
  g_main_loop_run(r.loop);
  g_main_loop_unref(r.loop);
  if (r.failed) return std::nullopt;
  return r.got;
}

TEST(AssetStream, GivesTheBytesOfSmallAndLargeAssets) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{70000}, std::size_t(fw::kWholeAssetLimit),
                           std::size_t(fw::kWholeAssetLimit) + 1, std::size_t{3500000}}) {
    GInputStream* stream = fw::asset_input_stream(std::make_unique<PatternReader>(size));
    ASSERT_NE(stream, nullptr) << size;
    EXPECT_EQ(read_async(stream), expected(size)) << size;
    g_object_unref(stream);

    stream = fw::asset_input_stream(std::make_unique<PatternReader>(size));
    std::string got(size + 1, '\0');
    gsize n = 0;
    ASSERT_TRUE(g_input_stream_read_all(stream, got.data(), got.size(), &n, nullptr, nullptr)) << size;
    got.resize(n);
    EXPECT_EQ(got, expected(size)) << size;
    g_object_unref(stream);
  }
}

TEST(AssetStream, AReaderThatFailsFailsTheStream) {
  // A small asset is read whole first: no stream at all.
  EXPECT_EQ(fw::asset_input_stream(std::make_unique<PatternReader>(1000, 500)), nullptr);
  // A large one fails the read at the point where its reader fails.
  GInputStream* stream = fw::asset_input_stream(std::make_unique<PatternReader>(3000000, 2000000));
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(read_async(stream), std::nullopt);
  g_object_unref(stream);
}

}  // namespace
