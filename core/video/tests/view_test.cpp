/*
 * Checks the baked colour tables: what build_for puts in them, when it reuses them, and how apply
 * and rgba8 turn them into bytes. Expected values come from the develop module's curves, from
 * formulas written out by hand, or from the table's own lookup, which the fast path in apply must
 * match byte for byte. Tables are indexed with red fastest, so entry (r, g, b) of an n-point table
 * is at r + n*g + n*n*b. The cache is shared by the whole process, so the fixture empties it
 * around each test.
 */
#include "core/video/view.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/develop/camera_log.hpp"
#include "core/develop/color.hpp"

using namespace bfx_core::video;
using bfx_core::develop::Rgb;
using bfx_core::develop::lut::Loaded;
using bfx_core::develop::lut::Lut;
using bfx_core::develop::lut::LutSpace;
namespace camera_log = bfx_core::develop::camera_log;

namespace view_test {

// Fills the look directly instead of through resolve_look. Setting native to false makes build_for
// bake a table even for Rec709, and the gamut is the profile's own.
VideoLook look_of(LogProfile profile, std::optional<std::string> lut = std::nullopt) {
  VideoLook look;
  look.profile = profile;
  look.gamut = native_gamut(profile);
  look.lut_id = std::move(lut);
  look.native = false;
  return look;
}

// A two-point LUT that hands its input back (red fastest).
std::shared_ptr<const Loaded> identity_lut(LutSpace space) {
  auto loaded = std::make_shared<Loaded>();
  loaded->lut.size = 2;
  loaded->lut.table = bfx_core::develop::lut::identity_table(2);
  loaded->space = space;
  return loaded;
}

// The tests count cached views and compare pointers, so a view left by another test would change
// their results.
class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override { view::forget_views(); }
  void TearDown() override { view::forget_views(); }
};

// A native look needs no conversion, so build_for returns null whatever the range and target, and
// nothing enters the cache.
TEST_F(ViewTest, NativeLooksHaveNoView) {
  EXPECT_EQ(view::build_for(resolve_look({}), false, false, 65), nullptr);
  const VideoLook pq = resolve_look({.transfer = "SMPTE_ST_2084_PQ", .detected_profile = LogProfile::Pq});
  ASSERT_TRUE(pq.native);
  EXPECT_EQ(view::build_for(pq, true, true, 33), nullptr);
  EXPECT_EQ(view::cached_views(), 0u);
}

// Bakes the same look for both ranges and compares single entries with a conversion worked out by
// hand, which fixes the range step as well as the tone curve.
TEST_F(ViewTest, VideoRangeBlackIsTheCurvesCodeValue64) {
  const VideoLook look = look_of(LogProfile::SLog3);
  auto video_range = view::build_for(look, false, true, 3);
  auto full_range = view::build_for(look, true, true, 3);
  ASSERT_TRUE(video_range && full_range);
  // The video conversion of one grey code value, by hand.
  auto by_hand = [](float code) {
    const float lin = camera_log::decode(camera_log::Curve::SLog3, code);
    Rgb c = bfx_core::develop::mul(camera_log::to_rec709(camera_log::Gamut::SGamut3), Rgb{lin, lin, lin});
    float x = std::max(c[0], 0.0f) * 0.6f;
    x = std::max(x * (2.51f * x + 0.03f) / (x * (2.43f * x + 0.59f) + 0.14f), 0.0f);
    return x > 1.0f ? 1.0f : std::pow(x, 1.0f / 2.4f);
  };
  // Entry 0 is the input 0, which video range moves to (876 * 0 + 64) / 1023, about 0.0626, before
  // the curve is decoded.
  EXPECT_NEAR(video_range->table[0][0], by_hand(64.0f / 1023.0f), 1e-6);
  EXPECT_NEAR(full_range->table[0][0], by_hand(0.0f), 1e-6);
  // Mid grey (entry 1, 1, 1) is 0.5 in full range and (876 * 0.5 + 64) / 1023 in video range.
  EXPECT_NEAR(video_range->table[13][1], by_hand((876.0f * 0.5f + 64.0f) / 1023.0f), 1e-6);
  EXPECT_NEAR(full_range->table[13][1], by_hand(0.5f), 1e-6);
  // Guards against both tables being built with the same range: 0.5 must come out visibly brighter
  // than 0.491.
  EXPECT_GT(full_range->table[13][1], video_range->table[13][1] + 0.01f);
}

TEST_F(ViewTest, PicturesUseTheDevelopDisplayRendering) {
  auto v = view::build_for(look_of(LogProfile::VLog), true, false, 5);
  ASSERT_TRUE(v);
  // Entry (1, 2, 3) of a 5-point table is the input (0.25, 0.5, 0.75).
  const Rgb expected = camera_log::to_display(camera_log::Curve::VLog, camera_log::Gamut::VGamut, {0.25f, 0.5f, 0.75f});
  // 1 + 10 + 75 = 86, with red fastest.
  const Rgb& got = v->table[1 + 5 * 2 + 25 * 3];
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(got[k], expected[k]);
}

