#include "core/develop/pipeline.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include "core/develop/fast_math.hpp"

namespace bfx_core::develop {
namespace {

// These develops name no LUT of a library.
const lut::Library kNoLuts;

RgbPicture uniform(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  RgbPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    p.pixels[3 * i] = r;
    p.pixels[3 * i + 1] = g;
    p.pixels[3 * i + 2] = b;
  }
  return p;
}

RgbPicture noise(std::uint32_t w, std::uint32_t h) {
  RgbPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  std::uint32_t s = 12345;
  for (auto& b : p.pixels) {
    s = s * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(s >> 24);
  }
  return p;
}

const std::uint8_t* at(const RgbPicture& p, std::uint32_t x, std::uint32_t y) {
  return p.pixels.data() + (std::size_t{y} * p.width + x) * 3;
}

TEST(Pipeline, NeutralDevelopLeavesBytesAndIdentityCropCopies) {
  const RgbPicture src = noise(37, 23);
  Develop d;
  d.vignette_midpoint = 10;
  d.exposure = 0.00009f;
  EXPECT_EQ(apply(src, d, kNoLuts), src);
  d.crop = Crop{0.3f, 0.5f, 1, 1, 0, {}};
  EXPECT_EQ(apply(src, d, kNoLuts), src);
}

TEST(Pipeline, ExposureOnGreys) {
  struct Case {
    std::uint8_t grey;
    float exposure;
    int expected;
  };
  const Case cases[] = {{64, 1, 90}, {128, 1, 176}, {200, 1, 255}, {64, -1, 44}, {128, -1, 92}, {200, -1, 146}};
  for (const auto& c : cases) {
    Develop d;
    d.exposure = c.exposure;
    const RgbPicture out = apply(uniform(8, 6, c.grey, c.grey, c.grey), d, kNoLuts);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out.pixels[k], c.expected, 1) << int(c.grey) << " " << c.exposure;
  }
}

TEST(Pipeline, SaturationMinus100TurnsRedGrey) {
  Develop d;
  d.saturation = -100;
  const RgbPicture out = apply(uniform(4, 4, 255, 0, 0), d, kNoLuts);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(out.pixels[k], 136, 1);
}

TEST(Pipeline, VignetteDarkensCornersOnly) {
  for (VignetteStyle style : {VignetteStyle::HighlightPriority, VignetteStyle::PaintOverlay}) {
    Develop d;
    d.vignette_amount = -100;
    d.vignette_style = style;
    const RgbPicture out = apply(uniform(300, 200, 128, 128, 128), d, kNoLuts);
    EXPECT_LE(at(out, 0, 0)[0], 1);
    EXPECT_NEAR(at(out, 150, 100)[0], 128, 1);
    if (style == VignetteStyle::PaintOverlay) {
      EXPECT_EQ(at(out, 150, 100)[0], 128);
      EXPECT_EQ(at(out, 150, 100)[2], 128);
    }
  }
}

TEST(Pipeline, GrainIsRepeatableAndSparesBlackAndWhite) {
  Develop d;
  d.grain_amount = 80;
  const RgbPicture grey = uniform(64, 48, 128, 128, 128);
  const RgbPicture a = apply(grey, d, kNoLuts), b = apply(grey, d, kNoLuts);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, grey);
  EXPECT_EQ(apply(uniform(16, 16, 0, 0, 0), d, kNoLuts), uniform(16, 16, 0, 0, 0));
  EXPECT_EQ(apply(uniform(16, 16, 255, 255, 255), d, kNoLuts), uniform(16, 16, 255, 255, 255));
}

TEST(Pipeline, BytesDoNotDependOnThreadCount) {
  Develop d;
  d.exposure = 0.4f;
  d.contrast = 30;
  d.highlights = -40;
  d.shadows = 20;
  d.clarity = 35;
  d.texture = 20;
  d.dehaze = 25;
  d.vibrance = 30;
  d.vignette_amount = -40;
  d.grain_amount = 30;
  d.crop = Crop{0.5f, 0.5f, 0.8f, 0.8f, 3, {}};
  const RgbPicture src = noise(301, 199);
  const RgbPicture many = apply(src, d, kNoLuts);
  RgbPicture one;
  tbb::task_arena arena(1);
  arena.execute([&] { one = apply(src, d, kNoLuts); });
  EXPECT_EQ(one, many);
}

