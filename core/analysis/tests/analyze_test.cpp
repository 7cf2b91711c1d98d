/*
 * Runs generated pictures through analyze() and checks the whole record that comes out: scores,
 * texts, flags, focus map, histogram and descriptor. The helpers run the analysis and combine its
 * components under the General preset. Component results are read by position, with sharpness,
 * exposure, noise and composition at 0 to 3 and the pending AI results at 4 to 6, so the tests
 * rely on that order. Most texts are expected in English, which must be the current language.
 * Several pictures sit just beside a threshold, so a small change in a formula shows up here.
 */
#include "core/analysis/analyze.hpp"

#include <gtest/gtest.h>

#include "core/analysis/breakdown.hpp"
#include "core/analysis/descriptor.hpp"
#include "core/analysis/tests/pictures.hpp"
#include "core/tests/test_support.hpp"

// A namespace of its own: the unity batch holds other test files.
namespace analyze_test {

using namespace bfx_core::analysis;
using bfx_core::i18n::Lang;
using scoring::Component;
using scoring::ComponentStatus;
using scoring::Preset;
using Strings = std::vector<std::string>;
namespace flags = scoring::flags;

namespace {
// The bias is the exposure compensation of the shot; left out, the picture is judged by its tones
// alone.
AnalysisOutput of(const bfx_test::Picture& p, std::optional<float> bias = std::nullopt) {
  return analyze(p.view(), bias);
}
// The flags go in with the components because they can cap the total, as the blurred picture below
// shows.
std::optional<scoring::ScoreBreakdown> general(const Measurements& m) {
  return scoring::combine(m.components, m.flags, Preset::General, Preset(Preset::General).weights());
}
}  // namespace

TEST(AnalyzeTest, WorkingSize) {
  struct Case {
    std::uint32_t w, h, tw, th;
  };
  // The longer side is limited to 1536 and the other follows in proportion: 4000 × 1536 / 6000 =
  // 1024. Smaller pictures keep their size, 4000 × 1 would shrink to 0.384 and is held at 1, and
  // an empty picture stays empty.
  for (const Case c : {Case{6000, 4000, 1536, 1024}, Case{1536, 1000, 1536, 1000}, Case{1537, 10, 1536, 10},
                       Case{4000, 1, 1536, 1}, Case{1000, 3000, 512, 1536}, Case{0, 0, 0, 0}}) {
    EXPECT_EQ(working_size(c.w, c.h), (std::pair{c.tw, c.th})) << c.w << "x" << c.h;
  }
}

TEST(AnalyzeTest, FlatGreyUnderGeneral) {
  const AnalysisOutput out = of(bfx_test::grey(800, 600, 128));
  const Measurements& m = out.measurements;
  EXPECT_EQ(m.version, 1);
  EXPECT_EQ(m.flags, 0);
  EXPECT_TRUE(m.ai.is_null());
  ASSERT_EQ(m.components.size(), 7u);
  const auto b = general(m);
  ASSERT_TRUE(b);
  EXPECT_NEAR(b->total, 76.4792f, 5e-5f);
  EXPECT_NEAR(b->confidence, 0.527778f, 5e-7f);
  EXPECT_TRUE(b->caps.empty());
  // Sharpness has no score either, but it is not listed: NotApplicable is a final answer, while
  // the three pending results may still come.
  EXPECT_EQ(b->missing, (std::vector{Component::Faces, Component::Eyes, Component::Aesthetic}));

  EXPECT_EQ(m.components[0].status, ComponentStatus::NotApplicable);
  // Flat grey has no edges to measure, so there is no score at all. A 0 would wrongly call the
  // picture blurred and drag the total down.
  EXPECT_FALSE(m.components[0].score);
  EXPECT_EQ(m.components[0].summary, "Too little detail to judge focus");
  EXPECT_EQ(m.components[0].details, Strings{"0% of detailed areas are close to peak sharpness"});
  EXPECT_EQ(m.components[1].summary, "Acceptable exposure");
  EXPECT_EQ(m.components[1].score, 73.0f);
  EXPECT_EQ(m.components[1].details,
            (Strings{"Highlights clipped: 0.0%", "Shadows clipped: 0.0%", "Tonal range used: 0%"}));
  EXPECT_EQ(m.components[2].summary, "Clean");
  EXPECT_NEAR(*m.components[2].score, 98.9f, 0.05f);
  EXPECT_EQ(m.components[2].details, Strings{"Estimated noise \u03c3 0.0 at preview resolution"});
  EXPECT_EQ(m.components[3].summary, "Balanced framing");
  EXPECT_NEAR(*m.components[3].score, 65.5f, 1e-4f);
  for (std::size_t i = 4; i < 7; ++i) {
    EXPECT_EQ(m.components[i].status, ComponentStatus::Pending);
    EXPECT_EQ(m.components[i].summary, "Waiting for AI analysis");
    EXPECT_FALSE(m.components[i].reason);
  }
  // 800 × 600 has tiles of 66 pixels: a 13 × 10 grid without a value.
  EXPECT_EQ(out.focus_map.cols, 13);
  EXPECT_EQ(out.focus_map.rows, 10);
  // The grid is rounded up to cover the rest at the edges: 800 / 66 is 12.1 and 600 / 66 is 9.1.
  // In each of the 130 tiles 255 means no value.
  EXPECT_EQ(out.focus_map.values, std::vector<std::uint8_t>(130, 255));
  ASSERT_EQ(out.histogram.size(), 256u);
  EXPECT_EQ(out.histogram[128], 65535);
  EXPECT_EQ(out.descriptor.size(), 384u);
  // The stored text reads back to the same record.
  EXPECT_EQ(Measurements::from_text(m.to_text()), m);
}

TEST(AnalyzeTest, BlackAndWhite) {
  const auto black = of(bfx_test::grey(200, 100, 0)).measurements;
  EXPECT_EQ(black.exposure.key, ToneKey::Underexposed);
  EXPECT_EQ(black.exposure.score, 0.0f);
  // Fully clipped shadows add no flag of their own, whereas the white picture below gets one for
  // its highlights besides the exposure flag.
  EXPECT_EQ(black.flags, flags::kUnderexposed);
  EXPECT_EQ(black.components[1].summary, "Underexposed \u2014 no real highlights");
  EXPECT_EQ(black.components[1].details,
            (Strings{"Highlights clipped: 0.0%", "Shadows clipped: 100.0%", "Tonal range used: 0%"}));
  EXPECT_EQ(scoring::flags::describe(black.flags), Strings{"Underexposed"});
  EXPECT_LT(general(black)->total, 55.0f);  // already below the exposure cap
  // A cap is listed when it lowers the total, and here there was nothing left to lower.
  EXPECT_TRUE(general(black)->caps.empty());

  // A dark frame that the photographer exposed down on purpose is low key.
  const auto low = of(bfx_test::grey(200, 100, 0), -1.0f).measurements;
  EXPECT_EQ(low.exposure.key, ToneKey::LowKey);
  EXPECT_EQ(low.flags, 0);

  const auto white = of(bfx_test::grey(200, 100, 255)).measurements;
  EXPECT_EQ(white.exposure.key, ToneKey::Overexposed);
  EXPECT_EQ(white.flags, flags::kOverexposed | flags::kHighlightClipping);
  EXPECT_EQ(white.components[1].summary, "Overexposed");
  EXPECT_EQ(white.components[1].details[0], "Highlights clipped: 100.0%");
  EXPECT_EQ(scoring::flags::describe(white.flags), (Strings{"Overexposed", "Heavy highlight clipping"}));
}

TEST(AnalyzeTest, DirectionChecks) {
  const auto sharp_picture = bfx_test::checkerboard(900, 600, 24);
  const auto sharp = of(sharp_picture).measurements;
  EXPECT_EQ(sharp.components[0].status, ComponentStatus::Measured);
  EXPECT_GT(*sharp.components[0].score, 80.0f);
  EXPECT_EQ(sharp.components[0].summary, "Crisp focus on the subject");
  EXPECT_EQ(sharp.flags & (flags::kSevereBlur | flags::kMotionBlur), 0);

  const auto blurred = of(bfx_test::blur(sharp_picture, 6)).measurements;
  EXPECT_LT(*blurred.components[0].score, 25.0f);
  EXPECT_NE(blurred.flags & flags::kSevereBlur, 0);
  // A round 35 is the ceiling set by the severe blur flag, not a mean of the component scores.
  EXPECT_EQ(general(blurred)->total, 35.0f);

  const auto mosaic = bfx_test::mosaic(900, 600, 8);
  for (auto [dx, dy, angle, line] :
       {std::tuple{1, 0, 0.0f, "Edges are smeared horizontally \u2014 camera shake or subject motion"},
        std::tuple{0, 1, 90.0f, "Edges are smeared vertically \u2014 camera shake or subject motion"}}) {
    // Smearing removes detail along one direction, so blurring again along it changes little while
    // blurring across it still changes much. That difference gives away the angle.
    const auto smeared = of(bfx_test::smear(mosaic, dx, dy, 15)).measurements;
    ASSERT_TRUE(smeared.sharpness.motion_angle) << angle;
    // Exact comparison works because the angle is picked from the fixed table of directions and
    // not computed.
    EXPECT_EQ(*smeared.sharpness.motion_angle, angle);
    EXPECT_NE(smeared.flags & flags::kMotionBlur, 0) << angle;
    EXPECT_NE(std::find(smeared.components[0].details.begin(), smeared.components[0].details.end(), line),
              smeared.components[0].details.end())
        << angle;
  }

  // Both pictures differ only in the strength of the noise, and their estimates must fall on
  // either side of the threshold of 5.
  const auto quiet = of(bfx_test::noisy(bfx_test::grey(600, 400, 128), 2.0, 3, true)).measurements;
  const auto loud = of(bfx_test::noisy(bfx_test::grey(600, 400, 128), 8.0, 3, true)).measurements;
  EXPECT_GT(loud.noise.sigma, quiet.noise.sigma);
  EXPECT_LT(quiet.noise.sigma, 5.0f);
  EXPECT_GT(loud.noise.sigma, 5.0f);
  EXPECT_EQ(quiet.flags & flags::kSevereNoise, 0);
  EXPECT_NE(loud.flags & flags::kSevereNoise, 0);
  EXPECT_EQ(loud.components[2].summary, "Heavy noise");
}

TEST(AnalyzeTest, WorkingCopyAndDescriptor) {
  // Above 1536 the measurements use a copy; the descriptor uses the picture as received.
  const auto big = bfx_test::checkerboard(2000, 1000, 40);
  const auto out = of(big);
  EXPECT_EQ(out.descriptor, descriptor::compute(big.view()));
  // 1536 × 768 has tiles of 128 pixels: a 12 × 6 grid.
  EXPECT_EQ(out.focus_map.cols, 12);
  EXPECT_EQ(out.focus_map.rows, 6);
  bfx_core::imaging::RgbPicture owned{big.width, big.height, big.pixels};
  // The overload for an owned picture must make the same working copy and reach the same
  // measurements as the one for a view.
  EXPECT_EQ(analyze(owned, std::nullopt).measurements, out.measurements);

  // Below 32 pixels on a side: no tiles, an empty focus map, the composition defaults.
  const auto tiny = of(bfx_test::checkerboard(20, 300, 4));
  EXPECT_EQ(tiny.focus_map.cols, 0);
  EXPECT_EQ(tiny.focus_map.rows, 0);
  EXPECT_TRUE(tiny.focus_map.values.empty());
  EXPECT_EQ(tiny.measurements.components[0].status, ComponentStatus::NotApplicable);
  EXPECT_EQ(tiny.measurements.composition, CompositionReport{});
}

TEST(AnalyzeTest, FocusMapBytes) {
  sharpness::SharpnessAnalysis a;
  a.cols = 3;
  a.rows = 2;
  a.tiles = {0.0f, 1.0f, std::nullopt, 0.5f, 1.5f, -0.2f};
  const FocusMap map = focus_map_of(a);
  // Values are limited to 0..1 before scaling, so 1.5 gives 254 and -0.2 gives 0, and 0.5 × 254 is
  // 127. No measured tile can reach 255, which is kept for the missing one.
  EXPECT_EQ(map.values, (std::vector<std::uint8_t>{0, 254, 255, 127, 254, 0}));
}

TEST(AnalyzeTest, TextsInTheCurrentLanguage) {
  // The texts are made during the analysis and stored in the record, so the language has to be set
  // before it runs.
  bfx_test::LanguageScope id(Lang::Indonesian);
  const auto m = of(bfx_test::grey(100, 100, 128)).measurements;
  EXPECT_EQ(m.components[4].summary, "Menunggu analisis AI");
  EXPECT_EQ(m.components[0].summary, "Detail terlalu sedikit untuk menilai fokus");
  EXPECT_EQ(m.components[2].summary, "Bersih");
}

TEST(AnalyzeTest, TiltedHorizon) {
  // The note starts at 0.7° of measured tilt, the flag at 1°.
  struct Case {
    double degrees;
    const char* text;  // the tilted note's text, or null for no note
    bool flagged;
  };
  // The 0.85° row lies between the two limits and gets a note without a flag. The tilt is shown
  // without its sign, so both directions give the same text.
  const Case cases[] = {
      {0.0, nullptr, false},
      {0.85, "Horizon appears tilted by 0.8\u00b0", false},  // measured 0.837
      {2.0, "Horizon appears tilted by 1.9\u00b0", true},    // measured 1.907
      {-2.0, "Horizon appears tilted by 1.9\u00b0", true},
  };
  for (const auto& c : cases) {
    const Measurements m = of(bfx_test::horizon(c.degrees)).measurements;
    ASSERT_TRUE(m.composition.horizon_tilt) << c.degrees;
    const auto& notes = m.composition.notes;
    const bool noted = std::find(notes.begin(), notes.end(), Note::Tilted) != notes.end();
    EXPECT_EQ(noted, c.text != nullptr) << c.degrees;
    EXPECT_EQ((m.flags & flags::kTiltedHorizon) != 0, c.flagged) << c.degrees;
    EXPECT_EQ(m.flags & ~flags::kTiltedHorizon, 0) << c.degrees;
    const auto& texts = m.components[3];
    // The note may end up as the summary or as one of the details, so both are searched.
    Strings lines{texts.summary};
    lines.insert(lines.end(), texts.details.begin(), texts.details.end());
    // The null check must come first, because comparing a string with a null pointer is undefined.
    const bool shown = c.text && std::find(lines.begin(), lines.end(), c.text) != lines.end();
    EXPECT_EQ(shown, c.text != nullptr) << c.degrees;
    EXPECT_EQ(scoring::flags::describe(m.flags), c.flagged ? Strings{"Tilted horizon"} : Strings{}) << c.degrees;
  }
}

TEST(AnalyzeTest, SevereNoiseAtItsThreshold) {
  // Grey with one coloured pixel at every odd (x, y): each noise response is
  // four times that pixel's luma step, so sigma = 4 * step / 4.047, against a
  // threshold of 5 (a step of about 5.0587).
  auto spotted = [](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    auto p = bfx_test::grey(200, 150, 128);
    // Starting at 1 in steps of 2 leaves grey between any two coloured pixels, so no response
    // mixes two of them.
    for (std::uint32_t y = 1; y < 150; y += 2) {
      for (std::uint32_t x = 1; x < 200; x += 2) {
        auto* px = p.at(x, y);
        px[0] = r;
        px[1] = g;
        px[2] = b;
      }
    }
    return p;
  };
  struct Case {
    std::uint8_t r, g, b;
    bool severe;
  };
  // With luma weights 0.2126, 0.7152 and 0.0722 the first step is 5.0578 and the second 5.0590,
  // one just below and one just above the 5.0587 needed.
  const Case cases[] = {
      {128 + 12, 128 + 3, 128 + 5, false},  // sigma 4.9991
      {128 + 10, 128 + 4, 128 + 1, true},   // sigma 5.0003
  };
  for (const auto& c : cases) {
    const auto picture = spotted(c.r, c.g, c.b);
    const float sigma = plane::noise_sigma(plane::Plane::luma(picture.view()));
    EXPECT_EQ(sigma > 5.0f, c.severe) << sigma;
    EXPECT_NEAR(sigma, 5.0f, 0.001f);
    const Measurements m = of(picture).measurements;
    // At 200 × 150 no working copy is made, so the analysis must find exactly the sigma measured
    // directly.
    EXPECT_EQ(m.noise.sigma, sigma);
    EXPECT_EQ(m.flags, c.severe ? flags::kSevereNoise : 0) << sigma;
    EXPECT_EQ(scoring::flags::describe(m.flags), c.severe ? Strings{"Severe noise"} : Strings{});
    // The summary and the rounded 5.0 are the same on both sides; at this limit only the flag
    // changes.
    EXPECT_EQ(m.components[2].summary, "Heavy noise");
    EXPECT_EQ(m.components[2].details, Strings{"Estimated noise \u03c3 5.0 at preview resolution"});
  }
}

}  // namespace analyze_test
