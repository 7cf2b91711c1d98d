/*
 * Pins down the numeric results of the drawing code with inputs small enough to work out by hand.
 * The outline tests read back segment lists, verbs, flat point lists and bounds; the paint and
 * crop tests compare derived lengths, stops and windows. The two resampling groups instead compare
 * whole pixel buffers, first between processor paths, then against a second way of getting the
 * same picture. Each test builds its own data, so they share no state and can run in any order.
 */
#include "core/booth/compose/geometry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/booth/compose/compositor.hpp"
#include "core/booth/compose/raster.hpp"
#include "core/booth/validate.hpp"
#include "core/imaging/resize.hpp"
#include "core/imaging/resize_kernels.hpp"

namespace geometry_test {

using namespace bfx_core::booth::compose;
namespace tpl = bfx_core::booth::tpl;
namespace resize = bfx_core::imaging::resize;

// Adds each comparison as 0 or 1. The count tells a rectangle with rounded corners, which has four
// curves, from a square-cornered one with none.
std::size_t cubics(const Segs& s) {
  std::size_t n = 0;
  for (const PathSeg& seg : s) n += seg.kind == PathSeg::Kind::CurveTo;
  return n;
}

TEST(Outline, RoundedRectClampsItsRadius) {
  struct Case {
    double w, h, radius;
    std::size_t segments, curves;
    double first_x;  // where the figure starts: x + r
  };
  // The radius is held to half the shorter side: 40 on a 100 by 50 box becomes 25, and 30 on 20 by
  // 80 becomes 10. Zero and negative radii give square corners, while NaN ends up at the largest
  // radius that fits.
  const Case cases[] = {
      {100, 50, 0, 5, 0, 0},    {100, 50, -3, 5, 0, 0},    {100, 50, 10, 10, 4, 10},
      {100, 50, 40, 10, 4, 25}, {100, 50, NAN, 10, 4, 25}, {20, 80, 30, 10, 4, 10},
  };
  for (const Case& c : cases) {
    const Segs s = outline::rounded_rect_segs(0, 0, c.w, c.h, c.radius);
    EXPECT_EQ(s.size(), c.segments) << c.radius;
    EXPECT_EQ(cubics(s), c.curves) << c.radius;
    // The box starts at x = 0, so the first point's x is the clamped radius itself.
    EXPECT_DOUBLE_EQ(s[0].p[0].x, c.first_x) << c.radius;
  }
}

TEST(Outline, ShapesAndMasks) {
  EXPECT_FALSE(outline::shape(tpl::ShapeKind::Path, 0, 0, 10, 10, 0));
  const auto line = outline::shape(tpl::ShapeKind::Line, 0, 0, 10, 4, 0);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->verbs.size(), 2u);  // open: no close
  // The line runs at half the box's height, 4 / 2 = 2, across its full width.
  EXPECT_EQ(line->points, (std::vector<float>{0, 2, 10, 2}));
  // An arch lower than half its width has a flattened top and no sides.
  const auto arch = outline::photo(tpl::PhotoMask::Arch, 0, 0, 100, 20, 0);
  ASSERT_TRUE(arch);
  // t = h: the side's line to (x, y + t) goes nowhere.
  EXPECT_EQ(arch->points[1], 20.f);
  // Points are stored as x, y pairs, so indices 1 and 3 are the heights of the first two points.
  // Both are 20, as the arch's rise is held to the box's height instead of half its width, 50.
  EXPECT_EQ(arch->points[3], 20.f);
  EXPECT_EQ(arch->bounds(), (Bounds{0, 0, 100, 20}));
  const auto star = outline::shape(tpl::ShapeKind::Star, 0, 0, 100, 100, 0);
  ASSERT_TRUE(star);
  // Ten corners make one move, nine lines and a close.
  EXPECT_EQ(star->verbs.size(), 11u);
  EXPECT_FLOAT_EQ(star->points[2], 61.80391f);
  const auto heart = outline::shape(tpl::ShapeKind::Heart, 0, 0, 10, 10, 0);
  ASSERT_TRUE(heart);
  EXPECT_EQ(heart->verbs.size(), 8u);
}

