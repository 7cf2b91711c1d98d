/*
 * Feeds synthetic pictures with a known subject, border or horizon angle to the composition
 * analysis and checks the report that comes back. Whole pictures go through one helper that makes
 * the luma plane, estimates its noise, measures sharpness from both and then runs the analysis,
 * since each step needs the result before it. Placement, the horizon steps and the reading of
 * stored notes are also called directly, so that single values and thresholds can be pinned
 * without the rest of the report.
 */
#include "core/analysis/composition.hpp"

#include <gtest/gtest.h>

#include <array>

#include "core/analysis/numeric.hpp"
#include "core/analysis/sharpness.hpp"
#include "core/analysis/tests/pictures.hpp"

using namespace bfx_core::analysis;
using plane::Plane;

namespace composition_test {
CompositionReport of(const bfx_test::Picture& p) {
  const Plane plane = Plane::luma(p.view());
  const auto sharp = sharpness::analyze(plane, plane::noise_sigma(plane));
  return composition::analyze(p.view(), plane, sharp);
}

// A grey picture with a red square centred at (cx, cy) of the frame.
bfx_test::Picture with_subject(std::uint32_t w, std::uint32_t h, float cx, float cy, std::uint32_t side) {
  auto p = bfx_test::grey(w, h, 110);
  // The truncated centre less half the side gives the corner: 600 × 1/3 is 200, less 30 is 170, so
  // a side of 60 fills 170 to 229. The corner is unsigned, so a centre closer than side / 2 to the
  // left or top edge would wrap round.
  const auto x0 = static_cast<std::uint32_t>(cx * static_cast<float>(w)) - side / 2;
  const auto y0 = static_cast<std::uint32_t>(cy * static_cast<float>(h)) - side / 2;
  for (std::uint32_t y = y0; y < y0 + side; ++y) {
    for (std::uint32_t x = x0; x < x0 + side; ++x) {
      auto* px = p.at(x, y);
      px[0] = 230;
      px[1] = 30;
      px[2] = 40;
    }
  }
  return p;
}

TEST(CompositionTest, DefaultsForSmallPictures) {
  // One side of 31 is enough to get the defaults, whatever the other side is. The checkerboard is
  // full of detail, so the defaults cannot come from an empty picture.
  for (auto [w, h] : {std::pair{31u, 100u}, std::pair{100u, 31u}, std::pair{8u, 8u}}) {
    const auto r = of(bfx_test::checkerboard(w, h, 4));
    EXPECT_EQ(r, CompositionReport{}) << w << "x" << h;
    EXPECT_EQ(r.score, 50.0f);
    EXPECT_EQ(r.placement, 50.0f);
  }
}

TEST(CompositionTest, UniformGrey) {
  const auto r = of(bfx_test::grey(800, 600, 128));
  EXPECT_FALSE(r.subject);
  EXPECT_EQ(r.placement, 50.0f);
  EXPECT_FLOAT_EQ(r.isolation, 0.4f);
  EXPECT_EQ(r.edge_weight, 0.0f);
  EXPECT_FALSE(r.horizon_tilt);
  // Differs from the default score of 50, so a flat picture of sufficient size is really analysed
  // and not turned away like a small one.
  EXPECT_FLOAT_EQ(r.score, 65.5f);
  EXPECT_TRUE(r.notes.empty());
}

TEST(CompositionTest, Placement) {
  struct Case {
    float cx, cy;
    std::optional<Note> note;
    float placement;
    float tolerance;
  };
  // The third case lies on a vertical third but halfway down, and still earns the Thirds note, at
  // 87 instead of the 100 of an exact crossing.
  const Case cases[] = {
      {1.0f / 3.0f, 1.0f / 3.0f, Note::Thirds, 100.0f, 0.001f},
      {0.5f, 0.5f, Note::Centred, 90.25f, 0.001f},
      {1.0f / 3.0f, 0.5f, Note::Thirds, 87.0f, 0.001f},
      {0.1f, 0.1f, Note::Unplaced, 35.03f, 0.01f},
  };
  for (const auto& c : cases) {
    const auto p = composition::placement(c.cx, c.cy);
    EXPECT_EQ(p.note, c.note) << c.cx << "," << c.cy;
    EXPECT_NEAR(p.value, c.placement, c.tolerance) << c.cx << "," << c.cy;
  }
}

TEST(CompositionTest, SubjectIsFoundWhereItStands) {
  // 600 × 600 makes a 12 × 12 grid; a red block around (1/3, 1/3).
  const auto r = of(with_subject(600, 600, 1.0f / 3.0f, 1.0f / 3.0f, 60));
  ASSERT_TRUE(r.subject);
  // The block covers 170 to 229 and so straddles the tile boundary at 200 evenly on both axes. A
  // tile is 1/12 or about 0.083 of the frame, so 0.05 allows an error of little more than half a
  // tile.
  EXPECT_NEAR(r.subject->first, 1.0f / 3.0f, 0.05f);
  EXPECT_NEAR(r.subject->second, 1.0f / 3.0f, 0.05f);
  ASSERT_FALSE(r.notes.empty());
  EXPECT_EQ(r.notes.front(), Note::Thirds);

  // Detail on the border tiles only: 600 × 400 has tiles of 50 pixels, and the
  // frame is exactly one tile wide.
  auto framed = bfx_test::grey(600, 400, 127);
  const auto detail = bfx_test::mosaic(600, 400, 6);
  for (std::uint32_t y = 0; y < 400; ++y) {
    for (std::uint32_t x = 0; x < 600; ++x) {
      if (x < 50 || y < 50 || x >= 550 || y >= 350) framed.set(x, y, detail.pixels[(y * 600 + x) * 3]);
    }
  }
  const auto edge = of(framed);
  // The grid is 12 × 8 = 96 tiles, of which 10 × 6 are inside, leaving 36 on the border. An even
  // spread would give 36 / 96 = 0.375, and the frame must exceed 1.6 times that, which is 0.6.
  EXPECT_GT(edge.edge_weight, 1.6f * 36.0f / 96.0f);
  EXPECT_NE(std::find(edge.notes.begin(), edge.notes.end(), Note::EdgeWeight), edge.notes.end());

  // Uniform saliency: the edge weight is the border share and there is no note.
  const auto even = of(bfx_test::checkerboard(600, 400, 10));
  EXPECT_NEAR(even.edge_weight, 36.0f / 96.0f, 0.01f);
  EXPECT_EQ(std::find(even.notes.begin(), even.notes.end(), Note::EdgeWeight), even.notes.end());
}

TEST(CompositionTest, HorizonTilt) {
  auto scene = [](double degrees) { return bfx_test::horizon(degrees); };
  const auto level = of(scene(0.0));
  ASSERT_TRUE(level.horizon_tilt);
  EXPECT_LT(std::fabs(*level.horizon_tilt), 0.3f);
  EXPECT_EQ(std::find(level.notes.begin(), level.notes.end(), Note::Tilted), level.notes.end());

  const auto tilted = of(scene(2.0));
  ASSERT_TRUE(tilted.horizon_tilt);
  // The absolute value leaves the sign convention open; this checks the size of the tilt but not
  // its direction.
  EXPECT_NEAR(std::fabs(*tilted.horizon_tilt), 2.0f, 0.3f);
  EXPECT_NE(std::find(tilted.notes.begin(), tilted.notes.end(), Note::Tilted), tilted.notes.end());

  // More than 10° from level never enters the histogram.
  EXPECT_FALSE(of(scene(25.0)).horizon_tilt);
}

TEST(CompositionTest, HorizonThresholdIndexInSinglePrecision) {
  // 493 × 326 = 160718 magnitudes: 0.97 × 160717 is 155895.49 in double but
  // 155895.5 in single precision, so the threshold is the 155896th value.
  constexpr std::uint32_t w = 493, h = 326;
  EXPECT_EQ(numeric::quantile_index(0.97, w * h), 155895u);
  EXPECT_EQ(numeric::quantile_index_f32(0.97f, w * h), 155896u);
  // Tilted stripes: many edges, so the threshold falls on an edge pixel.
  bfx_test::Picture p(w, h);
  const double angle = 1.5 * 3.14159265358979 / 180.0;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Signed distance from a line through the origin tilted by 1.5°. It falls to about -12.9 at
      // the top right corner, so 1000 is added before fmod, which would otherwise return a
      // negative phase there.
      const double d = y * std::cos(angle) - x * std::sin(angle);
      // Bands of 15 rows, each boundary softened over a few pixels.
      const double phase = std::fmod(d + 1000.0, 30.0);
      const double to_edge = std::min({phase, std::fabs(phase - 15.0), 30.0 - phase});
      const double bright = phase < 15.0 ? 1.0 : 0.0;
      // The mix is 0.5 on a boundary and reaches 1 at 1.5 pixels from it. Both sides therefore
      // meet at 40 + 160 × 0.5 = 120, without a step.
      const double mix = std::clamp(0.5 + to_edge / 3.0, 0.0, 1.0);
      p.set(x, y, static_cast<std::uint8_t>(std::lround(40.0 + 160.0 * (bright * mix + (1.0 - bright) * (1.0 - mix)))));
    }
  }
  p = bfx_test::noisy(p, 1.0, 7, true);  // no two magnitudes alike
  const Plane luma = Plane::luma(p.view());
  const auto gradients = composition::detail::horizon_gradients(luma);  // 493 wide: not reduced
  // Sorted as a copy, because the walk below still needs the gradients in pixel order.
  std::vector<float> magnitude = gradients.magnitude;
  numeric::sort_total(magnitude);
  // The floor of 40 applies to both candidates. If both fell below it they would become equal and
  // the next check would stop the test, as the picture could no longer tell the two indices apart.
  const float single = std::max(magnitude[155896], 40.0f), twice = std::max(magnitude[155895], 40.0f);
  ASSERT_NE(single, twice);
  const auto expected = composition::detail::horizon_walk(gradients, single);
  ASSERT_TRUE(expected);
  ASSERT_NE(expected, composition::detail::horizon_walk(gradients, twice));  // the index decides the reading
  const auto sharp = sharpness::analyze(luma, plane::noise_sigma(luma));
  EXPECT_EQ(composition::analyze(p.view(), luma, sharp).horizon_tilt, expected);
}

