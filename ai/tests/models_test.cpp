// The six models' pre- and post-processing: plain arithmetic on hand-made
// arrays, then the stand-in models through the real runtime.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "ai/clip.hpp"
#include "ai/eyes.hpp"
#include "ai/face.hpp"
#include "ai/faceattr.hpp"
#include "ai/tests/twins.hpp"
#include "core/imaging/resize.hpp"

namespace {

using namespace bfx_ai;
using face::Detection;
using Picture = face::Picture;
using bfx_core::analysis::ai::EyeState;

// Pixels are three bytes each, red, green, blue, row after row without gaps.
Picture solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb) {
  Picture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) std::copy(rgb.begin(), rgb.end(), p.pixels.begin() + i * 3);
  return p;
}
// Paints a square with its upper left corner at (x0, y0). Nothing is clipped, so the square has to
// lie inside the picture.
void fill(Picture& p, std::uint32_t x0, std::uint32_t y0, std::uint32_t size, std::array<std::uint8_t, 3> rgb) {
  for (std::uint32_t y = y0; y < y0 + size; ++y) {
    for (std::uint32_t x = x0; x < x0 + size; ++x) {
      std::copy(rgb.begin(), rgb.end(), p.pixels.begin() + (std::size_t{y} * p.width + x) * 3);
    }
  }
}
Detection box(float x, float y, float w, float h, float score) {
  Detection d;
  d.box = {x, y, w, h};
  d.score = score;
  return d;
}

// The longer side is scaled to the pass size, up or down, the other follows rounded, and both are
// padded up to a multiple of 32. For 2048 × 1365 at 640 the height is 1365 × 640 / 2048 = 426.6,
// so 427, padded to 448. The flat 1000 × 10 picture comes to 6.4 rows, so 6, padded to 32.
TEST(FaceDetectionTest, PassSizesAndPadding) {
  struct Case {
    std::uint32_t w, h, side, rw, rh, pw, ph;
  };
  const Case cases[] = {
      {1000, 10, 640, 640, 6, 640, 32},   {1000, 10, 320, 320, 3, 320, 32}, {100, 80, 640, 640, 512, 640, 512},
      {100, 80, 320, 320, 256, 320, 256}, {1, 1, 640, 640, 640, 640, 640},  {2048, 1365, 640, 640, 427, 640, 448},
  };
  for (const auto& c : cases) {
    const auto pass = face::prepare(solid(c.w, c.h, {0, 0, 0}), c.side);
    EXPECT_EQ(pass.width, c.rw) << c.w << "x" << c.h << "@" << c.side;
    EXPECT_EQ(pass.height, c.rh);
    EXPECT_EQ(pass.padded_width, c.pw);
    EXPECT_EQ(pass.padded_height, c.ph);
    // The tensor's shape is batch, channels, height, width, so the height comes before the width.
    EXPECT_EQ(pass.tensor.shape, (std::vector<std::int64_t>{1, 3, c.ph, c.pw}));
  }
}

TEST(FaceDetectionTest, InputIsBlueGreenRedRawWithZeroPadding) {
  // At 640 wide the picture keeps its size, so no resampling blurs the values, and 600 rows are
  // padded to 608 = 19 × 32. The planes follow each other whole, and the first holds 30, the
  // picture's blue, unscaled.
  const auto pass = face::prepare(solid(640, 600, {10, 20, 30}), 640);
  const std::size_t plane = 640u * 608u;
  EXPECT_EQ(pass.tensor.data[0], 30.0f);
  EXPECT_EQ(pass.tensor.data[plane], 20.0f);
  EXPECT_EQ(pass.tensor.data[2 * plane], 10.0f);
  EXPECT_EQ(pass.tensor.data[600u * 640u], 0.0f);  // the first padded row
}

// Every value of the input, the picture's and the padding's, against the
// triangle resize laid out by hand; widths that are no multiple of sixteen
// end rows part way through a group of pixels.
TEST(FaceDetectionTest, InputHoldsTheResizedPictureAndZerosEverywhereElse) {
  namespace resize = bfx_core::imaging::resize;
  struct Case {
    std::uint32_t w, h, side;
  };
  const Case cases[] = {{1000, 10, 640}, {1000, 10, 320}, {37, 23, 320}, {333, 129, 640}, {129, 333, 320}};
  for (const auto& c : cases) {
    Picture p{c.w, c.h, std::vector<std::uint8_t>(std::size_t{c.w} * c.h * 3)};
    // Neighbouring bytes differ, and the slow i / 5 term keeps the pattern from simply repeating,
    // so a shifted or swapped index shows up.
    for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>((i * 29 + i / 5) % 251);
    // A used block first, so that its old values would show where the input
    // is not written: large blocks are kept and handed out again, as the
    // programs' allocator setting does.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    // Free memory at the top of the heap goes back to the system past this size. Pages that were
    // given back would return filled with zeros and hide a value that was never written. The
    // setting holds for the whole process, so it stays on for later tests.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    {
      // The inner scope frees this tensor before the next prepare asks for a block of the same
      // size. No picture byte or padding can be -7, so a value left over from here counts as a
      // difference.
      auto dirty = face::prepare(solid(c.w, c.h, {255, 255, 255}), c.side);
      for (float& v : dirty.tensor.data) v = -7.0f;
    }
    const auto pass = face::prepare(p, c.side);
    // The wanted size is taken from the pass itself; the sizes as such are checked in
    // PassSizesAndPadding.
    const Picture resized = resize::convolve(p, pass.width, pass.height, resize::Filter::Triangle);
    const std::size_t plane = std::size_t{pass.padded_width} * pass.padded_height;
    ASSERT_EQ(pass.tensor.data.size(), plane * 3);
    // Differences are counted and checked once, so a broken resize gives one failure per case and
    // not one for every value.
    std::size_t differ = 0;
    for (std::uint32_t y = 0; y < pass.padded_height; ++y) {
      for (std::uint32_t x = 0; x < pass.padded_width; ++x) {
        for (std::size_t plane_index = 0; plane_index < 3; ++plane_index) {
          const std::size_t channel = 2 - plane_index;  // blue, green, red
          const float want = x < pass.width && y < pass.height
                                 ? resized.pixels[(std::size_t{y} * pass.width + x) * 3 + channel]
                                 : 0.0f;
          differ += pass.tensor.data[plane_index * plane + std::size_t{y} * pass.padded_width + x] != want;
        }
      }
    }
    EXPECT_EQ(differ, 0u) << c.w << "x" << c.h << "@" << c.side;
  }
}