TEST(Outline, InsetsShrinkByHalfTheWidth) {
  // An inset of 10 / 2 = 5 on both sides uses up the whole width of 10, so there is no outline
  // left. The leading flag says how the byte is read: false for a ShapeKind, true for a PhotoMask.
  EXPECT_FALSE(outline::inset(false, static_cast<std::uint8_t>(tpl::ShapeKind::Rect), 0, 0, 10, 40, 0, 10));
  EXPECT_FALSE(outline::inset(false, static_cast<std::uint8_t>(tpl::ShapeKind::Line), 0, 0, 40, 40, 0, 2));
  const auto rect = outline::inset(false, static_cast<std::uint8_t>(tpl::ShapeKind::Rect), 0, 0, 100, 50, 3, 10);
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->size(), 5u);  // radius 3 - 5 becomes 0
  EXPECT_DOUBLE_EQ((*rect)[0].p[0].x, 5);
  EXPECT_DOUBLE_EQ((*rect)[2].p[0].x, 95);
  const auto star = outline::inset(true, static_cast<std::uint8_t>(tpl::PhotoMask::Star), 0, 0, 100, 100, 0, 10);
  ASSERT_TRUE(star);
  EXPECT_EQ(star->size(), 11u);
  EXPECT_NEAR((*star)[0].p[0].x, 50, 0.01);
  // The tip comes down by 5 with the shrunken box. Offsetting the star's edges by 5 would move so
  // sharp a corner further than that.
  EXPECT_NEAR((*star)[0].p[0].y, 5, 0.01);
}

TEST(Outline, PathDataFitsTheBox) {
  tpl::ShapePath p{"M0 0 L200 0 L200 100 Z", {0, 0, 200, 100}, tpl::PathFit::Contain, false};
  auto contain = outline::path(p, 0, 0, 100, 100);
  ASSERT_TRUE(contain);
  // Contain takes the smaller scale, min(100 / 200, 100 / 100) = 0.5. The figure becomes 100 by 50
  // and is centred, leaving 25 above and below.
  EXPECT_EQ(contain->bounds(), (Bounds{0, 25, 100, 75}));
  p.fit = tpl::PathFit::Stretch;
  EXPECT_EQ(outline::path(p, 0, 0, 100, 100)->bounds(), (Bounds{0, 0, 100, 100}));
  // Path data has to open with a move; a line with no current point is refused.
  p.d = "L 3 4";
  EXPECT_FALSE(outline::path(p, 0, 0, 100, 100));
}

TEST(Outline, ToPathKeepsOnlyDrawableFigures) {
  using K = PathSeg::Kind;
  const auto seg = [](K k, double x, double y) { return PathSeg{k, {{x, y}, {}, {}}}; };
  EXPECT_FALSE(outline::to_path({}));
  EXPECT_FALSE(outline::to_path({seg(K::MoveTo, 1, 1)}));
  // One coordinate that is not finite rejects the path as a whole.
  EXPECT_FALSE(outline::to_path({seg(K::MoveTo, 1, 1), seg(K::LineTo, INFINITY, 1)}));
  const auto p = outline::to_path({seg(K::MoveTo, 1, 1),
                                   seg(K::MoveTo, 2, 2),
                                   seg(K::LineTo, 3, 3),
                                   {K::Close, {}},
                                   {K::Close, {}},
                                   seg(K::LineTo, 5, 5)});
  ASSERT_TRUE(p);
  using V = Path::Verb;
  // The first move draws nothing and is dropped, as is the second close. The line after the close
  // needs a figure of its own, so a move back to the closed figure's start, (2, 2), is put in
  // before it.
  EXPECT_EQ(p->verbs, (std::vector<V>{V::Move, V::Line, V::Close, V::Move, V::Line}));
  EXPECT_EQ(p->points, (std::vector<float>{2, 2, 3, 3, 2, 2, 5, 5}));
}