TEST(CompositionTest, ReadingNotes) {
  // Mixes short names with full sentences, one of them holding an angle. The unknown "balanced" is
  // dropped without failing the list.
  const auto json = bfx_core::json::parse(
      R"(["thirds","Centred composition","Horizon appears tilted by 2.4°","balanced","edge_weight"])");
  ASSERT_TRUE(json);
  const auto notes = composition::notes(*json);
  ASSERT_TRUE(notes);
  EXPECT_EQ(*notes, (std::vector<Note>{Note::Thirds, Note::Centred, Note::Tilted, Note::EdgeWeight}));
  // Short names are matched by case: "thirds" is read above, "Thirds" is not.
  EXPECT_FALSE(Note::parse("Thirds"));
  EXPECT_EQ(Note::parse("Subject is well separated from the background"), Note::Separated);
  EXPECT_EQ(Note::parse("A lot of visual weight touches the frame edge"), Note::EdgeWeight);
  EXPECT_EQ(Note::parse("Subject placement is neither centred nor on a third"), Note::Unplaced);
  EXPECT_EQ(Note::parse("Subject sits on a rule-of-thirds point"), Note::Thirds);
  // The array itself must hold strings.
  EXPECT_FALSE(composition::notes(*bfx_core::json::parse("[1]")));
  EXPECT_FALSE(composition::notes(*bfx_core::json::parse("\"thirds\"")));
}

}  // namespace composition_test
