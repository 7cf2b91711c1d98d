/*
 * Checks apply_orientation and turns_frame on small labelled pictures. labelled() stores a pixel's
 * own coordinates in its samples, so source_of() can read from the output which source pixel
 * landed there. The tests cover the seven values that change the picture, one turn spelled out,
 * and inputs that must come back as they were.
 */
#include "core/imaging/orient.hpp"

#include <gtest/gtest.h>

#include "core/imaging/tests/picture_support.hpp"

namespace {

using bfx_core::imaging::RgbPicture;
using bfx_core::imaging::orient::apply_orientation;
using bfx_core::imaging::orient::turns_frame;

// Pixel (x, y) of a W × H picture carries x and y in its red and green samples.
RgbPicture labelled(std::uint32_t w, std::uint32_t h) {
  // The samples are bytes, so the labels stay distinct only up to 256 pixels a side.
  return bfx_test::make_picture(w, h, [](std::uint32_t x, std::uint32_t y) {
    return std::array<int, 3>{static_cast<int>(x), static_cast<int>(y), 7};
  });
}

std::pair<int, int> source_of(const RgbPicture& p, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* px = &p.pixels[(std::size_t{y} * p.width + x) * 3];
  return {px[0], px[1]};
}

TEST(ApplyOrientation, EveryExifValue) {
  const std::uint32_t W = 4, H = 3;
  // For each orientation: the source pixel shown at output (x, y).
  struct Case {
    std::uint16_t orientation;
    std::uint32_t out_w, out_h;
    std::pair<int, int> (*source)(int x, int y);
  } cases[] = {
      {2, W, H,
       [](int x, int y) {
         return std::pair{3 - x, y};
       }},
      {3, W, H,
       [](int x, int y) {
         return std::pair{3 - x, 2 - y};
       }},
      {4, W, H,
       [](int x, int y) {
         return std::pair{x, 2 - y};
       }},
      {5, H, W,
       [](int x, int y) {
         return std::pair{y, x};
       }},
      {6, H, W,
       [](int x, int y) {
         // A clockwise quarter turn: output (0, 0) shows (0, 2), the bottom left pixel, and output
         // (2, 3) shows (3, 0), the top right one.
         return std::pair{y, 2 - x};
       }},
      {7, H, W,
       [](int x, int y) {
         return std::pair{3 - y, 2 - x};
       }},
      {8, H, W,
       [](int x, int y) {
         return std::pair{3 - y, x};
       }},
  };
  for (const auto& c : cases) {
    const RgbPicture out = apply_orientation(labelled(W, H), c.orientation);
    // A wrong size ends the test here, before the loops reach pixels that the case's formula
    // doesn't cover.
    ASSERT_EQ(out.width, c.out_w) << c.orientation;
    ASSERT_EQ(out.height, c.out_h) << c.orientation;
    for (std::uint32_t y = 0; y < out.height; ++y) {
      for (std::uint32_t x = 0; x < out.width; ++x) {
        EXPECT_EQ(source_of(out, x, y), c.source(static_cast<int>(x), static_cast<int>(y)))
            << "orientation " << c.orientation << " at " << x << "," << y;
      }
    }
    // Values 5 to 8 swap width and height; 2 to 4 keep them.
    EXPECT_EQ(turns_frame(c.orientation), c.orientation >= 5);
  }
}

TEST(ApplyOrientation, SixOnFourByTwoStartsWithTheBottomLeftPixel) {
  const RgbPicture out = apply_orientation(labelled(4, 2), 6);
  EXPECT_EQ(out.width, 2u);
  EXPECT_EQ(out.height, 4u);
  EXPECT_EQ(source_of(out, 0, 0), (std::pair{0, 1}));
}

TEST(ApplyOrientation, OtherValuesLeaveThePictureAlone) {
  const RgbPicture p = labelled(4, 2);
  for (std::optional<std::uint16_t> o :
       {std::optional<std::uint16_t>{}, std::optional<std::uint16_t>{0}, std::optional<std::uint16_t>{1},
        std::optional<std::uint16_t>{9}, std::optional<std::uint16_t>{65535}}) {
    EXPECT_EQ(apply_orientation(p, o), p);
    EXPECT_FALSE(turns_frame(o));
  }
  RgbPicture broken = p;
  // One byte short of 4 × 2 × 3 = 24: the buffer no longer matches the size, so even a turning
  // value returns the picture unchanged.
  broken.pixels.pop_back();
  EXPECT_EQ(apply_orientation(broken, 6), broken);
  EXPECT_EQ(apply_orientation(RgbPicture{}, 6), RgbPicture{});
}

}  // namespace
