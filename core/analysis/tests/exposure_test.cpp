#include "core/analysis/exposure.hpp"

#include <gtest/gtest.h>

#include "core/analysis/tests/pictures.hpp"

using namespace bfx_core::analysis;
using bfx_test::Picture;

namespace {
ExposureReport of(const Picture& p, std::optional<float> bias = std::nullopt) {
  return exposure::analyze(p.view(), bias);
}

// A picture whose pixels take the given grey values in the given shares of 1000 pixels.
Picture mix(std::initializer_list<std::pair<std::uint8_t, int>> parts) {
  Picture p(1000, 1);
  std::uint32_t x = 0;
  for (auto [v, count] : parts) {
    for (int i = 0; i < count; ++i) p.set(x++, 0, v);
  }
  return p;
}
}  // namespace

TEST(ExposureTest, WorkedCases) {
  struct Case {
    const char* name;
    Picture picture;
    std::optional<float> bias;
    ToneKey key;
    float score;
  };
  const Case cases[] = {
      {"grey 128", bfx_test::grey(64, 48, 128), std::nullopt, ToneKey::Normal, 73.0f},
      {"black", bfx_test::grey(64, 48, 0), std::nullopt, ToneKey::Underexposed, 0.0f},
      {"black, bias -1", bfx_test::grey(64, 48, 0), -1.0f, ToneKey::LowKey, 45.0f},
      {"white", bfx_test::grey(64, 48, 255), std::nullopt, ToneKey::Overexposed, 0.0f},
      // Median 200: clipping 0.3 under +1 EV is high key, 0.4 is overexposed.
      {"bright, bias +1", mix({{200, 700}, {255, 300}}), 1.0f, ToneKey::HighKey, -1.0f},
      {"brighter, bias +1", mix({{200, 600}, {255, 400}}), 1.0f, ToneKey::Overexposed, -1.0f},
      {"bright, no bias", mix({{200, 700}, {255, 300}}), std::nullopt, ToneKey::Overexposed, -1.0f},
      // Dark but with real highlights: low key whatever the bias.
      {"dark with highlights", mix({{20, 900}, {230, 100}}), std::nullopt, ToneKey::LowKey, -1.0f},
  };
  for (const auto& c : cases) {
    const ExposureReport r = of(c.picture, c.bias);
    EXPECT_EQ(r.key, c.key) << c.name;
    if (c.score >= 0.0f) {
      EXPECT_FLOAT_EQ(r.score, c.score) << c.name;
    }
    EXPECT_GE(r.score, 0.0f) << c.name;
    EXPECT_LE(r.score, 100.0f) << c.name;
  }
}

TEST(ExposureTest, GreyPictureStatistics) {
  const ExposureReport r = of(bfx_test::grey(64, 48, 128));
  EXPECT_EQ(r.mean, 128.0f);
  EXPECT_EQ(r.median, 128.0f);
  EXPECT_EQ(r.p01, 128.0f);
  EXPECT_EQ(r.p99, 128.0f);
  EXPECT_EQ(r.range_use, 0.0f);
  EXPECT_EQ(r.highlight_clip, 0.0f);
  EXPECT_EQ(r.shadow_clip, 0.0f);
  ASSERT_EQ(r.histogram.size(), 256u);
  for (std::size_t b = 0; b < 256; ++b) EXPECT_EQ(r.histogram[b], b == 128 ? 65535 : 0);

  const ExposureReport black = of(bfx_test::grey(8, 8, 0));
  EXPECT_EQ(black.shadow_clip, 1.0f);
  EXPECT_EQ(black.p99, 0.0f);
  const ExposureReport white = of(bfx_test::grey(8, 8, 255));
  EXPECT_EQ(white.highlight_clip, 1.0f);
  EXPECT_EQ(white.p01, 255.0f);
}

TEST(ExposureTest, PixelsAndPercentiles) {
  // One pixel: every percentile is its bin.
  Picture one(1, 1, 10, 200, 30);
  const auto r = of(one);
  const float bin = static_cast<float>((2126 * 10 + 7152 * 200 + 722 * 30 + 5000) / 10000);
  EXPECT_EQ(r.median, bin);
  EXPECT_EQ(r.p01, bin);
  EXPECT_EQ(r.p99, bin);
  // A pure red pixel counts as clipped although its luma is about 53.
  const auto red = of(Picture(1, 1, 250, 0, 0));
  EXPECT_EQ(red.highlight_clip, 1.0f);
  EXPECT_EQ(red.median, 53.0f);
  // Shadows: luma below 4.5.
  EXPECT_EQ(of(Picture(1, 1, 4, 4, 4)).shadow_clip, 1.0f);
  EXPECT_EQ(of(Picture(1, 1, 5, 5, 5)).shadow_clip, 0.0f);

  // Percentile targets: 1000 pixels, 10 at 0, 980 at 100, 10 at 255.
  const auto spread = of(mix({{0, 10}, {100, 980}, {255, 10}}));
  EXPECT_EQ(spread.p01, 0.0f);    // target 10 is reached at bin 0
  EXPECT_EQ(spread.p99, 100.0f);  // target 990 is reached at bin 100
  EXPECT_FLOAT_EQ(spread.range_use, 100.0f / 255.0f);
  // The fullest bin holds 65535 and the others are scaled and rounded.
  EXPECT_EQ(spread.histogram[100], 65535);
  EXPECT_EQ(spread.histogram[0], 669);  // 10 / 980 × 65535 = 668.7
  // A picture without pixels has an all-zero histogram.
  const auto none = exposure::analyze(RgbView{0, 0, {}}, std::nullopt);
  EXPECT_EQ(none.histogram, std::vector<std::uint16_t>(256, 0));
}

TEST(ExposureTest, NoiseScore) {
  struct Case {
    float sigma, score, tolerance;
  };
  for (const Case c : {Case{0.0f, 98.9f, 0.05f}, Case{1.0f, 96.3f, 0.05f}, Case{3.6f, 50.0f, 0.0001f},
                       Case{5.0f, 14.8f, 0.05f}, Case{8.0f, 0.4f, 0.05f}}) {
    EXPECT_NEAR(NoiseSummary::of(c.sigma).score, c.score, c.tolerance) << c.sigma;
    EXPECT_EQ(NoiseSummary::of(c.sigma).sigma, c.sigma);
  }
}