TEST(Paint, DashesAndPens) {
  EXPECT_FALSE(paint::dashes(std::nullopt, 4));
  // Lengths scale with the pen: at width 4 a dash is 3 × 4 = 12 and its gap 2 × 4 = 8.
  EXPECT_EQ(paint::dashes(tpl::StrokeDash::Dashed, 4), (std::vector<float>{12, 8}));
  EXPECT_EQ(paint::dashes(tpl::StrokeDash::Dotted, 4), (std::vector<float>{0, 8}));
  // At width 0 the dotted pattern would be all zeros and never advance along the line, so none is
  // returned.
  EXPECT_FALSE(paint::dashes(tpl::StrokeDash::Dotted, 0));
  tpl::Stroke s{"#000000", 1, tpl::StrokeDash::Dotted, tpl::StrokeCap::Square, tpl::StrokeJoin::Bevel};
  const paint::Pen p = paint::pen(s, 4);
  // The stroke asks for square caps, but dots are dashes of length 0 whose shape comes from the
  // cap alone, so dotted lines take round ones.
  EXPECT_EQ(p.cap, paint::Cap::Round);
  EXPECT_EQ(p.join, paint::Join::Bevel);
  EXPECT_EQ(p.miter_limit, 4.f);
}

TEST(Paint, LinePartsTrimAndMirror) {
  const auto bars = paint::line_parts(tpl::LineEnd::Bar, tpl::LineEnd::Bar, 100, 20, 4);
  ASSERT_EQ(bars.fills.size(), 2u);
  const auto xs = [](const Segs& s) {
    double lo = 1e9, hi = -1e9;
    for (const PathSeg& seg : s) {
      // A close carries no point of its own; counting its zeros would make the second bar seem to
      // start at 0 instead of 96.
      if (seg.kind == PathSeg::Kind::Close) continue;
      lo = std::min(lo, seg.p[0].x);
      hi = std::max(hi, seg.p[0].x);
    }
    return std::pair{lo, hi};
  };
  EXPECT_EQ(xs(bars.fills[0]), (std::pair{0.0, 4.0}));
  EXPECT_EQ(xs(bars.fills[1]), (std::pair{96.0, 100.0}));
  EXPECT_TRUE(bars.shaft);
  // The shaft runs to the middle of each bar, 4 / 2 = 2 in from either end, so the two overlap
  // without a seam.
  EXPECT_EQ(bars.shaft_from, 2);
  EXPECT_EQ(bars.shaft_to, 98);
  const auto short_line = paint::line_parts(tpl::LineEnd::Circle, tpl::LineEnd::FilledArrow, 10, 20, 4);
  // On a length of 10 the two ends leave no room for a shaft, yet both are still drawn.
  EXPECT_FALSE(short_line.shaft);
  EXPECT_EQ(short_line.fills.size(), 2u);
  const auto arrow = paint::line_parts(std::nullopt, tpl::LineEnd::Arrow, 100, 20, 4);
  // The open arrow is a stroked figure, not a filled one, and the end without a style adds
  // nothing.
  EXPECT_EQ(arrow.strokes.size(), 1u);
  EXPECT_TRUE(arrow.fills.empty());
}