// Feeds one output level by hand. A padded area of 64 × 32 at stride 32 has two cells, and a cell
// brings one value in cls and obj, four in bbox and ten in kps.
TEST(FaceDetectionTest, DecodeKeepsScoresFromTheThresholdOn) {
  face::PassInput pass;
  pass.padded_width = 64;
  pass.padded_height = 32;
  pass.scale = 0.5f;
  // Stride 32: two cells. Cell 0 scores exactly 0.6, cell 1 just below.
  const float below = std::nextafter(0.6f, 0.0f);
  // The score is the square root of cls times obj, so 0.6 × 0.6 with an objectness of 1 gives back
  // 0.6. The value next below 0.6 proves that the threshold itself is kept and anything under it
  // is dropped.
  const std::vector<float> cls = {0.6f * 0.6f, below * below};
  const std::vector<float> obj = {1.0f, 1.0f};
  std::vector<float> bbox(8, 0.0f);
  // The first two values move the centre in units of the stride: 0.5 × 32 = 16 and 0.25 × 32 = 8
  // for cell 0. The last two are logarithms of the size: exp(log 2) × 32 = 64 wide and, with the
  // zero left in place, exp(0) × 32 = 32 high.
  bbox[0] = 0.5f;
  bbox[1] = 0.25f;
  bbox[2] = std::log(2.0f);
  std::vector<float> kps(20, 0.0f);
  // Landmarks are x, y pairs in strides: 1 × 32 / 0.5 = 64 for the first x, and index 9 is the
  // fifth y, 0.5 × 32 / 0.5 = 32.
  kps[0] = 1.0f;
  kps[9] = 0.5f;
  auto found = face::decode_stride(32, pass, cls, obj, bbox, kps);
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 1u);
  const auto& d = found->front();
  // The box is stored by its upper left corner, so half the size is taken from the centre, and
  // dividing by the pass scale leads back to the picture: (16 - 32) / 0.5 = -32. Boxes may start
  // outside the picture.
  EXPECT_FLOAT_EQ(d.score, 0.6f);
  // centre (16, 8), size 64 × 32, then ÷ 0.5
  EXPECT_FLOAT_EQ(d.box[0], (16.0f - 32.0f) / 0.5f);
  EXPECT_FLOAT_EQ(d.box[1], (8.0f - 16.0f) / 0.5f);
  EXPECT_FLOAT_EQ(d.box[2], 128.0f);
  EXPECT_FLOAT_EQ(d.box[3], 64.0f);
  EXPECT_FLOAT_EQ(d.landmarks[0].first, 64.0f);
  EXPECT_FLOAT_EQ(d.landmarks[4].second, 32.0f);

  // A cell past the end of cls is skipped; a bbox too short for a kept cell fails.
  EXPECT_TRUE(face::decode_stride(32, pass, {0.36f}, {1.0f, 1.0f}, bbox, kps)->size() == 1);
  // Cell 0 passes the threshold and needs four box values, but three are there.
  auto short_box = face::decode_stride(32, pass, cls, obj, std::vector<float>(3), kps);
  ASSERT_FALSE(short_box.has_value());
  EXPECT_EQ(short_box.error().kind(), AiError::Kind::Inference);
  // NaN scores are dropped.
  EXPECT_TRUE(face::decode_stride(32, pass, {NAN, NAN}, obj, bbox, kps)->empty());
}

// Suppression as its rule reads: a stable sort by the scores' total order,
// the first 5000, each kept unless a kept one overlaps it above 0.3.
std::vector<Detection> suppressed_by_hand(std::vector<Detection> c) {
  // Turns a float into an integer that sorts like the total order. Positive floats already rise
  // with their bits; for negative ones the low 31 bits are flipped, because a larger magnitude
  // must sort lower. So -0.0 becomes -1, just under +0.0 at 0, and NaNs land beyond the infinity
  // of their own sign. A plain comparison would give no valid order with NaN.
  const auto order = [](float v) {
    const auto bits = std::bit_cast<std::int32_t>(v);
    return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7fffffff) : bits;
  };
  // Descending order, where the stable sort leaves equal scores in the order they came in.
  std::stable_sort(c.begin(), c.end(),
                   [&](const Detection& a, const Detection& b) { return order(a.score) > order(b.score); });
  if (c.size() > 5000) c.resize(5000);
  std::vector<Detection> kept;
  for (const auto& d : c) {
    bool out = false;
    for (const auto& k : kept) {
      // Right edge minus left edge is negative when the boxes lie apart. Both lengths are clamped
      // before multiplying, or two negative ones would make a positive area.
      const float w = std::min(k.box[0] + k.box[2], d.box[0] + d.box[2]) - std::max(k.box[0], d.box[0]);
      const float h = std::min(k.box[1] + k.box[3], d.box[1] + d.box[3]) - std::max(k.box[1], d.box[1]);
      const float inter = std::max(w, 0.0f) * std::max(h, 0.0f);
      const float uni = k.box[2] * k.box[3] + d.box[2] * d.box[3] - inter;
      // The union is tested first so that two boxes without area are not divided by zero; they do
      // not suppress each other.
      if (uni > 0.0f && inter / uni > 0.3f) {
        out = true;
        break;
      }
    }
    if (!out) kept.push_back(d);
  }
  return kept;
}

