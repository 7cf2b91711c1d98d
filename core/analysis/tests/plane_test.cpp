/*
 * Checks the luma plane operations, first on tiny inputs worked out by hand and then on generated
 * pictures. Two tests hold one path against another: line_blur against the plain walk in
 * reference_line_blur, and luma_windows_at against cuts and a noise estimate taken from the whole
 * plane of luma_at. Those comparisons are exact, so a change in the order of float additions can
 * fail them. The last test checks selection by rank against a full sort.
 */
#include "core/analysis/plane.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "core/analysis/numeric.hpp"
#include "core/analysis/tests/pictures.hpp"

using namespace bfx_core::analysis;
using plane::Plane;

namespace {
// Samples go in row by row. Nothing checks the count, so values must hold exactly w × h numbers.
Plane from_rows(std::size_t w, std::size_t h, std::vector<float> values) {
  Plane p(w, h);
  p.data.assign(values.begin(), values.end());
  return p;
}
}  // namespace

TEST(PlaneTest, LumaOfWholePixelsOnly) {
  bfx_test::Picture pic(2, 2);
  // Red, green, blue and white in row order. Each primary isolates one weight; white adds all
  // three, 0.2126 + 0.7152 + 0.0722 = 1, and keeps 255 up to rounding.
  pic.pixels = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  Plane p = Plane::luma(pic.view());
  ASSERT_EQ(p.width, 2u);
  ASSERT_EQ(p.height, 2u);
  EXPECT_FLOAT_EQ(p.at(0, 0), 255.0f * 0.2126f);
  EXPECT_FLOAT_EQ(p.at(1, 0), 255.0f * 0.7152f);
  EXPECT_FLOAT_EQ(p.at(0, 1), 255.0f * 0.0722f);
  EXPECT_NEAR(p.at(1, 1), 255.0f, 1e-3f);

  // A buffer shorter than the size: the missing pixel reads as black; a partial pixel is ignored.
  std::vector<std::uint8_t> short_buffer = {255, 255, 255, 7};
  Plane q = Plane::luma(RgbView{2, 1, short_buffer});
  EXPECT_NEAR(q.at(0, 0), 255.0f, 1e-3f);
  EXPECT_EQ(q.at(1, 0), 0.0f);
}

TEST(PlaneTest, Blur3SpreadsASpikeAndReplicatesEdges) {
  Plane p(5, 5);
  // The weights are 1-2-1 in both directions over 16, so a spike of 16 gives whole numbers: 16 ×
  // 4/16 = 4 at the centre, 2 beside it and 1 at the corners.
  p.at(2, 2) = 16.0f;
  Plane b = p.blur3();
  EXPECT_EQ(b.at(2, 2), 4.0f);
  EXPECT_EQ(b.at(1, 2), 2.0f);
  EXPECT_EQ(b.at(2, 3), 2.0f);
  EXPECT_EQ(b.at(1, 1), 1.0f);
  EXPECT_EQ(b.at(0, 0), 0.0f);
  EXPECT_EQ(from_rows(1, 1, {9.0f}).blur3().at(0, 0), 9.0f);
}

TEST(PlaneTest, SobelFindsAStepAndLeavesTheBorderZero) {
  // Columns 0 to 2 hold 0, columns 3 and 4 hold 10. At (2, 1) the right column less the left,
  // weighted 1, 2, 1, gives 10 + 20 + 10 = 40; at (1, 1) both neighbour columns are 0.
  Plane p(5, 4);
  for (std::size_t y = 0; y < 4; ++y) {
    for (std::size_t x = 3; x < 5; ++x) p.at(x, y) = 10.0f;
  }
  auto [gx, gy] = p.sobel();
  EXPECT_EQ(gx.at(2, 1), 40.0f);
  EXPECT_EQ(gx.at(1, 1), 0.0f);
  EXPECT_EQ(gx.at(3, 1), 40.0f);
  EXPECT_EQ(gy.at(2, 1), 0.0f);
  EXPECT_EQ(gx.at(4, 1), 0.0f);  // border
  EXPECT_EQ(gx.at(2, 0), 0.0f);
  auto [nx, ny] = from_rows(2, 3, {1, 2, 3, 4, 5, 6}).sobel();
  EXPECT_EQ(nx.data, plane::Samples(6, 0.0f));
  EXPECT_EQ(ny.data, plane::Samples(6, 0.0f));
}