TEST(Paint, GradientEnds) {
  tpl::Gradient g{tpl::GradientKind::Linear, 45, {{"#FF0000", 0}, {"#0000FF", 1}}};
  auto p = paint::gradient_paint(g, 0, 0, 100, 50, Transform{}, 1);
  ASSERT_TRUE(p);
  // Half the gradient line is (100 · sin 45° + 50 · cos 45°) / 2 = 53.03, which reaches the box's
  // corners. Its x part is 37.5, putting the end at 87.5.
  EXPECT_NEAR(p->x1 - 50, 53.03 * std::sin(M_PI / 4), 0.01);
  g.angle = 0;  // bottom (first stop) to top
  p = paint::gradient_paint(g, 0, 0, 100, 50, Transform{}, 1);
  EXPECT_DOUBLE_EQ(p->y0, 50);
  EXPECT_DOUBLE_EQ(p->y1, 0);
  EXPECT_FALSE(p->solid);
  // No extent: the last stop's colour.
  p = paint::gradient_paint(g, 0, 0, 100, 0, Transform{}, 1);
  EXPECT_TRUE(p->solid);
  EXPECT_EQ(p->stops.back().color, (paint::Color{0, 0, 1, 1}));
  // An unreadable colour is black, scaled by the opacity.
  g.stops = {{"red", 2}};
  p = paint::gradient_paint(g, 0, 0, 100, 50, Transform{}, 0.5f);
  EXPECT_TRUE(p->solid);
  EXPECT_EQ(p->stops[0].color, (paint::Color{0, 0, 0, 0.5f}));
  // Stop positions are held to the range 0 to 1, so 2 becomes 1.
  EXPECT_EQ(p->stops[0].at, 1.f);
  g.stops.clear();
  EXPECT_FALSE(paint::gradient_paint(g, 0, 0, 100, 50, Transform{}, 1));
}

TEST(Crop, CoverCrops) {
  struct Case {
    std::uint32_t sw, sh, tw, th;
    std::optional<CropFocus> focus;
    CropWindow want;
  };
  // The window is the largest one of the target's shape, kept inside the picture. A square from
  // 4000 by 3000 is 3000 wide, centred at (4000 - 3000) / 2 = 500 or pushed to 0 or 1000 by the
  // focus. The focus's third number is where in the window its y lands: 0.5 · 4000 - 0.4 · 1500 =
  // 1400. An empty source still gives a 1 by 1 window.
  const Case cases[] = {
      {4000, 3000, 1000, 1000, std::nullopt, {500, 0, 3000, 3000}},
      {4000, 3000, 1000, 1000, CropFocus{0, 0.5f, 0.5}, {0, 0, 3000, 3000}},
      {4000, 3000, 1000, 1000, CropFocus{1, 0.5f, 0.5}, {1000, 0, 3000, 3000}},
      {3000, 4000, 1000, 500, CropFocus{0.5f, 0.5f, 0.4}, {0, 1400, 3000, 1500}},
      {100, 100, 100, 100, std::nullopt, {0, 0, 100, 100}},
      {0, 0, 10, 10, std::nullopt, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cover_crop_at(c.sw, c.sh, c.tw, c.th, c.focus), c.want) << c.sw << "x" << c.sh << " " << c.tw;
  }
}

// A test picture with structure in every sample.
std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h, std::uint32_t channels) {
  std::vector<std::uint8_t> v(std::size_t{w} * h * channels);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>((i * 37 + (i / 7) * 11) & 0xFF);
  return v;
}