// Many scores that tie, both zeros, negative scores and NaNs of either sign,
// boxes scattered so that some overlap: the same kept list, in the same order.
TEST(FaceDetectionTest, SuppressionOrdersAsAStableSortByTotalOrder) {
  const float scores[] = {0.9f, 0.7f, 0.7f, 0.0f, -0.0f, -0.5f, NAN, -NAN, 1.0f, 0.6f, INFINITY, -INFINITY};
  // The counts cover the empty list, a single box, small and middle sizes, and 6100, which passes
  // the limit of 5000.
  for (std::size_t count : {0u, 1u, 40u, 700u, 6100u}) {
    std::vector<Detection> many;
    for (std::size_t i = 0; i < count; ++i) {
      const auto x = static_cast<float>((i * 37) % 400), y = static_cast<float>((i * 53) % 300);
      // Sides run from 10 to 32 on a field of 400 × 300, so larger counts bring many overlaps and
      // many near misses.
      const float side = 10.0f + static_cast<float>(i % 23);
      // The i / 13 term shifts the cycle of scores now and then, so that a score is not tied to a
      // fixed place in the list.
      Detection d = box(x, y, side, side * 1.1f, scores[(i * 7 + i / 13) % std::size(scores)]);
      d.landmarks[0] = {static_cast<float>(i), 0.0f};  // tells equal boxes apart
      many.push_back(d);
    }
    // Compared by the tags: a NaN score is never equal to itself.
    const auto tags = [](const std::vector<Detection>& list) {
      std::vector<float> out;
      for (const auto& d : list) out.push_back(d.landmarks[0].first);
      return out;
    };
    const auto kept = face::nms(many);
    EXPECT_EQ(tags(kept), tags(suppressed_by_hand(many))) << count;
    // The first candidate in order has no kept box before it, so a list that is not empty keeps at
    // least one.
    EXPECT_EQ(kept.empty(), count == 0);
  }
}

TEST(FaceDetectionTest, SuppressionKeepsTheBestAndExactlyThreeTenths) {
  EXPECT_TRUE(face::nms({}).empty());
  const auto one = box(1, 2, 3, 4, 0.7f);
  EXPECT_EQ(face::nms({one}), std::vector<Detection>{one});
  // Intersection 30 over union 100: 0.3, not above it.
  const auto a = box(0, 0, 10, 10, 0.9f);
  const auto b = box(0, 0, 3, 10, 0.8f);
  // Passed with the lower score first: the result comes back by falling score, not in the order
  // given.
  EXPECT_EQ(face::nms({b, a}), (std::vector<Detection>{a, b}));
  // A bigger overlap: the higher score stays; on equal scores the earlier one.
  const auto c = box(1, 0, 10, 10, 0.95f);
  // The boxes are one pixel apart: 90 shared over a union of 110 is about 0.82, well above 0.3.
  EXPECT_EQ(face::nms({a, c}), std::vector<Detection>{c});
  auto first = box(0, 0, 10, 10, 0.8f);
  auto second = box(1, 1, 10, 10, 0.8f);
  first.landmarks[0] = {1, 1};
  EXPECT_EQ(face::nms({first, second}), std::vector<Detection>{first});
  // Of 6000 candidates only the 5000 best take part.
  std::vector<Detection> many;
  // Boxes of width 10 stand 20 apart and never touch, so the limit alone removes any. Scores fall
  // with i, which makes number 4999 the last one kept.
  for (int i = 0; i < 6000; ++i) many.push_back(box(static_cast<float>(i) * 20.0f, 0, 10, 10, 1.0f - i * 1e-5f));
  const auto kept = face::nms(many);
  ASSERT_EQ(kept.size(), 5000u);
  // The position identifies the box: the last of the best 5000, not merely some 5000 of them.
  EXPECT_EQ(kept.back().box[0], 4999.0f * 20.0f);
}

