/*
 * Tests load_window_icon against fake IconSource values: fake supplies a reported large-icon size
 * and fixed bitmaps, solid builds square BGRA pixels with a zeroed mask, and each test checks the
 * RGBA icon returned or that none is. The last two tests use the program's own icon group instead
 * of a fake.
 */
#include <gtest/gtest.h>

#include "shell/window_icon.h"

namespace orvo {
namespace {

// A source that reports the given size and hands back the given bitmaps.
IconSource fake(std::pair<int, int> size, platform::IconBitmaps bitmaps, std::pair<int, int>* asked = nullptr) {
  // The bitmap callback stores the width and height it was asked for into `asked` when one is
  // given, so a test can check the size load_window_icon requested.
  return {[size] { return size; },
          [bitmaps, asked](int w, int h) -> tl::expected<platform::IconBitmaps, std::string> {
            if (asked) *asked = {w, h};
            return bitmaps;
          }};
}

// Colour bytes go four per pixel in blue, green, red, alpha order, and the mask gets the same byte
// count, all zero; solid(2, ...) gives 16 of each.
platform::IconBitmaps solid(int n, std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a) {
  platform::IconBitmaps out;
  for (int i = 0; i < n * n; ++i) out.color.insert(out.color.end(), {b, g, r, a});
  out.mask.assign(out.color.size(), 0);
  return out;
}

TEST(WindowIcon, SwapsBlueAndRedAndKeepsAlpha) {
  auto icon = load_window_icon(fake({2, 2}, solid(2, 10, 20, 30, 128)));
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 2u);
  EXPECT_EQ(icon->height, 2u);
  // Each input pixel (b=10, g=20, r=30, a=128) comes out as 30, 20, 10, 128.
  EXPECT_EQ(icon->rgba, (fw::Bytes{30, 20, 10, 128, 30, 20, 10, 128, 30, 20, 10, 128, 30, 20, 10, 128}));
}

TEST(WindowIcon, AlphaComesFromTheMaskWhenNoPixelHasAny) {
  auto bitmaps = solid(2, 1, 2, 3, 0);
  // Mask: black (opaque) for pixels 0 and 3, white (transparent) for 1 and 2.
  bitmaps.mask = {0, 0, 0, 0, 255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 0, 0};
  auto icon = load_window_icon(fake({2, 2}, bitmaps));
  ASSERT_TRUE(icon);
  // With every pixel alpha at 0 the mask decides: a mask byte of 0 gives alpha 255, and 255 gives
  // alpha 0.
  EXPECT_EQ(icon->rgba, (fw::Bytes{3, 2, 1, 255, 3, 2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 255}));
}

TEST(WindowIcon, OneAlphaValueKeepsAllAlphaValues) {
  auto bitmaps = solid(2, 1, 2, 3, 0);
  // Index 7 is pixel 1's alpha byte, so one pixel now carries a nonzero alpha.
  bitmaps.color[7] = 9;
  bitmaps.mask.assign(bitmaps.mask.size(), 255);
  auto icon = load_window_icon(fake({2, 2}, bitmaps));
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->rgba[3], 0);
  EXPECT_EQ(icon->rgba[7], 9);
}

TEST(WindowIcon, AShortMaskOnlyCoversItsOwnPixels) {
  auto bitmaps = solid(2, 1, 2, 3, 0);
  // Only pixel 0 has mask bytes (0, so opaque); pixel 1 lies past the mask and gets alpha 0.
  bitmaps.mask = {0, 0, 0, 0};  // one pixel's worth
  auto icon = load_window_icon(fake({2, 2}, bitmaps));
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->rgba[3], 255);
  EXPECT_EQ(icon->rgba[7], 0);
}

TEST(WindowIcon, SizeFallsBackTo32EachOnItsOwn) {
  struct Case {
    std::pair<int, int> reported, asked;
  } cases[] = {{{0, 0}, {32, 32}}, {{-5, 48}, {32, 48}}, {{48, 0}, {48, 32}}, {{48, 48}, {48, 48}}};
  for (const auto& c : cases) {
    std::pair<int, int> asked;
    auto icon = load_window_icon(
        fake(c.reported, solid(c.asked.first > c.asked.second ? c.asked.first : c.asked.second, 0, 0, 0, 255), &asked));
    EXPECT_EQ(asked, c.asked);
    // The fake's bitmaps are square at the larger side, so only square requests are checked for an
    // icon.
    if (c.asked.first == c.asked.second) {
      ASSERT_TRUE(icon);
      EXPECT_EQ(icon->rgba.size(), static_cast<std::size_t>(c.asked.first * c.asked.second * 4));
    }
  }
}

TEST(WindowIcon, FailuresGiveNoIcon) {
  auto mono = solid(2, 0, 0, 0, 255);
  mono.has_color = false;
  EXPECT_FALSE(load_window_icon(fake({2, 2}, mono)));
  // A 4×4 request answered with 2×2 bitmaps has too few pixel bytes.
  EXPECT_FALSE(load_window_icon(fake({4, 4}, solid(2, 0, 0, 0, 255))));  // the pixel read came up short
  IconSource failing{[] {
                       return std::pair{32, 32};
                     },
                     [](int, int) -> tl::expected<platform::IconBitmaps, std::string> {
                       return tl::unexpected(std::string("no icon group"));
                     }};
  EXPECT_FALSE(load_window_icon(failing));
}

TEST(WindowIcon, TheProgramsOwnGroupAt32And48) {
  for (int size : {32, 48}) {
    IconSource source = program_icon_source();
    source.large_icon_size = [size] { return std::pair{size, size}; };
    auto icon = load_window_icon(source);
    ASSERT_TRUE(icon) << size;
    EXPECT_EQ(icon->width, static_cast<std::uint32_t>(size));
    EXPECT_EQ(icon->rgba.size(), static_cast<std::size_t>(size * size * 4));
    // Corners are transparent, the centre of the ring's hole is the opaque background.
    EXPECT_EQ(icon->rgba[3], 0);
    // Byte offset of the centre pixel; at 32 it is (16*32+16)*4 = 2112, and +3 is its alpha.
    std::size_t centre = (static_cast<std::size_t>(size / 2) * size + size / 2) * 4;
    EXPECT_EQ(icon->rgba[centre + 3], 255);
  }
}

TEST(IconGroup, HoldsTheSixSizes) {
  std::vector<int> sizes;
  for (const auto& image : platform::icon_group_images()) sizes.push_back(image.size);
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

}  // namespace
}  // namespace orvo