TEST_F(ViewTest, CacheKeepsSixteenViewsAndSeparatesPicturesFromVideo) {
  const VideoLook look = look_of(LogProfile::SLog3);
  auto pictures = view::build_for(look, true, false, 9);
  auto video = view::build_for(look, true, true, 9);
  EXPECT_NE(pictures, video);
  EXPECT_EQ(view::cached_views(), 2u);
  EXPECT_EQ(view::build_for(look, true, false, 9), pictures);  // a hit hands out the same table
  // Each size is a new key and adds one view. Two are cached at the start, so sizes 10 to 23 bring
  // the count to sixteen.
  for (std::uint32_t n = 10; view::cached_views() < view::kMaxCachedViews; ++n) {
    ASSERT_TRUE(view::build_for(look, true, false, n));
  }
  EXPECT_EQ(view::cached_views(), 16u);
  ASSERT_TRUE(view::build_for(look, false, true, 9));  // the seventeenth key
  // A new key on a full cache empties it first, so the new view is alone afterwards.
  EXPECT_EQ(view::cached_views(), 1u);
}

TEST_F(ViewTest, LogSpaceLutsTakeTheCameraValuesWhateverTheProfile) {
  const auto lut = identity_lut(LutSpace::SLog3);
  const view::LutSource luts = [&](std::string_view id) { return id == "log" ? lut : nullptr; };
  // VLog has a curve and Rec709 has none. Equal results for both show that the profile's decoding
  // is skipped when the LUT expects log input.
  for (LogProfile profile : {LogProfile::VLog, LogProfile::Rec709}) {
    auto pictures = view::build_for(look_of(profile, "log"), true, false, 3, luts);
    auto video = view::build_for(look_of(profile, "log"), true, true, 3, luts);
    ASSERT_TRUE(pictures && video);
    // Entry (1, 0, 2): the input (0.5, 0, 1), handed back by the LUT.
    const Rgb& p = pictures->table[1 + 9 * 2];
    const Rgb& v = video->table[1 + 9 * 2];
    EXPECT_FLOAT_EQ(v[0], 0.5f);
    EXPECT_FLOAT_EQ(v[2], 1.0f);
    // For pictures the LUT's output is taken from a 2.4 power to the sRGB curve: 0.5 becomes about
    // 0.189 linear and then about 0.4725. The ends 0 and 1 stay where they are.
    EXPECT_FLOAT_EQ(p[0], bfx_core::develop::srgb_encode(std::pow(0.5f, 2.4f)));
    EXPECT_FLOAT_EQ(p[1], 0.0f);
    EXPECT_FLOAT_EQ(p[2], 1.0f);
  }
}

TEST_F(ViewTest, DisplayLutsFollowTheLogDecodingAndRemovedLutsAreLeftOut) {
  // A display LUT that inverts: its output is 1 - the decoded colour.
  auto invert = std::make_shared<Loaded>();
  // The space is left at its default, and the test relies on that being the display space.
  invert->lut.size = 2;
  invert->lut.table = bfx_core::develop::lut::identity_table(2);
  for (Rgb& e : invert->lut.table)
    for (float& c : e) c = 1.0f - c;
  const view::LutSource luts = [&](std::string_view id) { return id == "inv" ? invert : nullptr; };
  auto plain = view::build_for(look_of(LogProfile::NLog), true, false, 3, luts);
  auto inverted = view::build_for(look_of(LogProfile::NLog, "inv"), true, false, 3, luts);
  auto gone = view::build_for(look_of(LogProfile::NLog, "removed"), true, false, 3, luts);
  ASSERT_TRUE(plain && inverted && gone);
  for (std::size_t i = 0; i < plain->table.size(); ++i) {
    // Inversion is linear, so interpolating between two points per channel reproduces it up to
    // rounding, which the tolerance allows for.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(inverted->table[i][k], 1.0f - plain->table[i][k], 1e-5);
  }
  EXPECT_EQ(gone, plain);  // the same key: a LUT the library cannot give counts as none
}

TEST_F(ViewTest, ApplyRewritesWholePixelsOnly) {
  auto lut = std::make_shared<Lut>();
  lut->size = 2;
  lut->table = bfx_core::develop::lut::identity_table(2);
  for (Rgb& e : lut->table)
    for (float& c : e) c = 1.0f - c;
  // Two pixels and one spare byte. The spare 77 must stay as it is, since it does not make a whole
  // pixel.
  std::vector<std::uint8_t> pixels = {0, 10, 255, 0, 10, 255, 77};
  view::apply(*lut, pixels);
  EXPECT_EQ(pixels, (std::vector<std::uint8_t>{255, 245, 0, 255, 245, 0, 77}));
  // Above 1 is 255, below 0 is 0, halves go up.
  auto bright = std::make_shared<Lut>();
  bright->size = 2;
  // A constant table, so the input pixel does not matter. The blue value is 1.5 / 255, which lies
  // halfway between two bytes and must go up to 2.
  bright->table.assign(8, Rgb{1.5f, -0.2f, 0.5f / 255.0f * 3.0f});
  std::vector<std::uint8_t> one = {1, 2, 3};
  view::apply(*bright, one);
  EXPECT_EQ(one, (std::vector<std::uint8_t>{255, 0, 2}));
}

