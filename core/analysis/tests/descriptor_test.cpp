#include "core/analysis/descriptor.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/analysis/tests/pictures.hpp"

using namespace bfx_core::analysis;

namespace {
float length(std::span<const float> v) {
  float sum = 0.0f;
  for (float x : v) sum += x * x;
  return std::sqrt(sum);
}
float dot(const std::vector<float>& a, const std::vector<float>& b) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}
std::vector<float> unit(std::size_t index) {
  std::vector<float> v(descriptor::kLength, 0.0f);
  v[index] = 1.0f;
  return v;
}
// A scene of coloured blocks with soft gradients, at any size.
bfx_test::Picture scene(std::uint32_t w, std::uint32_t h) {
  bfx_test::Picture p(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
      auto* px = p.at(x, y);
      px[0] = static_cast<std::uint8_t>(u < 0.4 ? 220 : 40);
      px[1] = static_cast<std::uint8_t>(255 * v);
      px[2] = static_cast<std::uint8_t>((u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5) < 0.04 ? 250 : 60);
    }
  }
  return p;
}
// FNV-1a of the bytes: a digest to pin a whole 64 × 64 picture by.
std::uint64_t digest(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}
}  // namespace

TEST(DescriptorTest, PlainPictures) {
  EXPECT_EQ(descriptor::compute(bfx_test::grey(100, 80, 0).view()), unit(320));    // black: colour bin 0
  EXPECT_EQ(descriptor::compute(bfx_test::grey(100, 80, 255).view()), unit(383));  // white: bin 63
  // Red falls in colour bin 48 and no other.
  const auto red = descriptor::compute(bfx_test::Picture(50, 70, 255, 0, 0).view());
  for (std::size_t i = 320; i < 384; ++i) EXPECT_EQ(red[i] > 0.0f, i == 320 + 48) << i;
  // A picture without pixels reads as black.
  EXPECT_EQ(descriptor::compute(RgbView{0, 0, {}}), unit(320));
}

TEST(DescriptorTest, BlocksAreEachOneThirdOfTheLength) {
  const auto v = descriptor::compute(scene(320, 240).view());
  ASSERT_EQ(v.size(), 384u);
  const float third = 1.0f / std::sqrt(3.0f);
  EXPECT_NEAR(length(std::span(v).subspan(0, 192)), third, 1e-5f);
  EXPECT_NEAR(length(std::span(v).subspan(192, 128)), third, 1e-5f);
  EXPECT_NEAR(length(std::span(v).subspan(320, 64)), third, 1e-5f);
  EXPECT_NEAR(length(v), 1.0f, 1e-5f);
}

TEST(DescriptorTest, GradientOrientationBins) {
  // Intensity rising to the right: every edge value in bin 0 of its cell.
  bfx_test::Picture right(64, 64), down(64, 64);
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      right.set(x, y, static_cast<std::uint8_t>(x * 4));
      down.set(x, y, static_cast<std::uint8_t>(y * 4));
    }
  }
  const auto h = descriptor::compute(right.view());
  const auto v = descriptor::compute(down.view());
  for (std::size_t cell = 0; cell < 16; ++cell) {
    for (std::size_t bin = 0; bin < 8; ++bin) {
      EXPECT_EQ(h[192 + cell * 8 + bin] > 0.0f, bin == 0) << cell << "/" << bin;
      EXPECT_EQ(v[192 + cell * 8 + bin] > 0.0f, bin == 4) << cell << "/" << bin;
    }
  }
}

TEST(DescriptorTest, SizeHardlyMatters) {
  const auto big = descriptor::compute(scene(3000, 2000).view());
  const auto small = descriptor::compute(scene(300, 200).view());
  EXPECT_GT(dot(big, small), 0.99f);
  // A very wide picture is squeezed, not cropped.
  const auto wide = descriptor::compute(scene(4000, 1000).view());
  EXPECT_GT(dot(wide, small), 0.95f);
  // Different scenes differ.
  EXPECT_LT(dot(small, descriptor::compute(bfx_test::checkerboard(300, 200, 20).view())), 0.9f);
}

// Stored descriptors were made from these bytes: every form of the loop gives
// them, for a whole picture and for one whose last rows are missing.
TEST(DescriptorTest, ReducedPictureIsPinnedOnEveryPath) {
  const bfx_test::Picture p = bfx_test::graded_mosaic(2047, 1363, 5, 9);
  const RgbView whole{p.width, p.height, p.pixels};
  const RgbView part{p.width, p.height, std::span(p.pixels).first(p.pixels.size() - 3 * 5000 - 1)};
  for (auto path : {bfx_core::util::VectorPath::Plain, bfx_core::util::VectorPath::Avx2}) {
    if (!bfx_core::util::runs(path)) continue;
    SCOPED_TRACE(static_cast<int>(path));
    EXPECT_EQ(digest(descriptor::resize_64(whole, path)), 0x79aca50015ba2e85ull);
    EXPECT_EQ(digest(descriptor::resize_64(part, path)), 0x93b4daa495fca01aull);
  }
}

TEST(DescriptorTest, EmbeddingBlob) {
  const std::vector<float> values = {1.0f, -0.5f, 0.0f, 3.25f};
  const auto blob = embedding::to_blob(values);
  ASSERT_EQ(blob.size(), 16u);
  EXPECT_EQ((std::vector<std::uint8_t>(blob.begin(), blob.begin() + 4)), (std::vector<std::uint8_t>{0, 0, 0x80, 0x3f}));
  EXPECT_EQ(embedding::from_blob(blob), values);
  std::vector<std::uint8_t> odd(1537, 0);
  EXPECT_EQ(embedding::from_blob(odd).size(), 384u);
  EXPECT_TRUE(embedding::from_blob(std::vector<std::uint8_t>(3, 1)).empty());
}