// In the 2 × 2 picture only the upper right pixel is coloured. Whole coordinates are pixel
// positions here, so x = 0.5 is halfway and gives 200 / 2 = 100. Coordinates outside are pulled to
// the nearest edge pixel: x = -5 reads column 0, and (7, -3) reads the coloured corner.
TEST(EyesTest, BilinearRepeatsTheEdge) {
  Picture p = solid(2, 2, {0, 0, 0});
  fill(p, 1, 0, 1, {200, 100, 50});
  EXPECT_EQ(eyes::bilinear(p, 0.5f, 0.0f), (std::array<std::uint8_t, 3>{100, 50, 25}));
  EXPECT_EQ(eyes::bilinear(p, -5.0f, 0.0f), (std::array<std::uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(eyes::bilinear(p, 7.0f, -3.0f), (std::array<std::uint8_t, 3>{200, 100, 50}));
  EXPECT_EQ(eyes::bilinear(p, 0.25f, 0.0f), (std::array<std::uint8_t, 3>{50, 25, 13}));  // 12.5 rounds up
}

TEST(EyesTest, CropSizesAndBounds) {
  const Picture p = solid(400, 300, {90, 90, 90});
  // One side is below 256 and one above it; the cut comes out at 256 × 256 in both cases.
  for (float side : {225.0f, 450.0f}) {
    auto cut = eyes::crop(p, {200, 150, side, 0.3f});
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->width, 256u);
    EXPECT_EQ(cut->height, 256u);
    EXPECT_EQ(cut->pixels[0], 90);  // past the border the edge repeats
  }
  // A side from model output that no picture needs is refused, not allocated.
  for (float side : {INFINITY, NAN, 1601.0f, 1e30f}) {
    auto cut = eyes::crop(p, {200, 150, side, 0});
    ASSERT_FALSE(cut.has_value()) << side;
    EXPECT_EQ(cut.error().kind(), AiError::Kind::Inference);
  }
  // The limit itself is accepted: for this 400 × 300 picture a side of 1600 passes where 1601 is
  // refused.
  EXPECT_TRUE(eyes::crop(p, {200, 150, 1600.0f, 0}).has_value());
}

TEST(EyesTest, CropSamplesEveryPixelAsTheBilinearRuleSays) {
  Picture p{97, 61, std::vector<std::uint8_t>(97u * 61u * 3)};
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>((i * 37 + i / 7) % 256);
  // A cut partly outside the picture, turned, sampled directly at 256.
  const eyes::CropParams params{30.3f, 20.7f, 140.0f, 0.37f};
  auto cut = eyes::crop(p, params);
  ASSERT_TRUE(cut.has_value());
  std::size_t differ = 0;
  const float c = std::cos(params.angle), s = std::sin(params.angle);
  for (std::uint32_t r = 0; r < 256; ++r) {
    for (std::uint32_t col = 0; col < 256; ++col) {
      // The middle of the output pixel, measured in picture pixels from the centre of the cut. For
      // column 0 it is 0.5 × 140 / 256 - 70 = -69.73.
      const float u = (static_cast<float>(col) + 0.5f) * params.side / 256.0f - params.side / 2.0f;
      const float v = (static_cast<float>(r) + 0.5f) * params.side / 256.0f - params.side / 2.0f;
      // The offset is turned by the angle and added to the centre. The final 0.5 goes from
      // positions where a pixel's middle lies at a half to those of bilinear, where it lies at a
      // whole number.
      const auto want = eyes::bilinear(p, params.cx + u * c - v * s - 0.5f, params.cy + u * s + v * c - 0.5f);
      for (std::size_t ch = 0; ch < 3; ++ch) differ += cut->pixels[(r * 256u + col) * 3 + ch] != want[ch];
    }
  }
  EXPECT_EQ(differ, 0u);
}

// A cut larger than 256 is the N × N bilinear samples reduced with the
// triangle filter, whichever sampling path made it; every path gives the plain
// per-pixel bytes, inside the picture, across its edges and turned.
TEST(EyesTest, LargeCutsAreSampledThenReducedOnEveryPath) {
  Picture p{401, 233, std::vector<std::uint8_t>(401u * 233u * 3)};
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>((i * 53 + i / 11) % 256);
  // Turned a little, sixteen neighbouring samples share a few picture rows;
  // the cuts near the lower and right edges make the loads of those rows end
  // at the buffer's end.
  const eyes::CropParams cases[] = {
      {200.0f, 116.0f, 369.2f, 0.1f}, {390.5f, 220.25f, 300.0f, -0.8f}, {5.0f, 3.0f, 257.0f, 2.5f},
      {200.0f, 116.0f, 180.0f, 0.0f}, {300.0f, 200.0f, 290.0f, 0.05f},  {380.0f, 225.0f, 260.0f, -0.12f},
      {150.0f, 100.0f, 330.0f, 3.1f}, {200.0f, 116.0f, 400.0f, 0.2f},   {100.0f, 120.0f, 200.0f, -1.55f}};
  for (const auto& params : cases) {
    // The sampling grid has about one sample per picture pixel and no fewer than 256: a side of
    // 369.2 gives 370, one of 180 gives 256.
    const auto n = std::max(static_cast<std::uint32_t>(std::ceil(params.side)), 256u);
    Picture full{n, n, std::vector<std::uint8_t>(std::size_t{n} * n * 3)};
    // The operations and their order in this reference matter, since the cut is compared byte for
    // byte and a rounding step elsewhere can move a value over a half.
    const float c = std::cos(params.angle), s = std::sin(params.angle), fn = static_cast<float>(n);
    for (std::uint32_t r = 0; r < n; ++r) {
      for (std::uint32_t col = 0; col < n; ++col) {
        const float u = (static_cast<float>(col) + 0.5f) * params.side / fn - params.side / 2.0f;
        const float v = (static_cast<float>(r) + 0.5f) * params.side / fn - params.side / 2.0f;
        const auto px = eyes::bilinear(p, params.cx + u * c - v * s - 0.5f, params.cy + u * s + v * c - 0.5f);
        std::copy(px.begin(), px.end(), full.pixels.begin() + (std::size_t{r} * n + col) * 3);
      }
    }
    namespace resize = bfx_core::imaging::resize;
    // With 256 samples a side the grid already is the result, so the filter is left out.
    const Picture want = n == 256 ? full : resize::convolve(full, 256, 256, resize::Filter::Triangle);
    for (auto sampler : {eyes::Sampler::Plain, eyes::Sampler::Avx2, eyes::Sampler::Avx512}) {
      // The processor may lack the instructions of a path, which then is skipped; the ones that
      // run must agree with the same reference.
      if (!eyes::sampler_available(sampler)) continue;
      auto cut = eyes::crop(p, params, sampler);
      ASSERT_TRUE(cut.has_value());
      EXPECT_EQ(*cut, want) << params.side << " " << params.angle << " sampler " << static_cast<int>(sampler);
    }
  }
}

// The ratio is the sum of two lid distances over twice the eye's width. Points 1 and 5 lie 2 apart
// and the other pair coincides, so the sum is 2. With both corners in one place the denominator
// stops at 0.002; with corners 4 apart it is 2 × 4 = 8.
TEST(EyesTest, AspectRatioNeverDividesByZero) {
  std::vector<eyes::Point> pts(6, {0.0f, 0.0f});
  pts[1] = {0, 1};
  pts[5] = {0, -1};
  EXPECT_FLOAT_EQ(eyes::ear(pts, {0, 1, 2, 3, 4, 5}), 2.0f / 0.002f);
  pts[3] = {4, 0};
  EXPECT_FLOAT_EQ(eyes::ear(pts, {0, 1, 2, 3, 4, 5}), 2.0f / 8.0f);
}

TEST(FaceAttrTest, TemplateLandmarksCopyTheCorner) {
  Picture p{200, 200, std::vector<std::uint8_t>(200u * 200u * 3)};
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>((i * 7) % 251);
  Detection d;
  // These are the template's own positions, so the fitted transform changes nothing and output
  // pixel (x, y) has to equal picture pixel (x, y).
  d.landmarks = {
      {{38.2946f, 51.6963f}, {73.5318f, 51.5014f}, {56.0252f, 71.7366f}, {41.5493f, 92.3655f}, {70.7299f, 92.2041f}}};
  const Picture aligned = faceattr::align(p, d);
  std::size_t differ = 0;
  for (std::uint32_t y = 0; y < 112; ++y) {
    for (std::uint32_t x = 0; x < 112; ++x) {
      for (std::size_t c = 0; c < 3; ++c) {
        differ += aligned.pixels[(y * 112u + x) * 3 + c] != p.pixels[(y * 200u + x) * 3 + c];
      }
    }
  }
  EXPECT_EQ(differ, 0u);
  // Shifted towards the corner: the part outside the picture is black.
  for (auto& [x, y] : d.landmarks) x -= 60.0f;
  // Moving the landmarks 60 to the left makes output column x read picture column x - 60. Column 0
  // would read -60 and stays black, and column 111 reads 51.
  const Picture edge = faceattr::align(p, d);
  EXPECT_EQ(edge.pixels[0], 0);
  EXPECT_EQ(edge.pixels[(50u * 112u + 111u) * 3], p.pixels[(50u * 200u + 51u) * 3]);
}

// The alignment's sampling as plain per-channel arithmetic: the bilinear sample
// of every pixel under the fitted similarity, rounded half away from zero.
Picture aligned_by_hand(const Picture& p, const Detection& d) {
  // The fit gives the picture point that belongs to the template's mean, and two factors that hold
  // rotation and scale together.
  const auto [ox, oy, a, b] = bfx_ai::faceattr::fit_template(d);
  Picture out{112, 112, std::vector<std::uint8_t>(112u * 112u * 3, 0)};
  for (std::uint32_t row = 0; row < 112; ++row) {
    for (std::uint32_t col = 0; col < 112; ++col) {
      const float u = static_cast<float>(col) - bfx_ai::faceattr::kTemplateMeanX,
                  v = static_cast<float>(row) - bfx_ai::faceattr::kTemplateMeanY;
      // Goes from an output pixel back to the picture. The mean of the template itself, u = v = 0,
      // lands on (ox, oy), and one pair of factors serves both axes, so the shape is turned and
      // scaled but not sheared.
      const float x = ox + a * u + b * v, y = oy - b * u + a * v;
      // Written as a negated test so that a NaN coordinate fails it too and leaves the pixel
      // black. It has to stand before the casts to unsigned, which are undefined for negative or
      // NaN values.
      if (!(x >= 0.0f && x <= static_cast<float>(p.width - 1) && y >= 0.0f && y <= static_cast<float>(p.height - 1)))
        continue;
      const float fx0 = std::floor(x), fy0 = std::floor(y);
      const auto x0 = static_cast<std::uint32_t>(fx0), y0 = static_cast<std::uint32_t>(fy0);
      // On the last column or row the next pixel would lie outside. It is pulled back, which does
      // not alter the result, because the fraction is 0 there.
      const std::uint32_t x1 = std::min(x0 + 1, p.width - 1), y1 = std::min(y0 + 1, p.height - 1);
      const float fx = x - fx0, fy = y - fy0;
      for (std::size_t c = 0; c < 3; ++c) {
        const auto at = [&](std::uint32_t xx, std::uint32_t yy) {
          return static_cast<float>(p.pixels[(std::size_t{yy} * p.width + xx) * 3 + c]);
        };
        // The four weights add up to 1. At x = 2.25, y = 5.5 they are 0.375, 0.125, 0.375 and
        // 0.125.
        const float value = (1 - fx) * (1 - fy) * at(x0, y0) + fx * (1 - fy) * at(x1, y0) + (1 - fx) * fy * at(x0, y1) +
                            fx * fy * at(x1, y1);
        out.pixels[(std::size_t{row} * 112 + col) * 3 + c] =
            static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f));
      }
    }
  }
  return out;
}