TEST_F(ViewTest, ApplyGivesEveryPixelItsOwnLookupOverAnyFrameSize) {
  auto v = view::build_for(look_of(LogProfile::SLog3), false, false, 17);
  ASSERT_TRUE(v);
  // Larger than one stretch of the memo, with repeats and colliding colours.
  std::vector<std::uint8_t> frame(400 * 300 * 3);
  // A fixed seed keeps the frame the same on each run; the unsigned arithmetic wraps by
  // definition.
  std::uint32_t state = 12345;
  for (auto& b : frame) {
    state = state * 1664525u + 1013904223u;
    // Keeps the top four bits, so a channel has 16 levels and a pixel one of 4096 colours. The
    // 120,000 pixels therefore repeat colours often.
    b = static_cast<std::uint8_t>((state >> 24) & 0xF0);
  }
  std::vector<std::uint8_t> want = frame;
  for (std::size_t i = 0; i + 2 < want.size(); i += 3) {
    const Rgb out = v->apply({want[i] / 255.0f, want[i + 1] / 255.0f, want[i + 2] / 255.0f});
    for (int k = 0; k < 3; ++k) {
      want[i + k] =
          out[k] > 1.0f
              ? 255
              : static_cast<std::uint8_t>(std::min(std::floor(std::max(out[k], 0.0f) * 255.0f + 0.5f), 255.0f));
    }
  }
  view::apply(*v, frame);
  EXPECT_EQ(frame, want);
}

TEST_F(ViewTest, Rgba8OfA65PointView) {
  auto v = view::build_for(look_of(LogProfile::SLog3), false, false, 65);
  ASSERT_TRUE(v);
  const auto bytes = view::rgba8(*v);
  // 65 * 65 * 65 entries of four bytes each.
  ASSERT_EQ(bytes.size(), 1'098'500u);
  for (std::size_t i = 3; i < bytes.size(); i += 4) ASSERT_EQ(bytes[i], 255) << i;
  // Entry 0 is black of the curve; the white corner is the brightest.
  EXPECT_LT(bytes[0], bytes[bytes.size() - 4]);
}

TEST_F(ViewTest, ApplyGivesTheTablesOwnLookupForEveryColour) {
  // What one pixel becomes through the table's own lookup: above 1 is 255,
  // below 0 is 0, halves go up.
  auto byte_of = [](float x) {
    if (x > 1.0f) return 255;
    return static_cast<int>(std::min(std::floor(std::max(x, 0.0f) * 255.0f + 0.5f), 255.0f));
  };
  auto check = [&](const Lut& table, const std::vector<std::uint8_t>& colours) {
    // apply works in place, so the input colours are kept aside for the lookup below.
    std::vector<std::uint8_t> pixels = colours;
    view::apply(table, pixels);
    for (std::size_t i = 0; i < colours.size(); i += 3) {
      const Rgb want = table.apply({colours[i] / 255.0f, colours[i + 1] / 255.0f, colours[i + 2] / 255.0f});
      for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(pixels[i + k], byte_of(want[k]))
            << "colour " << int(colours[i]) << "," << int(colours[i + 1]) << "," << int(colours[i + 2]);
      }
    }
  };
  // Every colour through a 17-point S-Log3 view (ties between channels included).
  std::vector<std::uint8_t> every;
  // Room for 2^24 colours of three bytes, about 50 million bytes, so that filling the vector does
  // not reallocate it.
  every.reserve((std::size_t{1} << 24) * 3);
  for (int r = 0; r < 256; ++r)
    for (int g = 0; g < 256; ++g)
      for (int b = 0; b < 256; ++b) every.insert(every.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
  check(*view::build_for(look_of(LogProfile::SLog3), false, true, 17), every);
  // Noise through the 65-point picture view, whose last entry is read too.
  std::vector<std::uint8_t> noise(300000 * 3);
  std::uint32_t state = 12345;
  // Takes the top byte of the state, because the low bits of such a generator repeat after short
  // periods.
  for (auto& v : noise) v = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  // White reaches the table's very last entry and black its first, which noise may miss.
  noise.insert(noise.end(), {255, 255, 255, 0, 0, 0, 255, 0, 255});
  check(*view::build_for(look_of(LogProfile::VLog), true, false, 65), noise);
  // A table over another domain, with values past 0..1.
  Lut wide;
  wide.size = 3;
  // Red bytes below 0.1 are held at the first entry, green reaches just the lower half of its
  // axis, and blue 0 falls a third of the way along its axis: (0 + 0.5) / 1.5.
  wide.domain_min = {0.1f, 0.0f, -0.5f};
  wide.domain_max = {0.9f, 2.0f, 1.0f};
  wide.table = bfx_core::develop::lut::identity_table(3);
  // Red now runs from -0.2 to 1.2, so both clamps of the byte conversion are exercised.
  for (Rgb& e : wide.table) e = {e[0] * 1.4f - 0.2f, 1.0f - e[1], e[2] * e[0]};
  check(wide, noise);
}

}  // namespace view_test