// Develops whose steps all work pixel by pixel run one pixel at a time; the
// values are those of the whole-picture steps, bit for bit.
TEST(Pipeline, PixelByPixelStepsGiveTheWholePictureValues) {
  auto with = [](auto f) {
    Develop d;
    f(d);
    return d;
  };
  const Develop cases[] = {
      with([](Develop& d) { d.exposure = 0.4f, d.contrast = 25, d.highlights = -30, d.shadows = 20; }),
      with([](Develop& d) { d.whites = 10, d.blacks = -10, d.contrast = -40, d.temperature = 12, d.tint = -5; }),
      with([](Develop& d) { d.exposure = -0.7f, d.vignette_amount = -60, d.vignette_highlights = 40; }),
      with([](Develop& d) { d.vignette_amount = 45, d.vignette_roundness = -30; }),
      with([](Develop& d) {
        d.vignette_amount = -50, d.vignette_style = VignetteStyle::ColorPriority, d.vignette_highlights = 30;
      }),
      with([](Develop& d) { d.vibrance = 40, d.saturation = -20, d.highlights = 50; }),
      with([](Develop& d) { d.vibrance = -30, d.saturation = 60, d.vignette_amount = -20; }),
  };
  const RgbPicture src = noise(97, 61);
  std::vector<float> linear(src.pixels.size());
  for (std::size_t i = 0; i < linear.size(); ++i) linear[i] = decode_lut::table()[src.pixels[i]] * 1.7f;
  for (const SceneParams& scene : {SceneParams{}, SceneParams{nullptr, 0, true}}) {
    int n = 0;
    for (const Develop& d : cases) {
      const auto staged = develop_staged(linear, src.width, src.height, d, scene);
      const auto fused = develop_linear(linear, src.width, src.height, d, scene);
      ASSERT_EQ(staged.size(), fused.size());
      EXPECT_EQ(std::memcmp(staged.data(), fused.data(), staged.size() * sizeof(float)), 0)
          << "case " << n << (scene.wide_gamut ? " wide" : "");
      ++n;
    }
  }
  // The picture path gives the bytes the whole-picture steps give.
  for (const Develop& d : cases) {
    std::vector<float> p(src.pixels.size());
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = decode_lut::table()[src.pixels[i]];
    p = develop_staged(std::move(p), src.width, src.height, d, SceneParams{});
    RgbPicture want = src;
    for (std::size_t i = 0; i < p.size(); ++i)
      want.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::clamp(p[i], 0.0f, 1.0f) * 255 + 0.5f, 0.0f, 255.0f));
    EXPECT_EQ(apply(src, d, kNoLuts), want);
  }
}

// A picture with soft edges and fine detail, so the local steps change it
// across whole blur windows rather than only clamp noise.
RgbPicture detailed(std::uint32_t w, std::uint32_t h) {
  RgbPicture p = noise(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* c = p.pixels.data() + (std::size_t{y} * w + x) * 3;
      const float wave = 0.5f + 0.45f * std::sin(0.11f * static_cast<float>(x) + 0.07f * static_cast<float>(y));
      const float stripe = (y / 9 + x / 23) % 2 == 0 ? 0.25f : 0.0f;
      for (int k = 0; k < 3; ++k)
        c[k] = static_cast<std::uint8_t>(std::clamp((wave + stripe) * 200 + (c[k] % 40) - 20.0f, 0.0f, 255.0f));
    }
  return p;
}

Develop local_case(int which) {
  Develop d;
  d.exposure = 0.3f, d.contrast = 20, d.shadows = 15;
  switch (which) {
    case 0:
      d.texture = 45;
      break;
    case 1:
      d.clarity = -50;
      break;
    case 2:
      d.texture = -30, d.clarity = 60, d.vibrance = 30, d.saturation = -20;
      d.vignette_amount = -40, d.vignette_highlights = 50;
      break;
    case 3:
      d.texture = 20, d.clarity = 30, d.vignette_amount = 35, d.vignette_style = VignetteStyle::ColorPriority;
      break;
    case 4:
      d.clarity = 40, d.vignette_amount = -25, d.temperature = 10, d.tint = -8;
      break;
    case 5:
      d.dehaze = 40, d.saturation = 25;
      break;
    case 6:
      // The airlight measured before the vignette, after the local steps.
      d.dehaze = -30, d.texture = 25, d.clarity = -20, d.vignette_amount = -45, d.vignette_highlights = 30;
      break;
    case 7:
      d.dehaze = 55, d.vignette_amount = -60, d.vibrance = 20;
      break;
    default:
      d.dehaze = 25, d.clarity = 35, d.vignette_amount = 30;
      break;
  }
  return d;
}