// Five landmarks of a face centred at (cx, cy), scaled and turned.
Detection turned_face(float cx, float cy, float scale, float angle) {
  Detection d;
  // The scale is folded into sine and cosine. The eyes below are 35 apart, close to the template's
  // 35.2, so scale is roughly the number of picture pixels per aligned pixel.
  const float cs = std::cos(angle) * scale, sn = std::sin(angle) * scale;
  const std::array<std::pair<float, float>, 5> points = {
      {{-18.0f, -20.0f}, {17.0f, -20.0f}, {0.0f, 0.0f}, {-14.0f, 20.0f}, {15.0f, 20.0f}}};
  for (std::size_t i = 0; i < 5; ++i) {
    const auto [x, y] = points[i];
    // The third point is the origin and therefore stays at (cx, cy). With scale 2 and no turn, a
    // centre of (80, 60) puts the first at (80 - 36, 60 - 40) = (44, 20).
    d.landmarks[i] = {cx + x * cs - y * sn, cy + x * sn + y * cs};
  }
  return d;
}

TEST(FaceAttrTest, AlignBlendsEveryPixelAsTheBilinearRuleSays) {
  Picture p{173, 131, std::vector<std::uint8_t>(173u * 131u * 3)};
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>((i * 37 + i / 5) % 256);
  struct Case {
    float cx, cy, scale, angle;
  };
  // Turned and scaled, inside the picture, and across its right and bottom edges.
  for (const Case c :
       {Case{80.0f, 60.0f, 1.7f, 0.35f}, Case{150.0f, 115.0f, 0.8f, -0.6f}, Case{40.0f, 30.0f, 0.5f, 2.0f}}) {
    const Detection d = turned_face(c.cx, c.cy, c.scale, c.angle);
    const Picture got = faceattr::align(p, d);
    // The reference uses the same fit_template as the code under test, so this checks the sampling
    // and not the fit.
    const Picture want = aligned_by_hand(p, d);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < want.pixels.size(); ++i) differ += got.pixels[i] != want.pixels[i];
    EXPECT_EQ(differ, 0u) << c.cx << "," << c.cy;
  }
}