TEST(PlaneTest, LineBlurAveragesNineSamplesAlongEachDirection) {
  // Horizontal: a spike spreads over nine pixels of its row.
  Plane row(20, 1);
  row.at(10, 0) = 9.0f;
  Plane h = row.line_blur(1, 0, 9);
  for (std::size_t x = 0; x < 20; ++x) EXPECT_EQ(h.at(x, 0), (x >= 6 && x <= 14) ? 1.0f : 0.0f) << x;

  // A line shorter than the window repeats its end samples.
  Plane shorty = from_rows(3, 1, {0.0f, 9.0f, 18.0f}).line_blur(1, 0, 9);
  // With four samples on each side, the first output reads 0 five times, 9 once and 18 three
  // times: 63 / 9 = 7.
  EXPECT_EQ(shorty.data, (plane::Samples{7.0f, 9.0f, 11.0f}));
  // An even length is raised by one.
  EXPECT_EQ(from_rows(3, 1, {0.0f, 9.0f, 18.0f}).line_blur(1, 0, 8).data, shorty.data);

  struct Case {
    int dx, dy;
    int step_x, step_y;
  };
  for (const Case c : {Case{0, 1, 0, 1}, Case{1, 1, 1, 1}, Case{-1, 1, -1, 1}}) {
    Plane p(11, 11);
    p.at(5, 5) = 9.0f;
    Plane out = p.line_blur(c.dx, c.dy, 9);
    float total = 0.0f;
    for (float v : out.data) total += v;
    EXPECT_FLOAT_EQ(total, 9.0f) << c.dx << "," << c.dy;
    for (int k = -4; k <= 4; ++k) {
      EXPECT_EQ(out.at(static_cast<std::size_t>(5 + k * c.step_x), static_cast<std::size_t>(5 + k * c.step_y)), 1.0f)
          << c.dx << "," << c.dy << " k=" << k;
    }
  }

  // Every pixel lies on exactly one line: a constant plane stays constant in every direction.
  Plane flat(7, 4);
  for (float& v : flat.data) v = 3.0f;
  for (auto [dx, dy] : {std::pair{1, 0}, std::pair{1, 1}, std::pair{0, 1}, std::pair{-1, 1}}) {
    EXPECT_EQ(flat.line_blur(dx, dy, 9).data, flat.data);
  }
}

TEST(PlaneTest, NoiseSigma) {
  EXPECT_EQ(plane::noise_sigma(Plane(2, 100)), 0.0f);
  EXPECT_EQ(plane::noise_sigma(Plane(100, 2)), 0.0f);
  // A 3 × 3 plane has one response, at its centre.
  Plane three(3, 3);
  // The centre weighs 4, so the one response is 4 before the division by 4.047.
  three.at(1, 1) = 1.0f;
  EXPECT_EQ(plane::noise_sigma(three), 4.0f / 4.047f);
  // Only odd centres count: a spike at an even position is never a centre.
  Plane five(5, 5);
  five.at(2, 2) = 100.0f;
  EXPECT_EQ(plane::noise_sigma(five), 100.0f / 4.047f);  // a corner of all four kernels

  EXPECT_EQ(plane::noise_sigma(Plane::luma(bfx_test::grey(64, 64, 128).view())), 0.0f);
  for (double sigma : {2.0, 4.0, 8.0}) {
    // The shift is shared by the three channels, so luma carries the full deviation. Independent
    // channel noise would partly cancel in the weighted sum and leave about 0.75 of sigma, outside
    // the 15% tolerance.
    const auto pic = bfx_test::noisy(bfx_test::grey(400, 300, 128), sigma, 7, true);
    EXPECT_NEAR(plane::noise_sigma(Plane::luma(pic.view())), sigma, sigma * 0.15) << sigma;
  }
}