// The local steps and the dehaze run in bands whose seams cut through the
// blurs' windows (bands of one row, of fewer rows than a box radius, of
// many): the values are the whole-picture steps', bit for bit, and so are
// the bytes of the picture path, which also runs in bands.
TEST(Pipeline, BandedLocalStepsGiveTheWholePictureValues) {
  struct Size {
    std::uint32_t w, h;
  };
  for (const Size size : {Size{97, 300}, Size{300, 97}, Size{61, 5}}) {
    const RgbPicture src = detailed(size.w, size.h);
    std::vector<float> linear(src.pixels.size());
    for (std::size_t i = 0; i < linear.size(); ++i) linear[i] = decode_lut::table()[src.pixels[i]] * 1.4f;
    // A camera look with its own white and chroma (small enough not to smooth the colour).
    CameraLook look = CameraLook::generic(2);
    look.white = {1.08f, 1.0f, 0.9f}, look.chroma = 1.2f;
    ASSERT_FALSE(look.colour_is_identity());
    for (int which = 0; which < 9; ++which) {
      const Develop d = local_case(which);
      for (const SceneParams& scene :
           {SceneParams{}, SceneParams{nullptr, 0, true}, SceneParams{&look, static_cast<float>(size.w), false}}) {
        const auto whole = develop_staged(linear, src.width, src.height, d, scene);
        for (const std::size_t band : {1, 3, 7, 16, 64, 1000}) {
          const auto banded = develop_banded(linear, src.width, src.height, d, scene, band);
          ASSERT_EQ(banded.size(), whole.size());
          std::size_t first = whole.size();
          for (std::size_t i = 0; i < whole.size() && first == whole.size(); ++i)
            if (std::bit_cast<std::uint32_t>(banded[i]) != std::bit_cast<std::uint32_t>(whole[i])) first = i;
          EXPECT_EQ(first, whole.size()) << size.w << " x " << size.h << ", case " << which << ", band " << band
                                         << (scene.wide_gamut ? " wide" : "") << ": row " << first / 3 / size.w;
        }
      }
      std::vector<float> p(src.pixels.size());
      for (std::size_t i = 0; i < p.size(); ++i) p[i] = decode_lut::table()[src.pixels[i]];
      p = develop_staged(std::move(p), src.width, src.height, d, SceneParams{});
      RgbPicture want = src;
      for (std::size_t i = 0; i < p.size(); ++i)
        want.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::clamp(p[i], 0.0f, 1.0f) * 255 + 0.5f, 0.0f, 255.0f));
      EXPECT_EQ(apply(src, d, kNoLuts), want) << size.w << " x " << size.h << ", case " << which;
    }
  }
}

std::size_t peak_resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
  return 0;
}

// A full-size develop holds the picture it returns and rows as tall as the
// blurs' reach (with a dehaze, one plane of floats more), never more than
// apply_bytes says, which the callers reserve from the decode budget; the
// whole-picture steps took about 38 bytes a pixel.
TEST(Pipeline, BandedDevelopStaysWithinItsReservation) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine are resident memory no develop takes";
#endif
  const std::uint32_t w = 4000, h = 3000;
  const RgbPicture src = detailed(w, h);
  const double picture_mb = static_cast<double>(src.pixels.size()) / 1e6;
  Develop tone;
  tone.exposure = 0.4f, tone.contrast = 20;
  for (const Develop& d : {tone, local_case(0), local_case(2), local_case(5), local_case(6), local_case(7)}) {
    const double reserved_mb = static_cast<double>(apply_bytes(d, w, h)) / 1e6;
    // The process's peak is set back to what it holds now, so the peak read
    // after is this develop's.
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::size_t start = peak_resident_kb();
    ASSERT_GT(start, 0u);
    const RgbPicture out = apply(src, d, kNoLuts);
    const double grew_mb = static_cast<double>(peak_resident_kb() - start) / 1e3;
    EXPECT_NE(out, src);
    // The allocator and the kernel round to pages (2 MB ones too).
    EXPECT_LE(grew_mb, reserved_mb + 4) << "texture " << d.texture << ", clarity " << d.clarity << ", dehaze "
                                        << d.dehaze;
    // Far below the whole-picture steps' planes.
    EXPECT_LT(reserved_mb, picture_mb + 4.0 * w * h / 1e6 + 100);

    // Developed in the buffer it is given, the picture is not held twice.
    const double in_place_mb = static_cast<double>(apply_in_place_bytes(d, w, h)) / 1e6;
    RgbPicture given = src;
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::size_t given_start = peak_resident_kb();
    const RgbPicture in_place = apply(std::move(given), d, kNoLuts);
    const double in_place_grew_mb = static_cast<double>(peak_resident_kb() - given_start) / 1e3;
    EXPECT_EQ(in_place, out);
    EXPECT_LE(in_place_grew_mb, in_place_mb + 4)
        << "texture " << d.texture << ", clarity " << d.clarity << ", dehaze " << d.dehaze;
  }
}