// What align reads lies inside align_reads' area: blacking out the rest of
// the picture changes nothing, and a small face reads little of it.
TEST(FaceAttrTest, AlignReadsOnlyItsArea) {
  Picture p{173, 131, std::vector<std::uint8_t>(173u * 131u * 3)};
  // Values run from 1 to 255 and never reach 0, so blacking out a pixel really changes it, and a
  // read outside the area cannot go unnoticed.
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>(1 + (i * 37 + i / 5) % 255);
  struct Case {
    float cx, cy, scale, angle;
  };
  // Inside, turned by small and large angles, across each edge, and wholly outside.
  for (const Case c :
       {Case{80.0f, 60.0f, 0.6f, 0.35f}, Case{150.0f, 115.0f, 0.8f, -0.6f}, Case{10.0f, 8.0f, 0.5f, 2.0f},
        Case{86.0f, 65.0f, 1.0f, 3.14159f}, Case{170.0f, 60.0f, 0.3f, 1.57f}, Case{400.0f, -200.0f, 0.7f, 0.1f}}) {
    const Detection d = turned_face(c.cx, c.cy, c.scale, c.angle);
    // A face wholly outside the picture still has to yield an area, though align may find nothing
    // to read in it.
    const auto area = faceattr::align_reads(d, p.width, p.height);
    ASSERT_TRUE(area.has_value());
    // The area is already clipped to the picture, so a caller can use it to index pixels directly.
    EXPECT_LE(area->x + area->width, p.width);
    EXPECT_LE(area->y + area->height, p.height);
    Picture masked = p;
    for (std::uint32_t y = 0; y < p.height; ++y) {
      for (std::uint32_t x = 0; x < p.width; ++x) {
        const bool inside = x >= area->x && x < area->x + area->width && y >= area->y && y < area->y + area->height;
        // Pixels outside the area become 0, which is none of the values in the picture.
        if (!inside) std::fill_n(masked.pixels.begin() + (std::size_t{y} * p.width + x) * 3, 3, std::uint8_t{0});
      }
    }
    EXPECT_EQ(faceattr::align(masked, d).pixels, faceattr::align(p, d).pixels) << c.cx << "," << c.cy;
    // At scale 0.6 the 112 pixels of the output span about 67 in the picture. Turned by 0.35 they
    // need a square of about 86, some 7400 pixels, against the limit of 173 × 131 / 2 = 11331.
    if (c.scale <= 0.6f) {
      EXPECT_LT(std::uint64_t{area->width} * area->height, std::uint64_t{p.width} * p.height / 2) << c.cx;
    }
  }
  Detection broken;
  // One landmark that is not a number spoils the whole fit, so there is no area to give, rather
  // than one made from NaN.
  broken.landmarks[2] = {std::nanf(""), 4.0f};
  EXPECT_FALSE(faceattr::align_reads(broken, p.width, p.height).has_value());
}

TEST(FaceAttrTest, ExpressionTiesGoToTheLaterClass) {
  // Classes 3 and 4 tie and the label is that of class 4.
  auto tie = faceattr::classify({0, 0, 0, 5, 5, 0, 0});
  ASSERT_TRUE(tie.has_value());
  EXPECT_EQ(tie->label, "neutral");
  // Seven equal values share the confidence evenly, 1/7 apiece, whatever their height, and the
  // last class wins.
  auto flat = faceattr::classify(std::vector<float>(7, 1.5f));
  ASSERT_TRUE(flat.has_value());
  EXPECT_EQ(flat->label, "surprised");
  EXPECT_FLOAT_EQ(flat->confidence, 1.0f / 7.0f);
  EXPECT_FALSE(faceattr::classify({}).has_value());
  // Eight values with the highest at index 7, one past the seven classes, are an error and not an
  // unknown label.
  EXPECT_FALSE(faceattr::classify({0, 0, 0, 0, 0, 0, 0, 9}).has_value());
}

// The shorter side becomes 224 and the longer one follows, rounded down; the other two numbers are
// the left and top offsets of the middle square. For 4000 × 3000 the width is 4000 × 224 / 3000 =
// 298.7, so 298, and the offset is (298 - 224) / 2 = 37. A single pixel is enlarged to the full
// square.
TEST(ClipTest, CropGeometry) {
  struct Case {
    std::uint32_t w, h;
    clip::CropGeometry g;
  };
  const Case cases[] = {{4000, 3000, {298, 224, 37, 0}},
                        {3000, 4000, {224, 298, 0, 37}},
                        {100, 50, {448, 224, 112, 0}},
                        {500, 500, {224, 224, 0, 0}},
                        {1, 1, {224, 224, 0, 0}}};
  for (const auto& c : cases) EXPECT_EQ(clip::crop_geometry(c.w, c.h), c.g) << c.w << "x" << c.h;
  EXPECT_EQ(clip::crop224(solid(100, 50, {1, 2, 3})).pixels.size(), 224u * 224u * 3u);
}

