/*
 * Pins down the resizing code in three ways: against worked values and textbook formulas, against
 * stored fingerprints, and against itself, where a second route must give the same bytes as the
 * first. The vector paths, partial areas and row-by-row variants are compared with
 * detail::convolve under a named filter or with resize_rgb. Pixel comparisons ask for exact
 * equality, except the one between 16-bit and 8-bit results, which allows for rounding. The input
 * pictures are computed, so each run sees the same ones.
 */
#include "core/imaging/resize.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "core/imaging/resize_kernels.hpp"
#include "core/imaging/tests/picture_support.hpp"

namespace {

using bfx_core::imaging::RgbPicture;
using bfx_core::imaging::Size;
using namespace bfx_core::imaging::resize;
using bfx_test::busy_picture;
using bfx_test::fingerprint;
using bfx_test::flat_picture;
using detail::Filter;

// The longer side shrinks to the edge and the other follows in proportion: 4000 × 2048 / 6000 =
// 1365.33 gives 1365. A half rounds up, as 6 x 5 in 3 gives 2.5 and then 3. A picture that already
// fits isn't enlarged, and no side falls below 1, even for a zero side or a zero edge.
TEST(FitWithin, Table) {
  struct Case {
    std::uint32_t w, h, edge;
    Size expected;
  } cases[] = {
      {6000, 4000, 2048, {2048, 1365}},
      {4000, 6000, 2048, {1365, 2048}},
      {100, 50, 2048, {100, 50}},
      {0, 0, 10, {1, 1}},
      {3, 1000, 10, {1, 10}},
      {1001, 1, 1000, {1000, 1}},
      {6, 5, 3, {3, 3}},
      {5, 0, 10, {5, 1}},
      {10, 10, 0, {1, 1}},
      {6000, 4000, 4294967295u, {6000, 4000}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_within(c.w, c.h, c.edge), c.expected) << c.w << "x" << c.h << " in " << c.edge;
  }
}

TEST(ResizeFilter, ChosenByTheWidthRatio) {
  // Catmull-Rom takes over at a ratio of exactly 4: 400 to 100 has it, 399 to 100 still has
  // Lanczos. A zero target behaves like 1, so 5 to 0 is a ratio of 5 and 3 to 0 a ratio of 3.
  struct Case {
    std::uint32_t from, to;
    Filter filter;
  } cases[] = {{400, 100, Filter::CatmullRom}, {399, 100, Filter::Lanczos3}, {100, 400, Filter::Lanczos3},
               {6000, 9, Filter::CatmullRom},  {5, 0, Filter::CatmullRom},   {3, 0, Filter::Lanczos3}};
  for (const auto& c : cases) EXPECT_EQ(detail::filter_for(c.from, c.to), c.filter) << c.from << "->" << c.to;

  // resize_rgb uses them: 400 -> 100 wide is the Catmull-Rom convolution.
  const RgbPicture p = busy_picture(400, 30);
  EXPECT_EQ(resize_rgb(p, 100, 30), detail::convolve(p, 100, 30, Filter::CatmullRom));
  // Shows that the two filters differ on this picture; without that, the equality above couldn't
  // tell which one ran.
  EXPECT_NE(resize_rgb(p, 100, 30), detail::convolve(p, 100, 30, Filter::Lanczos3));
  const RgbPicture q = busy_picture(399, 30);
  EXPECT_EQ(resize_rgb(q, 100, 30), detail::convolve(q, 100, 30, Filter::Lanczos3));
}

TEST(ResizeKernels, StandardShapes) {
  // Computed without the C library, but equal to the textbook definitions.
  for (double x = -3.5; x <= 3.5; x += 0.0625) {
    // The step of 1/16 is exact in binary, so x lands precisely on 0 and on the whole numbers. The
    // formula needs its own case at 0, where it would divide zero by zero.
    const double pi = std::numbers::pi;
    const double lanczos =
        x == 0 ? 1.0 : (std::fabs(x) < 3 ? 3 * std::sin(pi * x) * std::sin(pi * x / 3) / (pi * pi * x * x) : 0.0);
    EXPECT_NEAR(detail::kernel(Filter::Lanczos3, x), lanczos, 1e-12) << x;
  }
  // These are compared exactly, without a tolerance. Catmull-Rom at 0.5 is 1.5 × 0.125 - 2.5 ×
  // 0.25 + 1 = 0.5625, and the triangle at 0.25 is 1 - 0.25 = 0.75.
  EXPECT_EQ(detail::kernel(Filter::Lanczos3, 2.0), 0.0);
  EXPECT_EQ(detail::kernel(Filter::CatmullRom, 0.0), 1.0);
  EXPECT_EQ(detail::kernel(Filter::CatmullRom, 1.0), 0.0);
  EXPECT_EQ(detail::kernel(Filter::CatmullRom, 0.5), 0.5625);
  EXPECT_EQ(detail::kernel(Filter::CatmullRom, -1.5), -0.0625);
  EXPECT_EQ(detail::kernel(Filter::CatmullRom, 2.0), 0.0);
  EXPECT_EQ(detail::kernel(Filter::Triangle, 0.25), 0.75);
  EXPECT_EQ(detail::kernel(Filter::Triangle, -1.0), 0.0);
}

TEST(ResizeRgb, SameSizeIsAnEqualCopy) {
  const RgbPicture p = busy_picture(37, 23);
  const RgbPicture copy = resize_rgb(p, 37, 23);
  EXPECT_EQ(copy, p);
  EXPECT_NE(copy.pixels.data(), p.pixels.data());
  RgbPicture moved = p;
  // The address is taken before the move. Getting it back shows that a same-size resize of an
  // rvalue hands its buffer on instead of copying, while the lvalue call above must allocate its
  // own.
  const std::uint8_t* buffer = moved.pixels.data();
  EXPECT_EQ(resize_rgb(std::move(moved), 37, 23).pixels.data(), buffer);
}

TEST(ResizeRgb, FlatStaysFlatAndSizesAreExact) {
  struct Case {
    std::uint32_t w, h, tw, th;
  } cases[] = {{100, 80, 25, 20}, {100, 80, 400, 320}, {6000, 40, 9, 8},  {1, 1, 32, 32},
               {640, 480, 9, 8},  {17, 300, 17, 31},   {300, 17, 31, 17}, {2, 3, 5, 7}};
  for (const auto& c : cases) {
    // 0 and 255 lie at the ends of the sample range, where a weight sum slightly off 1 or a result
    // that wrapped round would show. The three channels hold different values, so mixing them up
    // would show too.
    for (int v : {0, 37, 255}) {
      const RgbPicture out = resize_rgb(flat_picture(c.w, c.h, v, 255 - v, 128), c.tw, c.th);
      ASSERT_EQ(out.width, c.tw);
      ASSERT_EQ(out.height, c.th);
      ASSERT_EQ(out.pixels.size(), std::size_t{c.tw} * c.th * 3);
      for (std::size_t i = 0; i < out.pixels.size(); i += 3) {
        ASSERT_EQ(out.pixels[i], v) << c.w << "x" << c.h << "->" << c.tw << "x" << c.th;
        ASSERT_EQ(out.pixels[i + 1], 255 - v);
        ASSERT_EQ(out.pixels[i + 2], 128);
      }
    }
  }
  // A zero target side keeps the requested size with no pixels; an empty source gives a black
  // picture of the requested size.
  EXPECT_EQ(resize_rgb(busy_picture(5, 5), 0, 7), (RgbPicture{0, 7, {}}));
  EXPECT_EQ(resize_rgb(RgbPicture{0, 0, {}}, 2, 1), (RgbPicture{2, 1, std::vector<std::uint8_t>(6, 0)}));
}

TEST(ResizeRgb, ShortBufferFallsBackToTheTriangleFilter) {
  RgbPicture short_buffer = busy_picture(40, 30);
  // 2400 of the 3600 bytes remain. The expected result treats the missing ones as zero.
  short_buffer.pixels.resize(40 * 20 * 3);  // the last 10 rows are missing
  RgbPicture padded = short_buffer;
  padded.pixels.resize(40 * 30 * 3, 0);
  const RgbPicture out = resize_rgb(short_buffer, 10, 10);
  EXPECT_EQ(out.pixels.size(), 10u * 10 * 3);
  // The ratio 40 / 10 = 4 would call for Catmull-Rom with a full buffer, so this equality proves
  // that the short buffer changed the filter.
  EXPECT_EQ(out, detail::convolve(padded, 10, 10, Filter::Triangle));

  // The same size keeps the pixels it has and pads the rest.
  const RgbPicture same = resize_rgb(short_buffer, 40, 30);
  EXPECT_EQ(same, padded);
}

TEST(ResizeRgb, GoldenOutputs) {
  // Stored perceptual hashes rest on these bits; they must never change.
  struct Case {
    std::uint32_t w, h, tw, th;
    std::uint64_t print;
  } cases[] = {
      {640, 480, 9, 8, 9895380406615074993ULL},
      {640, 480, 32, 32, 7331215393837395437ULL},
      {300, 200, 200, 133, 149509893272231430ULL},
      {100, 60, 333, 211, 4844766810207172038ULL},
  };
  for (const auto& c : cases) {
    // The print covers the output bytes alone, but it also depends on busy_picture and
    // fingerprint: changing either helper alters these numbers although the resizer is the same.
    EXPECT_EQ(fingerprint(resize_rgb(busy_picture(c.w, c.h), c.tw, c.th).pixels), c.print)
        << std::hex << c.w << "x" << c.h << "->" << c.tw << "x" << c.th;
  }
}

TEST(ResizeRgb, EveryCodePathGivesTheSameBits) {
  using bfx_core::imaging::resize::kernels::Path;
  struct Case {
    std::uint32_t w, h, tw, th;
  } cases[] = {{300, 200, 200, 133}, {100, 60, 333, 211}, {641, 3, 9, 8},   {5, 900, 3, 32},    {17, 17, 16, 16},
               {1, 7, 3, 2},         {2048, 4, 512, 1},   {33, 20, 34, 21}, {2048, 6, 1536, 4}, {301, 5, 226, 5}};
  for (const auto& c : cases) {
    const RgbPicture p = busy_picture(c.w, c.h);
    for (Filter f : {Filter::Lanczos3, Filter::CatmullRom, Filter::Triangle}) {
      // The scalar path is the reference for the vector ones. The sizes include odd widths, a
      // source one pixel wide, and both enlarging and shrinking, so rows don't always fill whole
      // vectors.
      const RgbPicture plain = detail::convolve(p, c.tw, c.th, f, Path::Scalar);
      for (Path path : {Path::Sse41, Path::Avx2, Path::Avx512}) {
        // A path this machine can't run is skipped, so a pass here says nothing about it.
        if (!bfx_core::imaging::resize::kernels::available(path)) continue;
        EXPECT_EQ(detail::convolve(p, c.tw, c.th, f, path), plain)
            << c.w << "x" << c.h << "->" << c.tw << "x" << c.th << " filter " << int(f) << " path " << int(path);
      }
    }
  }
}

TEST(Convolve, AnAreaIsThatPartOfTheWholeResult) {
  using bfx_core::imaging::resize::kernels::Path;
  struct Case {
    std::uint32_t w, h, tw, th;
    // Left, top, width and height in target pixels. {167, 111, 1, 1} is the last pixel of a 168 x
    // 112 result, and some cases leave one or both axes at their source size.
    Area area;
  } cases[] = {{300, 200, 168, 112, {28, 0, 112, 112}}, {300, 200, 168, 112, {0, 0, 168, 112}},
               {300, 200, 168, 112, {167, 111, 1, 1}},  {97, 61, 40, 61, {5, 7, 30, 50}},
               {97, 61, 97, 20, {90, 3, 7, 17}},        {97, 61, 97, 61, {10, 10, 20, 20}},
               {64, 48, 200, 150, {50, 40, 100, 60}}};
  for (const auto& c : cases) {
    const RgbPicture p = busy_picture(c.w, c.h);
    for (Filter f : {Filter::Triangle, Filter::CatmullRom, Filter::Lanczos3}) {
      const RgbPicture whole = convolve(p, c.tw, c.th, f);
      RgbPicture want{c.area.width, c.area.height, {}};
      for (std::uint32_t y = c.area.y; y < c.area.y + c.area.height; ++y) {
        // Three bytes a pixel: for the area starting at x = 28 in a result 168 wide, row 0 begins
        // at byte 84 and row 1 at (168 + 28) × 3 = 588.
        const auto* row = whole.pixels.data() + (std::size_t{y} * c.tw + c.area.x) * 3;
        want.pixels.insert(want.pixels.end(), row, row + std::size_t{c.area.width} * 3);
      }
      for (Path path : {Path::Scalar, Path::Sse41, Path::Avx2, Path::Avx512}) {
        if (!bfx_core::imaging::resize::kernels::available(path)) continue;
        EXPECT_EQ(convolve_area(p, c.tw, c.th, f, c.area, path), want)
            << c.w << "x" << c.h << "->" << c.tw << "x" << c.th << " at " << c.area.x << "," << c.area.y << " filter "
            << int(f) << " path " << int(path);
      }
    }
  }
  // Not inside the result: nothing.
  const RgbPicture p = busy_picture(30, 20);
  // 10 + 6 = 16 passes the width of 15. The area isn't clipped to what fits; the result has no
  // pixels at all, just as for an area of zero width.
  EXPECT_EQ(convolve_area(p, 15, 10, Filter::Triangle, {10, 0, 6, 10}).pixels.size(), 0u);
  EXPECT_EQ(convolve_area(p, 15, 10, Filter::Triangle, {0, 0, 0, 10}).pixels.size(), 0u);
}

TEST(RowResizer, SameResultAsResizeRgb) {
  struct Case {
    std::uint32_t w, h, tw, th;
  } cases[] = {{300, 200, 200, 133}, {750, 500, 512, 341}, {40, 30, 40, 7}, {40, 30, 7, 30}, {10, 10, 30, 25}};
  for (const auto& c : cases) {
    const RgbPicture p = busy_picture(c.w, c.h);
    // The calls go in pairs, from the top row down: next_row() gives the place for one source row
    // of w × 3 bytes and commit() takes it in. finish() then returns the picture. With no filter
    // named, the result must match the choice resize_rgb makes.
    RowResizer rows(c.w, c.h, c.tw, c.th);
    for (std::uint32_t y = 0; y < c.h; ++y) {
      std::memcpy(rows.next_row(), p.pixels.data() + std::size_t{y} * c.w * 3, std::size_t{c.w} * 3);
      rows.commit();
    }
    EXPECT_EQ(rows.finish(), resize_rgb(p, c.tw, c.th)) << c.w << "x" << c.h << "->" << c.tw << "x" << c.th;
  }
  // With a chosen filter, convolve's result with it.
  for (const auto& c : cases) {
    const RgbPicture p = busy_picture(c.w, c.h);
    for (Filter f : {Filter::Triangle, Filter::CatmullRom}) {
      RowResizer rows(c.w, c.h, c.tw, c.th, f);
      for (std::uint32_t y = 0; y < c.h; ++y) {
        std::memcpy(rows.next_row(), p.pixels.data() + std::size_t{y} * c.w * 3, std::size_t{c.w} * 3);
        rows.commit();
      }
      EXPECT_EQ(rows.finish(), convolve(p, c.tw, c.th, f)) << c.w << "x" << c.h << " filter " << int(f);
    }
  }
  // Rows never given count as black.
  RowResizer partial(8, 8, 4, 4);
  EXPECT_EQ(partial.finish(), resize_rgb(bfx_test::flat_picture(8, 8, 0, 0, 0), 4, 4));
}

TEST(ResizeRgbRows, TheSameRowsAsResizeRgbInOrder) {
  struct Case {
    std::uint32_t w, h, tw, th;
    std::size_t cut;  // bytes taken off the buffer
  } cases[] = {{300, 200, 200, 133, 0}, {750, 500, 512, 341, 0}, {40, 30, 40, 7, 0},  {40, 30, 7, 30, 0},
               {10, 10, 30, 25, 0},     {90, 60, 20, 13, 0},     {40, 30, 40, 30, 0}, {40, 30, 20, 15, 100},
               {40, 30, 40, 30, 100},   {0, 30, 20, 15, 0},      {40, 30, 0, 15, 0}};
  for (const auto& c : cases) {
    RgbPicture p = busy_picture(c.w, c.h);
    // The minimum keeps the unsigned subtraction from wrapping if a picture holds fewer bytes than
    // the cut.
    p.pixels.resize(p.pixels.size() - std::min(c.cut, p.pixels.size()));
    const RgbPicture whole = resize_rgb(p, c.tw, c.th);
    std::vector<std::uint8_t> streamed;
    std::uint32_t next = 0;
    resize_rgb_rows(p, c.tw, c.th, [&](std::uint32_t y, const std::uint8_t* row) {
      // Rows must arrive from 0 upwards without gaps or repeats.
      EXPECT_EQ(y, next++);
      streamed.insert(streamed.end(), row, row + std::size_t{c.tw} * 3);
    });
    // A target width of 0 means no callback at all, whereas a source width of 0 still delivers all
    // 15 rows.
    EXPECT_EQ(next, c.tw == 0 ? 0u : c.th) << c.w << "x" << c.h << "->" << c.tw << "x" << c.th;
    EXPECT_EQ(streamed, whole.pixels) << c.w << "x" << c.h << "->" << c.tw << "x" << c.th << " cut " << c.cut;
  }
}

TEST(ResizeRgb16, SameMethodOnSixteenBitSamples) {
  const RgbPicture p = busy_picture(120, 90);
  std::vector<std::uint16_t> wide(p.pixels.begin(), p.pixels.end());
  // 257 stretches the byte range exactly onto 16 bits: 255 × 257 = 65535. Dividing by 257 below
  // brings the results back for comparison, with a tolerance of 1 because the 8-bit result has
  // been rounded.
  for (auto& v : wide) v = static_cast<std::uint16_t>(v * 257);
  const auto out = resize_rgb16(wide, 120, 90, 50, 40);
  const RgbPicture narrow = resize_rgb(p, 50, 40);
  ASSERT_EQ(out.size(), narrow.pixels.size());
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i] / 257.0, narrow.pixels[i], 1.0) << i;

  std::vector<std::uint16_t> flat(30 * 20 * 3, 65535);
  for (auto v : resize_rgb16(flat, 30, 20, 200, 7)) ASSERT_EQ(v, 65535);
  EXPECT_EQ(resize_rgb16(wide, 120, 90, 120, 90), wide);
}