// A picture given up to the develop is developed in its own buffer, whose
// rows the banded develops read (twice with a dehaze) before they write
// them: the bytes are the copying form's for every kind of develop.
TEST(Pipeline, DevelopInItsOwnBufferGivesTheCopiedBytes) {
  const RgbPicture src = detailed(203, 150);
  std::vector<Develop> cases;
  for (int which = 0; which < 9; ++which) cases.push_back(local_case(which));
  Develop point;
  point.exposure = 0.5f, point.vibrance = 40, point.vignette_amount = -30, point.vignette_highlights = 40;
  cases.push_back(point);
  Develop grained = local_case(6);
  grained.grain_amount = 40;
  cases.push_back(grained);
  Develop cropped = local_case(7);
  cropped.crop = Crop{0.45f, 0.5f, 0.7f, 0.8f, 4, {}};
  cases.push_back(cropped);
  Develop neutral;
  cases.push_back(neutral);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const RgbPicture copied = apply(src, cases[i], kNoLuts);
    RgbPicture given = src;
    const RgbPicture in_place = apply(std::move(given), cases[i], kNoLuts);
    EXPECT_EQ(in_place, copied) << "case " << i;
  }
  EXPECT_NE(apply(RgbPicture(src), cropped, kNoLuts).width, src.width);
}

// The colour step works on several pixels at once; each pixel's values are
// still those it gets alone, whatever its neighbours (in or out of gamut).
TEST(Pipeline, ColourOfAPixelDoesNotDependOnItsNeighbours) {
  Develop d;
  d.vibrance = 80, d.saturation = 70, d.exposure = 0.3f;
  const RgbPicture src = noise(13, 7);
  std::vector<float> linear(src.pixels.size());
  for (std::size_t i = 0; i < linear.size(); ++i) linear[i] = decode_lut::table()[src.pixels[i]] * 1.3f;
  for (const SceneParams& scene : {SceneParams{}, SceneParams{nullptr, 0, true}}) {
    const auto whole = develop_linear(linear, src.width, src.height, d, scene);
    for (std::size_t i = 0; i < whole.size() / 3; ++i) {
      const auto alone =
          develop_linear(std::vector<float>(linear.begin() + 3 * i, linear.begin() + 3 * i + 3), 1, 1, d, scene);
      EXPECT_EQ(std::memcmp(alone.data(), whole.data() + 3 * i, 3 * sizeof(float)), 0)
          << "pixel " << i << (scene.wide_gamut ? " wide" : "");
    }
  }
}

// Large develops reuse scratch memory of earlier calls: what an earlier,
// different develop left there never shows in a later result.
TEST(Pipeline, ReusedScratchMemoryLeavesNoTrace) {
  Develop d;
  d.exposure = 0.4f, d.texture = 20, d.clarity = 30, d.dehaze = 15, d.vibrance = 25, d.vignette_amount = -30;
  const RgbPicture src = noise(1024, 600);
  const RgbPicture first = apply(src, d, kNoLuts);
  Develop other = d;
  other.dehaze = -40, other.clarity = -60, other.exposure = 1.5f;
  const RgbPicture bright = apply(uniform(1024, 600, 250, 240, 230), other, kNoLuts);
  ASSERT_NE(bright, first);
  EXPECT_EQ(apply(src, d, kNoLuts), first);
}