TEST(ResizeRect, SameBitsOnEveryPathAndWholeRectMatchesConvolve) {
  using resize::kernels::Path;
  struct Case {
    std::uint32_t w, h, channels;
    resize::SourceRect rect;
    std::uint32_t ow, oh;
  };
  const Case cases[] = {
      {97, 61, 4, {3.25, 1.5, 80.5, 50.75}, 33, 47},
      {97, 61, 3, {0, 0, 97, 61}, 200, 19},
      {300, 40, 4, {10.1, 0.3, 250, 39}, 41, 40},
  };
  for (const Case& c : cases) {
    const auto in = pattern(c.w, c.h, c.channels);
    const auto best = resize::convolve_rect(in, c.w, c.h, c.channels, c.rect, c.ow, c.oh, resize::Filter::Lanczos3);
    ASSERT_EQ(best.size(), std::size_t{c.ow} * c.oh * c.channels);
    for (Path path : {Path::Scalar, Path::Sse41, Path::Avx2, Path::Avx512}) {
      // Running a path whose instructions the processor lacks would crash, so a machine checks
      // just the paths it has.
      if (!resize::kernels::available(path)) continue;
      EXPECT_EQ(resize::convolve_rect(in, c.w, c.h, c.channels, c.rect, c.ow, c.oh, resize::Filter::Lanczos3, path),
                best);
    }
  }
  // The whole picture in three channels gives convolve's bytes.
  const auto in = pattern(97, 61, 3);
  bfx_core::imaging::RgbPicture picture{97, 61, in};
  for (auto [ow, oh] : {std::pair{40u, 30u}, std::pair{200u, 19u}, std::pair{97u, 100u}}) {
    EXPECT_EQ(resize::convolve_rect(in, 97, 61, 3, {0, 0, 97, 61}, ow, oh, resize::Filter::CatmullRom),
              resize::convolve(picture, ow, oh, resize::Filter::CatmullRom).pixels);
  }
  // Refusals: outside the picture, wrong buffer, three or four channels only.
  EXPECT_TRUE(resize::convolve_rect(in, 97, 61, 3, {-1, 0, 10, 10}, 5, 5, resize::Filter::Lanczos3).empty());
  // 90 + 10 = 100 passes the right edge at 97.
  EXPECT_TRUE(resize::convolve_rect(in, 97, 61, 3, {90, 0, 10, 10}, 5, 5, resize::Filter::Lanczos3).empty());
  EXPECT_TRUE(resize::convolve_rect(in, 97, 60, 3, {0, 0, 10, 10}, 5, 5, resize::Filter::Lanczos3).empty());
  EXPECT_TRUE(resize::convolve_rect(in, 97, 61, 2, {0, 0, 10, 10}, 5, 5, resize::Filter::Lanczos3).empty());
}