// A head and prompts of 512 values each, with the unscored fifth pair.
clip::AestheticModel test_aesthetic() {
  // With a weight of 0.5 everywhere the head's result is half the sum of the embedding plus the
  // bias.
  bfx_core::json::Json head{{"weight", std::vector<float>(512, 0.5f)}, {"bias", 3.421470880508423}, {"source", "test"}};
  bfx_core::json::Json pairs = bfx_core::json::Json::array();
  const std::pair<const char*, const char*> texts[] = {{"Good photo.", "Bad photo."},
                                                       {"Sharp photo.", "Blurry photo."},
                                                       {"Well-exposed photo.", "Poorly exposed photo."},
                                                       {"Beautiful photo.", "Ugly photo."},
                                                       {"A photo with eyes open.", "A photo with eyes closed."}};
  for (const auto& [pos, neg] : texts) {
    std::vector<float> p(512, 0.0f), n(512, 0.0f);
    // Positive prompts point along axis 0 and negative ones along axis 1, so the first two values
    // of an embedding are its similarities to the two sides.
    p[0] = 1.0f;
    n[1] = 1.0f;
    pairs.push_back({{"positive", pos}, {"negative", neg}, {"pos", p}, {"neg", n}});
  }
  auto model =
      clip::AestheticModel::load(head.dump(), bfx_core::json::Json{{"logit_scale", 100.0}, {"pairs", pairs}}.dump());
  // A helper that returns a value cannot use the ASSERT macros, so a model that does not load is
  // thrown and fails the calling test with its message.
  if (!model) throw std::runtime_error(model.error());
  return *model;
}

TEST(ClipTest, AestheticScoresFourPairs) {
  const auto model = test_aesthetic();
  std::vector<float> e(512, 0.0f);
  // Equal similarities to both sides give a probability of one half. The head gives 0.5 × (0.6 +
  // 0.6) = 0.6 over the bias, which also shows that score() takes the embedding as it is and does
  // not bring it to length 1.
  e[0] = 0.6f;
  e[1] = 0.6f;
  const auto r = model.score(e);
  EXPECT_FLOAT_EQ(r.laion, 3.421470880508423f + 0.6f);
  ASSERT_EQ(r.prompts.size(), 4u);
  EXPECT_EQ(r.prompts[0].positive, "Good photo.");
  EXPECT_EQ(r.prompts[3].negative, "Ugly photo.");
  EXPECT_FLOAT_EQ(r.prompts[2].probability, 0.5f);
  // The similarities now differ by 0.01, and the logit scale of 100 makes that 1, so the
  // probability is 1 / (1 + e^-1), about 0.731.
  e[1] = 0.59f;
  EXPECT_NEAR(model.score(e).prompts[0].probability, 1.0f / (1.0f + std::exp(-1.0f)), 1e-4);
  EXPECT_FALSE(clip::AestheticModel::load("{}", "{}").has_value());
}

// --- the stand-ins through the real runtime ---

struct TwinTest : ::testing::Test {
  // The runtime has to be loaded before open() can create a session.
  void SetUp() override { bfx_test::load_runtime(); }
  static std::unique_ptr<runtime::Session> open(const std::string& file) {
    auto made = runtime::Session::create(bfx_test::twin_folder() / file, 1, false);
    if (!made) throw std::runtime_error(made.error());
    return std::move(made->session);
  }
  static std::string name(ModelId id) { return bfx_test::twin_table()->entry(id).file; }
};

// A yellow picture (no blue) with one blue 32-pixel block on the stride-32 grid.
Picture face_picture(std::array<std::uint8_t, 3> block = {0, 0, 255}) {
  Picture p = solid(640, 480, {255, 255, 0});
  // 320 = 10 × 32 and 224 = 7 × 32, so the block fills one grid cell exactly and does not spill
  // into its neighbours.
  fill(p, 320, 224, 32, block);
  return p;
}

TEST_F(TwinTest, DetectorFindsBlueNotRed) {
  auto session = open(name(ModelId::FaceDetector));
  auto found = face::detect(*session, face_picture());
  ASSERT_TRUE(found.has_value()) << found.error().display();
  ASSERT_EQ(found->size(), 1u);
  // The box is compared exactly: it has to be the painted block, already in picture pixels.
  EXPECT_EQ(found->front().box, (std::array<float, 4>{320, 224, 32, 32}));
  EXPECT_FLOAT_EQ(found->front().score, 1.0f);
  EXPECT_FLOAT_EQ(found->front().landmarks[1].first, 320.0f + 0.8f * 32.0f);
  // The same block in red gives nothing. If red and blue were swapped on the way in, this picture
  // would find a face and the blue one would not.
  auto red = face::detect(*session, face_picture({255, 0, 0}));
  ASSERT_TRUE(red.has_value());
  EXPECT_TRUE(red->empty());
  auto placeholder = face::detect(*session, solid(1, 1, {0, 0, 0}));
  ASSERT_TRUE(placeholder.has_value());
  EXPECT_TRUE(placeholder->empty());

  auto no_kps = open("variant_detector_no_kps32.onnx");
  // A missing output is an error that names it, not an empty list that would read as no face.
  auto missing = face::detect(*no_kps, face_picture());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "inference failed: YuNet output kps_32 missing");
}