TEST(Pipeline, ToneWithNeutralSlidersIsIdentityUpToWhite) {
  const auto pixels = develop_linear(std::vector<float>{0.05f, 0.05f, 0.05f}, 1, 1, Develop{}, SceneParams{});
  EXPECT_NEAR(pixels[0], srgb_encode(0.05f), 1e-4);
  const auto over = develop_linear(std::vector<float>{3, 3, 3}, 1, 1, Develop{}, SceneParams{});
  EXPECT_NEAR(over[0], 1.0f, 1e-4);
  const auto black = develop_linear(std::vector<float>{0, 0, 0}, 1, 1, Develop{}, SceneParams{});
  EXPECT_EQ(black[0], 0.0f);
}

TEST(Pipeline, HueIsKeptWhenABrightChannelClips) {
  const auto out = develop_linear(std::vector<float>{2.0f, 1.0f, 0.5f}, 1, 1, Develop{}, SceneParams{});
  EXPECT_GT(out[0], out[1]);
  EXPECT_GT(out[1], out[2]);
}

// The threshold search gives the rounded encoding of every value, for the
// C library's curve and for the power tables' one: swept across the unit
// range and around each place where the byte changes.
TEST(PipelineParts, EncodedByteMatchesTheRoundedEncoding) {
  struct Case {
    const char* name;
    std::uint8_t (*search)(float);
    float (*encode)(float);
  };
  const Case cases[] = {
      {"library curve", encode_byte, [](float l) { return srgb_encode(l); }},
      {"power tables", encode_byte_tables, [](float l) { return fast::srgb_encode(l); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rounded = [&](float l) {
      return static_cast<std::uint8_t>(std::clamp(std::clamp(c.encode(l), 0.0f, 1.0f) * 255 + 0.5f, 0.0f, 255.0f));
    };
    const std::uint32_t top = std::bit_cast<std::uint32_t>(1.25f);
    for (std::uint32_t bits = 0; bits <= top; bits += 977) {
      const float l = std::bit_cast<float>(bits);
      ASSERT_EQ(c.search(l), rounded(l)) << l;
    }
    for (unsigned b = 1; b <= 255; ++b) {
      std::uint32_t lo = 0, hi = top;
      while (hi - lo > 1) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        (rounded(std::bit_cast<float>(mid)) >= b ? hi : lo) = mid;
      }
      for (std::uint32_t bits = hi - 64; bits <= hi + 64; ++bits) {
        const float l = std::bit_cast<float>(bits);
        ASSERT_EQ(c.search(l), rounded(l)) << l;
      }
    }
    for (float l : {-1.0f, -0.0f, 0.0f, 1.0f, 1.75f, 7.5f, INFINITY, -INFINITY, NAN})
      EXPECT_EQ(c.search(l), rounded(l)) << l;
  }
}

TEST(Developed, RoundTripsBytes) {
  const RgbPicture src = noise(19, 11);
  const Developed d = Developed::from_rgb8(src);
  EXPECT_EQ(d.to_rgb8(), src);
  const auto wide = d.to_rgb16();
  for (std::size_t i = 0; i < wide.size(); ++i) ASSERT_EQ(wide[i], 257 * src.pixels[i]);
}

TEST(PipelineParts, HazeAirAndBlur) {
  EXPECT_EQ(haze_air({0.1f}), 0.4f);
  EXPECT_EQ(haze_air({0.7f}), 0.7f);
  EXPECT_EQ(haze_air({3.0f}), 1.0f);
  std::vector<float> flat(50, 0.25f);
  for (float v : blur(flat, 10, 5, 7)) EXPECT_FLOAT_EQ(v, 0.25f);
  std::vector<float> step(100, 0);
  for (std::size_t i = 50; i < 100; ++i) step[i] = 1;
  const auto b = blur(step, 100, 1, 4);
  EXPECT_LT(b[40], b[50]);
  EXPECT_LT(b[50], b[60]);
}

// The airlight is the 99.9th-percentile value clamped to 0.4..1: the same as
// a full sort's, whichever side of the range it falls and however the values
// repeat.
TEST(PipelineParts, HazeAirIsTheSortedOrderStatistic) {
  auto sorted_pick = [](std::vector<float> v) {
    std::sort(v.begin(), v.end());
    const std::size_t k = std::min(static_cast<std::size_t>(0.999f * static_cast<float>(v.size())), v.size() - 1);
    return std::clamp(v[k], 0.4f, 1.0f);
  };
  std::uint32_t s = 99;
  auto next = [&] {
    s = s * 1664525u + 1013904223u;
    return static_cast<float>(s >> 8) * 0x1p-24f;
  };
  struct Case {
    std::size_t n;
    float low, span;  // values low + span × [0, 1)
    int levels;       // 0: continuous, else that many distinct values
  };
  const Case cases[] = {{1, 0.5f, 0, 0},         {7, 0.3f, 0.9f, 0},        {5000, 0.2f, 0.9f, 0},
                        {100000, 0.4f, 0.6f, 0}, {100000, 0.45f, 1e-5f, 0}, {100000, -0.5f, 0.7f, 0},
                        {100000, 0.9f, 0.5f, 0}, {300000, 0.3f, 0.8f, 3},   {200000, 0.6f, 0.2f, 40}};
  for (const Case& c : cases) {
    std::vector<float> v(c.n);
    for (float& x : v) {
      const float u = c.levels ? std::floor(next() * c.levels) / c.levels : next();
      x = c.low + c.span * u;
    }
    EXPECT_EQ(haze_air(v), sorted_pick(v)) << c.n << " " << c.low << " " << c.span;
    // Given in parts of uneven sizes, rising and falling, without the plane.
    for (const std::size_t part : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      for (const bool reversed : {false, true}) {
        std::vector<float> order = v;
        if (reversed) std::sort(order.begin(), order.end(), std::greater<>());
        AirlightStream air(order.size());
        for (std::size_t i = 0; i < order.size(); i += part)
          air.add(order.data() + i, std::min(part, order.size() - i));
        ASSERT_TRUE(air.ordered());
        EXPECT_EQ(air.value(), sorted_pick(v)) << c.n << " " << c.low << " " << c.span << " " << part;
      }
    }
  }
  // A NaN anywhere leaves the answer to the whole plane.
  std::vector<float> with_nan(5000, 0.6f);
  with_nan[4321] = NAN;
  AirlightStream air(with_nan.size());
  air.add(with_nan.data(), 3000);
  EXPECT_TRUE(air.ordered());
  air.add(with_nan.data() + 3000, 2000);
  EXPECT_FALSE(air.ordered());
  // Values far below the floor are passed over in groups; a NaN among them
  // is still seen, wherever it falls in a group or in a part's last values.
  for (const std::size_t at : {std::size_t{0}, std::size_t{4003}, std::size_t{4500}, std::size_t{4994},
                               std::size_t{4999}, std::size_t{5000}}) {
    std::vector<float> low(5000, 0.3f);
    std::fill(low.begin(), low.begin() + 40, 0.9f);
    if (at < low.size()) low[at] = NAN;
    AirlightStream stream(low.size());
    for (const auto& [from, count] : {std::pair{0, 4000}, std::pair{4000, 997}, std::pair{4997, 3}})
      stream.add(low.data() + from, count);
    if (at < low.size()) {
      EXPECT_FALSE(stream.ordered()) << at;
    } else {
      ASSERT_TRUE(stream.ordered());
      EXPECT_EQ(stream.value(), sorted_pick(low));
    }
  }
}

TEST(PipelineParts, VignetteShape) {
  Develop d;
  d.vignette_amount = -50;
  d.vignette_feather = 0;
  auto v = Vignette::of(d, 400, 200);
  ASSERT_TRUE(v);
  EXPECT_FLOAT_EQ(v->width, std::max(0.05f, 2.0f / 100));
  EXPECT_EQ(v->mask(200, 100), 0);
  EXPECT_EQ(v->mask(0, 0), 1);
  d.vignette_roundness = 100;
  auto circle = Vignette::of(d, 400, 200);
  EXPECT_FLOAT_EQ(circle->inv_x, circle->inv_y);
  d.vignette_roundness = -100;
  EXPECT_FLOAT_EQ(Vignette::of(d, 400, 200)->exponent, 6);
  d.vignette_amount = 0;
  EXPECT_FALSE(Vignette::of(d, 400, 200));
}

// A whole picture's grain, made row by row, is the per-pixel finish for
// every size of grain cell: below one pixel, between one and two, and above.
TEST(PipelineParts, RowGrainIsThePixelGrain) {
  const struct {
    float size, long_edge;
  } cases[] = {{25, 640}, {25, 2560}, {25, 6000}, {100, 1000}, {0, 8000}, {70, 20000}};
  const std::uint32_t w = 203, h = 9;
  std::vector<float> src(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = 0.05f + 0.9f * static_cast<float>(i % 97) / 97;
  for (const auto& c : cases) {
    Develop d;
    d.grain_amount = 60, d.grain_size = c.size, d.grain_roughness = 40;
    d.vignette_amount = -30, d.vignette_style = VignetteStyle::PaintOverlay;
    const auto finish = Finish::of(d, w, h, c.long_edge);
    ASSERT_TRUE(finish);
    std::vector<float> rows = src;
    add_finish(rows, w, h, d, c.long_edge);
    int differing = 0;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::size_t i = (std::size_t{y} * w + x) * 3;
        Rgb px{src[i], src[i + 1], src[i + 2]};
        finish->apply(px, x, y);
        differing += std::memcmp(px.data(), rows.data() + i, sizeof px) != 0;
      }
    EXPECT_EQ(differing, 0) << "size " << c.size << ", long edge " << c.long_edge;
    EXPECT_NE(rows, src);
  }
}

TEST(PipelineParts, GrainFieldIsAHashOfCoordinates) {
  EXPECT_EQ(grain_field(10, 20, 0, 5), grain_field(10, 20, 0, 5));
  EXPECT_NE(grain_field(10, 20, 0, 0.5f), grain_field(11, 20, 0, 0.5f));
  for (std::uint64_t x = 0; x < 200; ++x) {
    const float u = dither(x, 3, 1);
    EXPECT_GT(u, 0);
    EXPECT_LT(u, 1);
  }
}

TEST(Pipeline, NonFiniteInputNeverLeavesThePicture) {
  auto with = [](auto f) {
    Develop d;
    f(d);
    return d;
  };
  const Develop cases[] = {
      Develop{},
      with([](Develop& d) { d.exposure = 0.4f, d.contrast = 25, d.highlights = -30, d.shadows = 20; }),
      with([](Develop& d) { d.exposure = -0.7f, d.vignette_amount = -60, d.vignette_highlights = 40; }),
      with([](Develop& d) { d.vibrance = 40, d.saturation = -20, d.temperature = 12; }),
      with([](Develop& d) { d.texture = 30, d.clarity = -20; }),
      with([](Develop& d) { d.dehaze = 40, d.vignette_amount = -30; }),
      with([](Develop& d) { d.dehaze = -30, d.grain_amount = 20; }),
  };
  const float odd[] = {NAN, -NAN, INFINITY, -INFINITY, 3e38f, -3e38f};
  const std::uint32_t w = 40, h = 30;
  std::vector<float> pixels(std::size_t{w} * h * 3, 0.25f);
  for (std::size_t i = 0; i < pixels.size(); i += 7) pixels[i] = odd[(i / 7) % std::size(odd)];
  const std::vector<float> clean(pixels.size(), 0.25f);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Develop& d = cases[k];
    for (const bool wide : {false, true}) {
      const SceneParams scene{nullptr, 0, wide};
      const auto plain = develop_linear(clean, w, h, d, scene);
      for (const auto& out : {develop_linear(pixels, w, h, d, scene), develop_staged(pixels, w, h, d, scene)}) {
        ASSERT_EQ(out.size(), pixels.size());
        // The first four work pixel by pixel: a pixel with finite channels
        // comes out as it would beside finite neighbours.
        if (k >= 4) continue;
        for (std::size_t i = 0; i < pixels.size(); i += 3) {
          if (!std::isfinite(pixels[i]) || !std::isfinite(pixels[i + 1]) || !std::isfinite(pixels[i + 2]) ||
              std::fabs(pixels[i]) > 1 || std::fabs(pixels[i + 1]) > 1 || std::fabs(pixels[i + 2]) > 1) {
            continue;
          }
          ASSERT_EQ(out[i], plain[i]) << "develop " << k << ", pixel " << i / 3;
        }
      }
    }
  }
}

}  // namespace
}  // namespace bfx_core::develop