// The turned-picture sampler: the same bytes on every path, and the
// Catmull-Rom filter worked out here in double precision within a unit.
TEST(TurnedSampler, SameBitsOnEveryPathAndTheFilterItself) {
  const std::uint32_t w = 41, h = 29;
  Pixmap src{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::uint32_t i = 0; i < w * h; ++i) {
    // Premultiplied: colours no brighter than the alpha.
    const auto a = static_cast<std::uint8_t>(128 + (i * 37) % 128);
    // The remainder by a + 1 lies between 0 and a, which keeps the pixel validly premultiplied.
    for (int c = 0; c < 3; ++c) src.data[i * 4 + c] = static_cast<std::uint8_t>((i * (c + 3) * 29) % (a + 1u));
    src.data[i * 4 + 3] = a;
  }
  const auto turned = [](float degrees, float scale, float tx, float ty) {
    const float r = degrees * 3.14159265f / 180, c = std::cos(r) * scale, s = std::sin(r) * scale;
    return Transform{c, -s, s, c, tx, ty};
  };
  // The last transform has a negative determinant, so it mirrors as well as skews.
  const Transform cases[] = {turned(5, 1, 6, 3), turned(33, 1.7f, 30, -4), turned(-90, 0.6f, 2, 40),
                             Transform{-1.3f, 0.1f, 0.05f, 1.2f, 60, 2}};
  // Weights of the four neighbours at fraction f, which sum to 1: f = 0 gives 0, 1, 0, 0 and f =
  // 0.5 gives -0.0625, 0.5625, 0.5625, -0.0625.
  const auto cubic = [](double f, int i) {
    const double f2 = f * f, f3 = f2 * f;
    const double w[4] = {(-f3 + 2 * f2 - f) / 2, (3 * f3 - 5 * f2 + 2) / 2, (-3 * f3 + 4 * f2 + f) / 2, (f3 - f2) / 2};
    return w[i];
  };
  for (const Transform& t : cases) {
    const PicturePaint paint{&src, t};
    const auto plain = detail::sample_turned(paint, -5, -5, 80, 70, bfx_core::util::VectorPath::Plain);
    ASSERT_TRUE(plain);
    if (bfx_core::util::has_avx2()) {
      const auto avx2 = detail::sample_turned(paint, -5, -5, 80, 70, bfx_core::util::VectorPath::Avx2);
      ASSERT_TRUE(avx2);
      EXPECT_EQ(avx2->data, plain->data);
    }
    const Transform inverse = *t.inverted();
    int inside = 0;
    for (std::uint32_t y = 0; y < 70; ++y) {
      for (std::uint32_t x = 0; x < 80; ++x) {
        // Maps the centre of the output pixel back into the source, then takes off half a pixel to
        // get sample indices: a source position of 10.5 is sample 10 with fraction 0.
        double sx = -5 + x + 0.5, sy = -5 + y + 0.5;
        inverse.map(sx, sy);
        sx -= 0.5, sy -= 0.5;
        const double fx = std::floor(sx), fy = std::floor(sy);
        const auto ix = static_cast<std::int64_t>(fx), iy = static_cast<std::int64_t>(fy);
        // The filter reads samples ix - 1 to ix + 2. Pixels whose reach crosses the border are
        // skipped, as the sum below has no rule for samples outside the picture.
        if (ix < 1 || iy < 1 || ix + 2 >= w || iy + 2 >= h) continue;
        ++inside;
        double want[4] = {0, 0, 0, 0};
        for (int j = 0; j < 4; ++j) {
          for (int i = 0; i < 4; ++i) {
            const std::uint8_t* q = src.data.data() + ((iy - 1 + j) * w + (ix - 1 + i)) * 4;
            for (int c = 0; c < 4; ++c) want[c] += q[c] * cubic(sx - fx, i) * cubic(sy - fy, j);
          }
        }
        const double a = std::clamp(want[3], 0.0, 255.0);
        const std::uint8_t* got = plain->data.data() + (std::size_t{y} * 80 + x) * 4;
        for (int c = 0; c < 4; ++c) {
          // Negative weights can overshoot, so alpha is held to 0 to 255 and each colour to that
          // alpha, keeping the result premultiplied.
          const double v = c == 3 ? a : std::clamp(want[c], 0.0, a);
          ASSERT_NEAR(got[c], v, 1.0) << "pixel " << x << "," << y << " channel " << c;
        }
      }
    }
    // Keeps the comparison from passing merely because nearly every pixel was skipped.
    EXPECT_GT(inside, 300);
  }
}

TEST(ResizeRect, FlatStaysFlatAndUnitScaleCopies) {
  std::vector<std::uint8_t> flat(50 * 40 * 4);
  for (std::size_t i = 0; i < flat.size(); ++i) flat[i] = static_cast<std::uint8_t>(10 + i % 4 * 60);
  const auto out = resize::convolve_rect(flat, 50, 40, 4, {2.7, 3.1, 30.3, 20.9}, 13, 29, resize::Filter::Lanczos3);
  // Holds exactly only if the weights of each output pixel sum to one after rounding, at the
  // fractional rectangle's edges too.
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 10 + i % 4 * 60) << i;
  const auto in = pattern(50, 40, 4);
  // The 20 by 10 rectangle keeps its size and starts on whole pixels. Lanczos is 1 at distance 0
  // and 0 at other whole distances, so each output pixel is one source pixel unchanged.
  const auto copy = resize::convolve_rect(in, 50, 40, 4, {5, 6, 20, 10}, 20, 10, resize::Filter::Lanczos3);
  for (std::uint32_t y = 0; y < 10; ++y) {
    // A source row is 50 · 4 = 200 bytes and an output row 20 · 4 = 80; the rectangle's left edge
    // is 5 · 4 = 20 bytes in.
    for (std::uint32_t x = 0; x < 80; ++x) ASSERT_EQ(copy[y * 80 + x], in[(y + 6) * 200 + 20 + x]);
  }
}

}  // namespace geometry_test