namespace {
// The running mean walked line by line, the plain way.
Plane reference_line_blur(const Plane& p, int dx, std::size_t length) {
  Plane out(p.width, p.height);
  // Signed, because a line with dx -1 can end at x = -1 and window indexes start below 0.
  const auto w = static_cast<std::ptrdiff_t>(p.width), h = static_cast<std::ptrdiff_t>(p.height);
  const auto r = static_cast<std::ptrdiff_t>(length / 2);
  // The window spans 2r + 1 samples. For length 8, r is 4 and that makes 9, the same as 8 | 1.
  const float n = static_cast<float>(length | 1);
  std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> starts;
  if (dx == 0) {
    for (std::ptrdiff_t x = 0; x < w; ++x) starts.emplace_back(x, 0);
  } else {
    for (std::ptrdiff_t x = 0; x < w; ++x) starts.emplace_back(x, 0);
    // Row 0 already starts one line per column. The remaining diagonals enter at a side, from y =
    // 1 on, or the line through the corner would be walked twice.
    for (std::ptrdiff_t y = 1; y < h; ++y) starts.emplace_back(dx == 1 ? 0 : w - 1, y);
  }
  for (auto [sx, sy] : starts) {
    std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> line;
    for (std::ptrdiff_t x = sx, y = sy; x >= 0 && x < w && y < h; x += dx, ++y) line.emplace_back(x, y);
    const auto g = static_cast<std::ptrdiff_t>(line.size());
    auto s = [&](std::ptrdiff_t i) {
      const auto [x, y] = line[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, g - 1))];
      return p.at(static_cast<std::size_t>(x), static_cast<std::size_t>(y));
    };
    float sum = 0.0f;
    for (std::ptrdiff_t i = -r; i <= r; ++i) sum += s(i);
    for (std::ptrdiff_t k = 0; k < g; ++k) {
      const auto [x, y] = line[static_cast<std::size_t>(k)];
      out.at(static_cast<std::size_t>(x), static_cast<std::size_t>(y)) = sum / n;
      // Moves the window on by one: with r = 4 and k = 0 it covers -4 to 4, then takes in 5 and
      // drops -4. The mean for k has to be stored before this.
      sum += s(k + r + 1) - s(k - r);
    }
  }
  return out;
}
}  // namespace

TEST(PlaneTest, LineBlurMatchesTheLineByLineWalk) {
  for (auto [w, h] : {std::pair{40u, 25u}, std::pair{25u, 40u}, std::pair{7u, 5u}, std::pair{1u, 12u},
                      std::pair{12u, 1u}, std::pair{3u, 3u}}) {
    const Plane p = Plane::luma(bfx_test::mosaic(w, h, 2).view());
    for (int dx : {0, 1, -1}) {
      for (std::size_t length : {1u, 2u, 9u, 30u}) {
        EXPECT_EQ(p.line_blur(dx, 1, length).data, reference_line_blur(p, dx, length).data)
            << w << "x" << h << " dx " << dx << " length " << length;
      }
    }
  }
}

TEST(PlaneTest, LumaAtAMaximumEdge) {
  const auto big = bfx_test::mosaic(400, 300, 10);
  const bfx_core::imaging::RgbPicture picture{big.width, big.height, big.pixels};
  const Plane fitted = Plane::luma_at(picture, 160);
  EXPECT_EQ(fitted.width, 160u);
  EXPECT_EQ(fitted.height, 120u);
  // Within the edge the picture is converted at its own size, without resizing.
  const Plane own = Plane::luma_at(picture, 500);
  EXPECT_EQ(own.width, 400u);
  EXPECT_EQ(own.data, Plane::luma(big.view()).data);
  EXPECT_EQ(Plane::luma_at(picture, 400).data, own.data);
  // A line never shrinks below one pixel.
  const auto line = bfx_test::grey(400, 1, 50);
  EXPECT_EQ(Plane::luma_at(bfx_core::imaging::RgbPicture{line.width, line.height, line.pixels}, 100).height, 1u);
}