TEST(ScrubStripFrames, AbsentEntriesRepeatOrDrop) {
  const RgbPicture a = bfx_test::flat_picture(64, 36, 10, 20, 30);
  const RgbPicture b = bfx_test::flat_picture(64, 36, 200, 100, 0);
  const RgbPicture a_small = resize_rgb(a, 32, 18);
  const RgbPicture b_small = resize_rgb(b, 32, 18);

  // The leading gap has no earlier frame to repeat and is dropped, while the gap between a and b
  // repeats a: four entries give three frames.
  auto out = scrub_strip_frames({std::nullopt, a, std::nullopt, b}, 32, 18);
  EXPECT_EQ(out, (std::vector<RgbPicture>{a_small, a_small, b_small}));

  std::vector<std::optional<RgbPicture>> first_only(16);
  first_only[0] = a;
  EXPECT_EQ(scrub_strip_frames(first_only, 32, 18), std::vector<RgbPicture>(16, a_small));

  std::vector<std::optional<RgbPicture>> all_but_first(16, b);
  all_but_first[0].reset();
  EXPECT_EQ(scrub_strip_frames(all_but_first, 32, 18).size(), 15u);

  EXPECT_TRUE(scrub_strip_frames({}, 32, 18).empty());
  EXPECT_TRUE(scrub_strip_frames({std::nullopt, std::nullopt}, 32, 18).empty());

  // A frame of the target size is kept as it is; 319 wide to 320 is resampled.
  const RgbPicture exact = busy_picture(32, 18);
  EXPECT_EQ(scrub_strip_frames({exact}, 32, 18), std::vector<RgbPicture>{exact});
  const RgbPicture narrow = busy_picture(319, 180);
  EXPECT_EQ(scrub_strip_frames({narrow}, 320, 180),
            std::vector<RgbPicture>{detail::convolve(narrow, 320, 180, Filter::Lanczos3)});
}

}  // namespace