TEST_F(TwinTest, EyesFromTheSecondCut) {
  auto detector = open(name(ModelId::FaceDetector));
  const Picture picture = face_picture();
  const auto d = face::detect(*detector, picture)->front();
  struct Case {
    std::string file;
    // Without a state the case expects an error, and ear is not looked at.
    std::optional<EyeState> state;
    float ear;
    std::string error;
  };
  const Case cases[] = {
      {name(ModelId::FaceLandmarks), EyeState::Open, 0.30f, ""},
      {"variant_landmarks_closed.onnx", EyeState::Closed, 0.10f, ""},
      {"variant_landmarks_477.onnx", std::nullopt, 0, "inference failed: landmark output too short"},
      {"variant_landmarks_no_presence.onnx", std::nullopt, 0, "inference failed: presence output missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto session = open(c.file);
    auto eye = eyes::analyze(*session, picture, d);
    if (!c.state) {
      ASSERT_FALSE(eye.has_value());
      EXPECT_EQ(eye.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(eye.has_value()) << eye.error().display();
    EXPECT_EQ(eye->state, *c.state);
    EXPECT_NEAR(eye->ear, c.ear, 1e-5);
    EXPECT_NEAR(eye->ear_left, c.ear, 1e-5);
    EXPECT_GT(eye->presence, 0.5f);
  }
  // A dark picture: the presence from the crop's mean says no face.
  auto session = open(name(ModelId::FaceLandmarks));
  // The detection still comes from the bright picture, so its eye distance is large enough and the
  // landmark model does run.
  Picture dark = solid(640, 480, {0, 0, 0});
  auto eye = eyes::analyze(*session, dark, d);
  ASSERT_TRUE(eye.has_value());
  EXPECT_EQ(eye->state, EyeState::Unknown);
  // Eyes closer than 15 pixels: unknown and no run at all.
  Detection tiny = d;
  // The eyes are set level, so their distance is the difference in x, 14.9.
  tiny.landmarks[1] = {tiny.landmarks[0].first + 14.9f, tiny.landmarks[0].second};
  // This variant fails with a landmark output that is too short whenever it is run, as the table
  // above shows. Getting a value here therefore proves that it was not run.
  auto none = eyes::analyze(*open("variant_landmarks_477.onnx"), picture, tiny);
  ASSERT_TRUE(none.has_value());
  // Unknown is the default observation, with nothing else filled in.
  EXPECT_EQ(*none, bfx_core::analysis::ai::EyeObservation{});
}

TEST_F(TwinTest, FaceAttributes) {
  // The order counts: results are looked up by index below, white first, black second, red third.
  const std::vector<Picture> faces = {solid(112, 112, {255, 255, 255}), solid(112, 112, {0, 0, 0}),
                                      solid(112, 112, {255, 0, 0})};
  auto q = faceattr::quality(*open(name(ModelId::FaceQuality)), faces);
  ASSERT_TRUE(q.has_value()) << q.error().display();
  ASSERT_EQ(q->size(), 3u);
  // White and black give opposite results, so the values also show that the order of the faces is
  // kept.
  EXPECT_FLOAT_EQ((*q)[0], 1.0f);
  EXPECT_FLOAT_EQ((*q)[1], -1.0f);

  auto x = faceattr::expressions(*open(name(ModelId::Expression)), faces);
  ASSERT_TRUE(x.has_value()) << x.error().display();
  EXPECT_EQ((*x)[2].label, "happy");
  auto green = faceattr::expressions(*open(name(ModelId::Expression)), {solid(112, 112, {0, 255, 0})});
  EXPECT_EQ(green->front().label, "neutral");
  // An output of zeros is a seven-way tie and follows the same rule as in classify: the last class
  // with 1/7.
  auto zero = faceattr::expressions(*open("variant_expression_zero.onnx"), {faces[2]});
  EXPECT_EQ(zero->front().label, "surprised");
  EXPECT_FLOAT_EQ(zero->front().confidence, 1.0f / 7.0f);

  auto recognition = open(name(ModelId::FaceRecognition));
  // Makes sure that this model's input has another name, so identities has to take the name from
  // the session and cannot get by with a fixed one.
  ASSERT_NE(recognition->input_names().front(), "input");
  auto ids = faceattr::identities(*recognition, {faces[2], solid(112, 112, {0, 0, 10})});
  ASSERT_TRUE(ids.has_value()) << ids.error().display();
  ASSERT_EQ(ids->size(), 2u);
  // Raw 0..255: the red face's vector has its weight on every third value.
  const float third = 1.0f / std::sqrt(43.0f);
  EXPECT_NEAR((*ids)[0][0], third, 1e-6);
  EXPECT_NEAR((*ids)[0][1], 0.0f, 1e-6);
  // Blue sits at 2, 5 and so on up to 125, which makes 42 values. The faint 10 gives a full-length
  // vector as well, because scaling to length 1 removes the brightness.
  EXPECT_NEAR((*ids)[1][2], 1.0f / std::sqrt(42.0f), 1e-6);
  // Black gives a vector of zeros, which cannot be brought to length 1, so it is an error and not
  // a vector of NaN.
  auto black = faceattr::identities(*recognition, {faces[1]});
  ASSERT_FALSE(black.has_value());
  EXPECT_EQ(black.error().display(), "inference failed: empty face feature");
  // No faces is no error: the result is an empty list.
  EXPECT_TRUE(faceattr::quality(*open(name(ModelId::FaceQuality)), {})->empty());
}

TEST_F(TwinTest, EmbeddingsUseTheClipMeanAndStd) {
  auto session = open(name(ModelId::ImageEmbedding));
  // The plain grey stays the same grey through resizing and cropping, so the expected values need
  // no picture arithmetic.
  auto e = clip::embed(*session, {solid(300, 200, {128, 128, 128}), solid(1, 1, {0, 0, 0})});
  ASSERT_TRUE(e.has_value()) << e.error().display();
  ASSERT_EQ(e->size(), 2u);
  const float g = 128.0f / 255.0f;
  // A channel is first brought to 0..1, then its mean is subtracted and its deviation divides it.
  // For 128 the start is 128 / 255, about 0.502.
  const float m[3] = {(g - 0.48145467f) / 0.26862955f, (g - 0.4578275f) / 0.2613026f, (g - 0.40821072f) / 0.2757771f};
  float sum = 0;
  for (std::size_t j = 0; j < 512; ++j) sum += m[j % 3] * m[j % 3];
  for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR((*e)[0][j], m[j] / std::sqrt(sum), 1e-4);
  EXPECT_TRUE(clip::embed(*session, {})->empty());

  auto shorter = open("variant_clip_short.onnx");
  auto three = clip::embed(*shorter, {solid(8, 8, {1, 1, 1}), solid(8, 8, {2, 2, 2}), solid(8, 8, {3, 3, 3})});
  ASSERT_TRUE(three.has_value()) << three.error().display();
  // Three pictures went in and two vectors come back without an error, so a caller has to compare
  // the count before it matches results to pictures.
  EXPECT_EQ(three->size(), 2u);
}

}  // namespace