TEST(PlaneTest, LumaWindowsAreTheWholePlanesSigmaAndCuts) {
  struct Case {
    std::uint32_t w, h, edge;
    std::size_t cut;  // bytes taken off the buffer
  } cases[] = {{400, 300, 160, 0},   {400, 300, 500, 0}, {401, 263, 200, 0}, {263, 401, 150, 0}, {400, 300, 500, 999},
               {400, 300, 160, 999}, {400, 2, 500, 0},   {3, 3, 500, 0},     {0, 5, 4, 0}};
  for (const auto& c : cases) {
    auto made = bfx_test::graded_mosaic(std::max(c.w, 1u), std::max(c.h, 1u), 3, 77);
    bfx_core::imaging::RgbPicture picture{c.w, c.h, made.pixels};
    // Shortens the buffer to leave pixels missing: 999 bytes are the last 333 pixels of the bottom
    // row. The outer limit keeps resize from growing the buffer.
    picture.pixels.resize(
        std::min<std::size_t>(picture.expected_size() - std::min(c.cut, picture.pixels.size()), picture.pixels.size()));
    const Plane whole = Plane::luma_at(picture, c.edge);
    ASSERT_EQ(plane::luma_size(picture, c.edge), (bfx_core::imaging::Size{static_cast<std::uint32_t>(whole.width),
                                                                          static_cast<std::uint32_t>(whole.height)}));
    const std::size_t w = whole.width, h = whole.height;
    // Left, top, right, bottom, with right and bottom exclusive. The last three overhang the
    // plane, have no width, and start beyond it. In a plane 3 wide, w - 4 wraps to a huge value,
    // which clipping must turn into an empty window.
    const std::vector<plane::Window> windows = {{0, 0, w, h},
                                                {0, 0, 7, 5},
                                                {w / 3, h / 4, w / 2, h / 2},
                                                {w - 4, h - 3, w, h},
                                                {w / 2, h / 2, w + 50, h + 50},
                                                {5, 5, 5, 9},
                                                {w + 3, 0, w + 9, 4}};
    const auto got = plane::luma_windows_at(picture, c.edge, windows);
    const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h) + " within " + std::to_string(c.edge);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got.sigma), std::bit_cast<std::uint32_t>(plane::noise_sigma(whole))) << name;
    ASSERT_EQ(got.windows.size(), windows.size());
    for (std::size_t k = 0; k < windows.size(); ++k) {
      // Right and bottom are clipped first and then bound left and top, so the sizes below cannot
      // wrap: in a plane 400 wide, a window from 403 to 409 becomes 400 to 400.
      const std::size_t right = std::min(windows[k].right, w), bottom = std::min(windows[k].bottom, h);
      const std::size_t left = std::min(windows[k].left, right), top = std::min(windows[k].top, bottom);
      const Plane& part = got.windows[k];
      ASSERT_EQ(part.width, right - left) << name << " window " << k;
      ASSERT_EQ(part.height, bottom - top) << name << " window " << k;
      std::vector<float> expected;
      for (std::size_t y = top; y < bottom; ++y)
        expected.insert(expected.end(), whole.row(y) + left, whole.row(y) + right);
      EXPECT_EQ(std::vector<float>(part.data.begin(), part.data.end()), expected) << name << " window " << k;
    }
  }
}

// Ordinary comparison cannot place NaN and holds both zeros equal. The total order puts NaN with
// the sign bit set first, plain NaN last and -0 before +0, which is why the results are compared
// as bits.
TEST(NumericTest, SelectionFollowsTheTotalOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> values = {3.0f, -0.0f, nan, -nan, 0.0f, -inf, 1.5f, inf, -2.0f};
  const std::vector<float> order = {-nan, -inf, -2.0f, -0.0f, 0.0f, 1.5f, 3.0f, inf, nan};
  for (std::size_t i = 0; i < order.size(); ++i) {
    const float got = numeric::select_total(values, i);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(order[i])) << i;
  }
  // A large set goes through the counted buckets: the same answers as a full sort.
  std::vector<float> many;
  std::uint32_t state = 1;
  for (int i = 0; i < 20000; ++i) {
    state = state * 1664525u + 1013904223u;
    // At most 1000 distinct values, from -50 to about 92.7, so 20000 draws bring many duplicates.
    many.push_back(static_cast<float>(state % 1000) / 7.0f - 50.0f);
  }
  std::vector<float> sorted = many;
  numeric::sort_total(sorted);
  for (std::size_t i : {0u, 1u, 9999u, 10000u, 15000u, 19999u})
    EXPECT_EQ(numeric::select_total(many, i), sorted[i]) << i;
}
