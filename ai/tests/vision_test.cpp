/*
 * Checks the copying of mask buffers into coverage bytes and the answers of the segmenter that is
 * installed on this system. The buffers are small arrays built by hand, so each expected byte or
 * error text can be worked out from the fields given.
 */
#include "ai/vision.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "core/tests/test_support.hpp"

namespace {

using namespace bfx_ai::vision;
using bfx_core::posts::cutout::CutoutError;

TEST(VisionTest, ByteMasksAreCopiedRowByRow) {
  // Two rows of three samples, five bytes apart.
  const std::uint8_t data[] = {1, 2, 3, 99, 99, 4, 5, 6};
  // The size is 8, not 2 × 5 = 10: the last row needs no padding after it, since only its three
  // samples must fit.
  auto mask =
      coverage({.width = 3, .height = 2, .format = kFormatByte, .bytes_per_row = 5, .base = data, .size = sizeof data});
  ASSERT_TRUE(mask.has_value());
  EXPECT_EQ(mask->width, 3u);
  EXPECT_EQ(mask->pixels, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(VisionTest, FloatMasksGoToTheNearestStep) {
  const float samples[] = {0.5f, -0.25f, 1.5f, 0.0f, 1.0f, 0.2f};
  std::uint8_t data[sizeof samples];
  std::memcpy(data, samples, sizeof samples);
  auto mask = coverage(
      {.width = 6, .height = 1, .format = kFormatFloat, .bytes_per_row = 24, .base = data, .size = sizeof data});
  ASSERT_TRUE(mask.has_value());
  // 0.5 becomes 127.5 + 0.5 = 128, and 0.2 becomes 51.5, cut to 51. Values outside 0 to 1 are held
  // to the nearest end.
  EXPECT_EQ(mask->pixels, (std::vector<std::uint8_t>{128, 0, 255, 0, 255, 51}));
}

TEST(VisionTest, BufferProblemsHaveTheirTexts) {
  const std::uint8_t data[4] = {};
  struct Case {
    MaskBuffer buffer;
    std::string message;
  };
  // The order of the checks shows here: the third buffer is also too short for its rows, but its
  // format is reported first. In the last one two rows of two bytes fit and the third does not,
  // leaving 4 pixels of 6.
  const Case cases[] = {
      {{.width = 2, .height = 2, .format = kFormatByte, .bytes_per_row = 2, .base = data, .size = 4, .readable = false},
       "the mask could not be read"},
      {{.width = 2, .height = 2, .format = kFormatByte, .bytes_per_row = 2, .base = nullptr, .size = 0},
       "the mask has no pixels"},
      {{.width = 2, .height = 2, .format = 0x42475241, .bytes_per_row = 8, .base = data, .size = 4},
       "unexpected mask format 0x42475241"},
      {{.width = 2, .height = 3, .format = kFormatByte, .bytes_per_row = 2, .base = data, .size = 4},
       "the mask has the wrong size"},
  };
  for (const auto& c : cases) {
    auto mask = coverage(c.buffer);
    ASSERT_FALSE(mask.has_value()) << c.message;
    EXPECT_EQ(mask.error(), (CutoutError{CutoutError::Kind::Failed, c.message}));
    EXPECT_EQ(mask.error().kind, CutoutError::Kind::Failed);
  }
}

TEST(VisionTest, TheInstalledSegmenterSaysItIsUnavailable) {
  auto s = segmenter();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->stamp(), "unavailable");
  EXPECT_LE(s->stamp().size(), 21u);
  EXPECT_EQ(s->engine().error(), "Removing backgrounds is not available on this system.");
  auto mask = s->mask({});
  ASSERT_FALSE(mask.has_value());
  EXPECT_EQ(mask.error().kind, CutoutError::Kind::EngineUnavailable);
  // The same segmenter object now answers in the other language, so its text must be looked up at
  // each call.
  bfx_test::LanguageScope indonesian(bfx_core::i18n::Lang::Indonesian);
  EXPECT_EQ(s->engine().error(), "Menghapus latar tidak tersedia di sistem ini.");
  EXPECT_EQ(s->mask({}).error().message, "Menghapus latar tidak tersedia di sistem ini.");
}

}  // namespace
