/*
 * Turns linear camera samples into an encoded float picture, and derives the camera's look by
 * comparing the scene with a preview of the same shot. Samples become Rec.709 floats, an optional
 * crop follows, and develop_scene then takes one of three routes depending on the LUT and the
 * output gamut, with grain and overlay vignette added last. The look has to exist before a
 * develop: camera_look fits a tone curve, then white, then colour per hue sector, each stage
 * measured on the result of the one before. Where the preview gives too little evidence, it falls
 * back to a generic curve.
 */
#include "core/develop/scene.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <numbers>

#include "core/develop/camera_log.hpp"
#include "core/develop/crop.hpp"
#include "core/develop/lut_library.hpp"
#include "core/develop/parallel.hpp"
#include "core/imaging/resize.hpp"

namespace bfx_core::develop::scene {

namespace {

namespace rz = imaging::resize;

Rgb px(const std::vector<float>& p, std::size_t i) { return {p[3 * i], p[3 * i + 1], p[3 * i + 2]}; }
void put(std::vector<float>& p, std::size_t i, const Rgb& c) {
  p[3 * i] = c[0];
  p[3 * i + 1] = c[1];
  p[3 * i + 2] = c[2];
}

// Reach of the filter in source samples at scale 1. `resized` passes just Lanczos3 or CatmullRom,
// so 2.0 is CatmullRom's reach.
double support_of(rz::detail::Filter f) { return f == rz::detail::Filter::Lanczos3 ? 3.0 : 2.0; }

// Normalised filter taps of one output position along an axis.
struct Taps {
  // Source index that weights[0] applies to; weights[k] belongs to sample first + k.
  std::size_t first = 0;
  std::vector<float> weights;
};
// Going from 4 samples to 2 with CatmullRom, ratio and scale are 2 and support is 4; output 0 is
// centred at 1.0, and its window of -3 to 5 is cut to samples 0 to 3.
std::vector<Taps> taps(std::uint32_t src, std::uint32_t dst, rz::detail::Filter filter) {
  std::vector<Taps> out(dst);
  const double ratio = static_cast<double>(src) / dst;
  // Shrinking widens the kernel so that every source sample contributes; enlarging keeps it at its
  // natural width, as a narrower one could fall between samples.
  const double scale = std::max(ratio, 1.0);
  const double support = support_of(filter) * scale;
  for (std::uint32_t x = 0; x < dst; ++x) {
    const double centre = (x + 0.5) * ratio;
    const auto lo = static_cast<std::size_t>(std::max(0.0, std::floor(centre - support)));
    const auto hi = static_cast<std::size_t>(std::min<double>(src, std::ceil(centre + support)));
    Taps t;
    t.first = lo;
    double sum = 0;
    for (std::size_t i = lo; i < hi; ++i) {
      const double w = rz::detail::kernel(filter, (static_cast<double>(i) + 0.5 - centre) / scale);
      t.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    // Windows cut off at the picture's edge would otherwise sum to something other than 1 and
    // change the brightness there. A zero sum is left alone to avoid dividing by it.
    if (sum != 0)
      for (float& w : t.weights) w = static_cast<float>(w / sum);
    out[x] = std::move(t);
  }
  return out;
}

// Such a crop is treated as none, which saves a copy of the scene: at 4000 pixels wide it would
// remove at most 2. The crop's centre plays no part in the test.
bool near_full(const Crop& c) { return std::fabs(c.angle) < 0.001f && c.w >= 0.9995f && c.h >= 0.9995f; }

// Rounds in double, since a float cannot hold every pixel count, and gives at least 1 so that a
// tiny crop still has a pixel.
std::uint32_t out_size(float fraction, std::uint32_t full) {
  const double v = std::round(static_cast<double>(fraction) * full);
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::clamp(v, 0.0, 4294967295.0)));
}

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Path C's gain: the scene value the look turns into display 18% grey becomes 0.18.
float grey_gain(const CameraLook& look) {
  // This is log2(0.18): the look's tone table is searched in log2 of its output.
  constexpr float target = -2.473931f;
  // 88 stands when no earlier entry reaches the target, so the last segment is used and the clamp
  // on f keeps the result at or before its end.
  int i = 88;
  for (int k = 0; k < 88; ++k)
    if (look.tone[k] >= target) {
      i = k;
      break;
    }
  // The interpolation reads entry i - 1, so a curve that starts above the target uses its first
  // segment with f clamped to 0.
  i = std::max(i, 1);
  float f = 0;
  if (look.tone[i] > look.tone[i - 1]) f = clamp01((target - look.tone[i - 1]) / (look.tone[i] - look.tone[i - 1]));
  // Entries lie a quarter stop apart from 2^-16 upwards. With i = 54 and f = 0.5, x is 53.5 × 0.25
  // - 16 = -2.625, and the gain is 0.18 × 2^2.625, about 1.11.
  const float x = (static_cast<float>(i) - 1 + f) * 0.25f - 16;
  return 0.18f / std::exp2(x);
}

// Clamps in Rec.709 before the change to P3, so a wide output from here holds Rec.709 colours
// written in P3 numbers. The matrix needs linear values, hence the decode and encode around it.
void final_step(std::vector<float>& p, bool wide) {
  par::for_each(p.size() / 3, [&](std::size_t i) {
    Rgb c = px(p, i);
    for (float& v : c) v = clamp01(v);
    if (wide) {
      for (float& v : c) v = srgb_decode(v);
      c = mul(k709ToP3, c);
      for (float& v : c) v = srgb_encode(clamp01(v));
    }
    put(p, i, c);
  });
}

}  // namespace

SceneImage SceneImage::from_linear16(std::span<const std::uint16_t> samples, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t channels) {
  SceneImage s{std::vector<float>(std::size_t{width} * height * 3), width, height};
  // Too few channels or samples give a black picture of the requested size instead of an error.
  // Channels after the third are stepped over by the stride.
  if (channels < 3 || samples.size() < std::size_t{width} * height * channels) return s;
  par::for_each(std::size_t{width} * height, [&](std::size_t i) {
    const std::uint16_t* v = samples.data() + i * channels;
    const Rgb c{v[0] / 65535.0f, v[1] / 65535.0f, v[2] / 65535.0f};
    put(s.pixels, i, mul(k2020To709, c));
  });
  return s;
}

// Centre and size are fractions of the picture. An unrotated crop copies whole rows and keeps the
// exact values; a rotated one resamples each pixel from a 4 × 4 neighbourhood.
SceneImage SceneImage::cropped(const Crop& crop) const {
  const std::uint32_t W = width, H = height;
  // An empty picture must leave here, as full - 1 and W - 1 below would wrap round at zero.
  if (W == 0 || H == 0) return *this;
  std::uint32_t ow = out_size(crop.w, W), oh = out_size(crop.h, H);
  if (std::fabs(crop.angle) < 0.001f) {
    auto corner = [](float c, float s, std::uint32_t full) {
      const double v = std::round(static_cast<double>((c - s / 2) * static_cast<float>(full)));
      return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(full - 1)));
    };
    const std::uint32_t x0 = corner(crop.cx, crop.w, W), y0 = corner(crop.cy, crop.h, H);
    // A crop past the right or bottom edge is shortened, while one past the left or top is moved
    // inside. For W = 1000 and w = 0.4, cx = 0.9 starts at 700 and keeps 300 columns; cx = 0.1
    // starts at 0 and keeps 400.
    ow = std::min(ow, W - x0);
    oh = std::min(oh, H - y0);
    SceneImage out{std::vector<float>(std::size_t{ow} * oh * 3), ow, oh};
    for (std::uint32_t y = 0; y < oh; ++y)
      std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(((std::size_t{y0} + y) * W + x0) * 3),
                  std::size_t{ow} * 3, out.pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * ow * 3));
    return out;
  }
  const float theta = crop.angle * 0.017453292f;
  const float ct = std::cos(theta), st = std::sin(theta);
  const float cxp = crop.cx * static_cast<float>(W), cyp = crop.cy * static_cast<float>(H);
  SceneImage out{std::vector<float>(std::size_t{ow} * oh * 3), ow, oh};
  // Signed, because ix - 1 and iy - 1 can be -1 before they are clamped.
  const long long wmax = W - 1, hmax = H - 1;
  par::for_each(oh, [&](std::size_t y) {
    for (std::size_t x = 0; x < ow; ++x) {
      // Offset of this pixel's centre from the output's centre. It is rotated about the crop's
      // centre, and the final - 0.5 turns the position back into a sample index.
      const float u = static_cast<float>(x) + 0.5f - static_cast<float>(ow) / 2;
      const float v = static_cast<float>(y) + 0.5f - static_cast<float>(oh) / 2;
      // Positions outside the source are held at its border, so the corners of a rotated crop
      // repeat edge pixels instead of turning black.
      const float sx = std::clamp(cxp + u * ct + v * st - 0.5f, 0.0f, static_cast<float>(wmax));
      const float sy = std::clamp(cyp - u * st + v * ct - 0.5f, 0.0f, static_cast<float>(hmax));
      const float fx = std::floor(sx), fy = std::floor(sy);
      const auto wx = crop::weights(sx - fx), wy = crop::weights(sy - fy);
      const auto ix = static_cast<long long>(fx), iy = static_cast<long long>(fy);
      Rgb sum{0, 0, 0};
      for (int b = 0; b < 4; ++b) {
        const long long row = std::clamp(iy - 1 + b, 0LL, hmax);
        for (int a = 0; a < 4; ++a) {
          const long long col = std::clamp(ix - 1 + a, 0LL, wmax);
          const float w = wx[a] * wy[b];
          const std::size_t i = static_cast<std::size_t>(row) * W + static_cast<std::size_t>(col);
          for (int k = 0; k < 3; ++k) sum[k] += w * pixels[3 * i + k];
        }
      }
      put(out.pixels, y * ow + x, sum);
    }
  });
  return out;
}

SceneImage SceneImage::resized(std::uint32_t w, std::uint32_t h) const {
  if (w == width && h == height) return *this;
  SceneImage out{std::vector<float>(std::size_t{w} * h * 3), w, h};
  // Must precede the branches below, which divide by w and h.
  if (w == 0 || h == 0) return out;
  if (width == 0 || height == 0 || pixels.size() < std::size_t{width} * height * 3) {
    // A short buffer: nearest neighbour, reading nothing past its end.
    par::for_each(std::size_t{w} * h, [&](std::size_t i) {
      const std::size_t x = i % w, y = i / w;
      const std::size_t sx = width ? x * width / w : 0, sy = height ? y * height / h : 0;
      const std::size_t s = sy * width + sx;
      for (std::size_t k = 0; k < 3; ++k) out.pixels[3 * i + k] = 3 * s + k < pixels.size() ? pixels[3 * s + k] : 0.0f;
    });
    return out;
  }
  // The widths alone choose the filter, and both axes use it. Any choice other than Lanczos3
  // becomes CatmullRom, to agree with support_of.
  const auto filter = rz::detail::filter_for(width, w) == rz::detail::Filter::Lanczos3 ? rz::detail::Filter::Lanczos3
                                                                                       : rz::detail::Filter::CatmullRom;
  const auto tx = taps(width, w, filter), ty = taps(height, h, filter);
  // Holds the horizontal pass: already w wide but still of the source height. The vertical pass
  // reads down its columns, so the first pass has to finish before the second starts.
  std::vector<float> mid(std::size_t{w} * height * 3);
  par::for_each(height, [&](std::size_t y) {
    for (std::size_t x = 0; x < w; ++x) {
      Rgb s{0, 0, 0};
      const auto& t = tx[x];
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const std::size_t i = (y * width + t.first + k) * 3;
        for (int c = 0; c < 3; ++c) s[c] += t.weights[k] * pixels[i + c];
      }
      put(mid, y * w + x, s);
    }
  });
  par::for_each(h, [&](std::size_t y) {
    const auto& t = ty[y];
    for (std::size_t x = 0; x < w; ++x) {
      Rgb s{0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const std::size_t i = ((t.first + k) * w + x) * 3;
        for (int c = 0; c < 3; ++c) s[c] += t.weights[k] * mid[i + c];
      }
      put(out.pixels, y * w + x, s);
    }
  });
  return out;
}

// Without a LUT a wide output keeps colours beyond Rec.709; a display LUT runs after the whole
// develop; a log-space LUT takes the place of the look's tone curve and the remaining settings
// follow it. `long_edge` is that of the uncropped scene.
Developed develop_scene(const SceneImage& scene, const Develop& d, const CameraLook& look, bool wide, float long_edge,
                        const lut::Library& luts) {
  const std::uint32_t W = scene.width, H = scene.height;
  std::shared_ptr<const lut::Loaded> loaded;
  float amount = 0;
  if (d.lut) {
    amount = clamp01(d.lut->amount / 100);
    // Below a strength of 0.01 % the LUT is not even fetched. A null result takes the same routes
    // as having no LUT.
    if (amount >= 1e-4f) loaded = luts.get(d.lut->id);
  }
  const SceneParams params{&look, long_edge, false};
  std::vector<float> out;
  if (!loaded && wide) {
    out = develop_linear(scene.pixels, W, H, d, SceneParams{&look, long_edge, true});
    par::for_each(out.size() / 3, [&](std::size_t i) {
      Rgb c = px(out, i);
      // The develop's output is not clamped, and negative Rec.709 values can be valid P3 colours,
      // so the sign must survive the decode until the matrix has run.
      for (float& v : c) v = srgb_decode_signed(v);
      c = into_gamut_of(mul(k709ToP3, c), kYP3);
      for (float& v : c) v = srgb_encode(clamp01(v));
      put(out, i, c);
    });
  } else if (!loaded || loaded->space == lut::LutSpace::Display) {
    out = develop_linear(scene.pixels, W, H, d, params);
    if (loaded) {
      const lut::Lut& table = loaded->lut;
      // A row at a time through the LUT's row lookup, clamped first.
      par::for_ranges(H, [&](std::size_t y0, std::size_t y1) {
        // One buffer for each range of rows, so threads do not share it.
        std::vector<float> looked(std::size_t{W} * 3);
        for (std::size_t y = y0; y < y1; ++y) {
          float* row = out.data() + y * looked.size();
          for (std::size_t i = 0; i < looked.size(); ++i) row[i] = clamp01(row[i]);
          table.apply_rows(row, looked.data(), W);
          // The clamped row is both the LUT's input and the base of the mix: 0.4 looked up as 0.6
          // at amount 0.5 gives 0.5.
          for (std::size_t i = 0; i < looked.size(); ++i) row[i] = row[i] + amount * (looked[i] - row[i]);
        }
      });
    }
    final_step(out, wide);
  } else {
    const Mat3 M = white_balance(d);
    // Of the look, this route takes just the grey level; its tone curve is left out of the LUT's
    // input because the LUT supplies the rendering.
    const float gain = grey_gain(look);
    const lut::Lut& table = loaded->lut;
    const lut::LutSpace space = loaded->space;
    out.resize(scene.pixels.size());
    par::for_each(out.size() / 3, [&](std::size_t i) {
      Rgb q = mul(M, px(scene.pixels, i));
      for (float& v : q) v *= gain;
      const Rgb o = table.apply(camera_log::to_camera(space, q));
      Rgb c{};
      // The LUT's output is decoded with a 2.4 power and encoded again as sRGB: 0.5 becomes 0.189
      // linear and then 0.4725.
      for (int k = 0; k < 3; ++k) c[k] = srgb_encode(std::pow(clamp01(o[k]), 2.4f));
      put(out, i, c);
    });
    // A partial LUT is mixed with the look's own rendering, developed with white balance and
    // exposure alone so that both sides are at the same stage. From 99.9 % upwards that second
    // develop is skipped.
    if (amount < 0.999f) {
      Develop neutral;
      neutral.temperature = d.temperature;
      neutral.tint = d.tint;
      neutral.exposure = d.exposure;
      const auto n = develop_linear(scene.pixels, W, H, neutral, params);
      par::for_each(out.size(), [&](std::size_t i) {
        const float v = clamp01(n[i]);
        out[i] = v + amount * (out[i] - v);
      });
    }
    // What is left to apply after the LUT. Temperature, tint and exposure belong to the stage
    // above and would count twice; the crop was made before this function.
    Develop rest = d;
    rest.temperature = rest.tint = rest.exposure = 0;
    rest.lut.reset();
    rest.crop.reset();
    bool idle = true;
    for (float v : {rest.contrast, rest.highlights, rest.shadows, rest.whites, rest.blacks, rest.texture, rest.clarity,
                    rest.dehaze, rest.vibrance, rest.saturation})
      idle = idle && std::fabs(v) <= 1e-4f;
    // The paint-overlay vignette is left to add_finish, so on its own it does not call for another
    // develop.
    idle = idle && (std::fabs(rest.vignette_amount) <= 1e-4f || rest.vignette_style == VignetteStyle::PaintOverlay);
    if (!idle) {
      // develop_linear takes linear input, while `out` is encoded at this point. The empty
      // SceneParams keeps the look from being applied over the LUT.
      for (float& v : out) v = srgb_decode(std::max(v, 0.0f));
      out = develop_linear(std::move(out), W, H, rest, SceneParams{});
    }
    final_step(out, wide);
  }
  // Runs last on each route, on encoded values, so the LUT and the gamut change do not alter grain
  // or overlay.
  add_finish(out, W, H, d, long_edge);
  return Developed{std::move(out), W, H};
}

Developed apply_scene_to(const SceneImage& scene, const Develop& d, const CameraLook& look, bool wide,
                         const lut::Library& luts) {
  // Measured before the crop, so steps sized by the long edge look the same whether or not the
  // picture is cropped.
  const float long_edge = static_cast<float>(std::max(scene.width, scene.height));
  if (!d.crop || near_full(*d.crop)) return develop_scene(scene, d, look, wide, long_edge, luts);
  return develop_scene(scene.cropped(*d.crop), d, look, wide, long_edge, luts);
}

std::uint64_t apply_scene_bytes(const Develop& d, const CameraLook& look, std::uint32_t width, std::uint32_t height,
                                bool wide) {
  // Three floats of 4 bytes per pixel, multiplied in 64 bits: 6000 × 4000 takes 288,000,000 bytes.
  const std::uint64_t floats = 12 * std::uint64_t{width} * height;
  std::uint64_t bytes = floats;                        // the developed picture
  if (d.crop && !near_full(*d.crop)) bytes += floats;  // the cropped scene (never larger)
  // Counted for any LUT, as neither its space nor its strength is looked at here; the figure is an
  // upper bound.
  if (d.lut) bytes += floats;                          // a log-space LUT's neutral develop
  const float long_edge = static_cast<float>(std::max(width, height));
  // The steps after a log-space LUT run without the look: the larger of the two.
  return bytes + std::max(develop_linear_bytes(d, width, height, SceneParams{&look, long_edge, wide}),
                          develop_linear_bytes(d, width, height, SceneParams{}));
}

// Mean over a square of side 2r + 1, done as rows and then columns, with border pixels repeated:
// for r = 2, column 0 averages columns 0, 0, 0, 1 and 2. Each sum is taken afresh, so the cost
// grows with r; camera_look runs it on thumbnails.
std::vector<float> box_blur(const std::vector<float>& values, std::uint32_t width, std::uint32_t height, int r) {
  std::vector<float> mid(values.size()), out(values.size());
  const long long w = width, h = height;
  const float n = static_cast<float>(2 * r + 1);
  par::for_each(height, [&](std::size_t y) {
    for (long long x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        float s = 0;
        for (long long k = -r; k <= r; ++k) s += values[(y * width + std::clamp(x + k, 0LL, w - 1)) * 3 + c];
        mid[(y * width + x) * 3 + c] = s / n;
      }
  });
  par::for_each(height, [&](std::size_t y) {
    for (long long x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        float s = 0;
        for (long long k = -r; k <= r; ++k)
          s += mid[(std::clamp(static_cast<long long>(y) + k, 0LL, h - 1) * w + x) * 3 + c];
        out[(y * width + x) * 3 + c] = s / n;
      }
  });
  return out;
}

namespace {

// A total order that also places NaN, which plain `<` does not; std::sort and std::nth_element
// need a consistent order.
bool total_less(float a, float b) { return std::strong_order(a, b) < 0; }

// The fallback when no curve can be fitted: finds the generic look whose median brightness over
// the usable pixels equals the preview's. The two lists must be in the same pixel order, as a
// pixel is kept or dropped in both together.
CameraLook exposure_matched(const std::vector<float>& ys, const std::vector<float>& yj) {
  std::vector<float> s, j;
  const std::size_t n = std::min(ys.size(), yj.size());
  for (std::size_t i = 0; i < n; ++i) {
    const float e = srgb_encode(yj[i]);
    // Pixels near black or near white in the preview say little about exposure and are left out.
    if (ys[i] > 1e-5f && e >= 0.06f && e < 0.9f) {
      s.push_back(ys[i]);
      j.push_back(yj[i]);
    }
  }
  if (s.size() < 64) return CameraLook::generic(2.0f);
  std::sort(j.begin(), j.end(), total_less);
  const float target = srgb_encode(std::max(j[j.size() / 2], 0.0f));
  // Bisects the gain in stops, from 2^-2 to 2^3. The first try is 2^0.5, and 16 halvings narrow
  // the 5 stops to under 0.0001. This relies on the median rising with the gain.
  float lo = -2, hi = 3;
  std::vector<float> e(s.size());
  for (int step = 0; step < 16; ++step) {
    const float mid = (lo + hi) / 2;
    const CameraLook look = CameraLook::generic(std::exp2(mid));
    for (std::size_t i = 0; i < s.size(); ++i) e[i] = srgb_encode(look.tone_lookup(s[i]));
    // Reorders `e`, which does no harm because each step fills it again from `s`.
    std::nth_element(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(e.size() / 2), e.end(), total_less);
    if (e[e.size() / 2] < target)
      lo = mid;
    else
      hi = mid;
  }
  return CameraLook::generic(std::exp2((lo + hi) / 2));
}

}  // namespace

CameraLook camera_look(const SceneImage& scene, const imaging::RgbPicture& preview) {
  const std::uint32_t W = scene.width, H = scene.height, L = std::max(W, H);
  std::uint32_t w, h;
  if (L > 240) {
    // Both pictures are compared at no more than 240 pixels on the long edge: 6000 × 4000 becomes
    // 240 × 160.
    w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(W * 240.0 / L)));
    h = static_cast<std::uint32_t>(std::round(H * 240.0 / L));
  } else {
    w = std::max<std::uint32_t>(W, 1);
    h = H;
  }
  h = std::max<std::uint32_t>(h, 1);
  if (h < 16 || w < 16 || preview.width == 0 || !preview.well_formed()) return CameraLook::generic(2.0f);
  const SceneImage S = scene.resized(w, h);
  // Brought to exactly the scene's thumbnail size, so index i means the same place in both.
  const imaging::RgbPicture jp = rz::resize_rgb(preview, w, h);
  const auto& dec = decode_lut::table();
  const std::size_t n = std::size_t{w} * h;
  std::vector<float> J(n * 3);
  for (std::size_t i = 0; i < J.size() && i < jp.pixels.size(); ++i) J[i] = dec[jp.pixels[i]];
  std::vector<float> ys(n), yj(n);
  for (std::size_t i = 0; i < n; ++i) {
    ys[i] = luminance(px(S.pixels, i));
    yj[i] = luminance(px(J, i));
  }
  if (S.pixels.size() != J.size()) return exposure_matched(ys, yj);

  // Sorted copies pair equal ranks, darkest with darkest, so the curve does not depend on exact
  // alignment. The originals keep their pixel order for exposure_matched.
  std::vector<float> sys = ys, syj = yj;
  std::sort(sys.begin(), sys.end(), total_less);
  std::sort(syj.begin(), syj.end(), total_less);
  static constexpr float kQ[] = {0.003f, 0.006f, 0.01f, 0.015f, 0.02f, 0.03f, 0.04f, 0.05f,  0.07f, 0.09f, 0.12f,
                                 0.15f,  0.2f,   0.25f, 0.3f,   0.35f, 0.4f,  0.45f, 0.5f,   0.55f, 0.6f,  0.65f,
                                 0.7f,   0.75f,  0.8f,  0.85f,  0.9f,  0.94f, 0.97f, 0.985f, 0.995f};
  std::vector<std::pair<float, float>> pts;
  for (float q : kQ) {
    const auto idx = std::min<std::size_t>(static_cast<std::size_t>(std::round(q * static_cast<double>(n - 1))), n - 1);
    const float s = sys[idx], j = syj[idx];
    const float ej = srgb_encode(std::max(j, 0.0f));
    // Written as a negation so that NaN is dropped too. The limits on the preview also keep
    // log2(j) finite.
    if (!(s >= 0x1p-15f) || ej < 0.04f || ej > 0.93f) continue;
    const std::pair<float, float> p{std::log2(s), std::log2(j)};
    // Points under 1/16 stop apart are merged. The scene values are sorted, so neighbours stay at
    // least that far apart and the slopes below never divide by zero.
    if (!pts.empty() && p.first - pts.back().first < 0.0625f)
      pts.back() = {(pts.back().first + p.first) / 2, (pts.back().second + p.second) / 2};
    else
      pts.push_back(p);
  }
  if (pts.size() < 5 || pts.back().first - pts.front().first < 1.5f) return exposure_matched(ys, yj);
  {
    const std::size_t m = pts.size(), middle = m / 2;
    std::vector<float> slope(m, 0);
    // All slopes are taken before any point moves, since the two walks below overwrite the values
    // they come from.
    for (std::size_t i = 1; i < m; ++i)
      slope[i] = (pts[i].second - pts[i - 1].second) / (pts[i].first - pts[i - 1].first);
    // Walks outwards from the middle point, which stays fixed, and limits the steepness: over half
    // a stop, a rise of 2 stops is slope 4, cut to 2.4, and becomes 1.2 stops.
    for (std::size_t i = middle + 1; i < m; ++i)
      pts[i].second = pts[i - 1].second + std::clamp(slope[i], 0.35f, 2.4f) * (pts[i].first - pts[i - 1].first);
    for (std::size_t i = middle; i >= 1; --i)
      pts[i - 1].second = pts[i].second - std::clamp(slope[i], 0.35f, 2.4f) * (pts[i].first - pts[i - 1].first);
  }
  // Drops points at or above about 98.6 % of white (2^-0.02), which the minimum slope can produce
  // on the way up.
  std::erase_if(pts, [](const auto& p) { return !(p.second < -0.02f); });
  if (pts.size() < 2) return exposure_matched(ys, yj);
  CameraLook look = CameraLook::from_points(pts);

  std::vector<float> P(n * 3);
  par::for_each(n, [&](std::size_t i) { put(P, i, look.toned(px(S.pixels, i))); });
  // Blurring both pictures alike makes noise and small misalignments count for less in the
  // pixel-by-pixel comparison that follows.
  P = box_blur(P, w, h, 2);
  const auto Q = box_blur(J, w, h, 2);
  std::vector<float> labQ(n * 3), labP(n * 3);
  par::for_each(n, [&](std::size_t i) {
    put(labQ, i, to_oklab(px(Q, i)));
    put(labP, i, to_oklab(px(P, i)));
  });
  // Weight from 1 in even areas to 0 where lightness changes by 0.08 or more; differences of 0.02
  // across and 0.02 down give 0.5. It reads all four neighbours, so the loops skip the outermost
  // pixels.
  auto flatness = [&](std::size_t x, std::size_t y) {
    auto lq = [&](std::size_t xx, std::size_t yy) { return labQ[(yy * w + xx) * 3]; };
    return std::max(0.0f,
                    1 - (std::fabs(lq(x + 1, y) - lq(x - 1, y)) + std::fabs(lq(x, y + 1) - lq(x, y - 1))) / 0.08f);
  };
  auto chroma_of = [](const std::vector<float>& lab, std::size_t i) {
    return std::hypot(lab[3 * i + 1], lab[3 * i + 2]);
  };

  // White.
  double sp[3] = {0, 0, 0}, sq[3] = {0, 0, 0}, wsum = 0;
  for (std::size_t y = 1; y + 1 < h; ++y)
    for (std::size_t x = 1; x + 1 < w; ++x) {
      const std::size_t i = y * w + x;
      const float t = flatness(x, y);
      const float lQ = labQ[3 * i], lP = labP[3 * i];
      if (t <= 0 || lQ < 0.35f || lQ > 0.95f || lP < 0.3f || lP > 0.97f) continue;
      // Near-greys alone can show a colour cast. The scene side is allowed more chroma because its
      // cast is still uncorrected.
      if (chroma_of(labQ, i) > 0.035f || chroma_of(labP, i) > 0.06f) continue;
      for (int k = 0; k < 3; ++k) {
        sp[k] += static_cast<double>(t) * P[3 * i + k];
        sq[k] += static_cast<double>(t) * Q[3 * i + k];
      }
      wsum += t;
    }
  if (wsum >= 50) {
    const auto& cones = cones::CONES();
    const Rgb cP =
        mul(cones.to_cones, Rgb{static_cast<float>(sp[0]), static_cast<float>(sp[1]), static_cast<float>(sp[2])});
    const Rgb cQ =
        mul(cones.to_cones, Rgb{static_cast<float>(sq[0]), static_cast<float>(sq[1]), static_cast<float>(sq[2])});
    Rgb g{};
    for (int k = 0; k < 3; ++k) g[k] = cP[k] > 1e-6f ? cQ[k] / cP[k] : 1.0f;
    // Dividing by the mean leaves the colour of the gain and removes its brightness, which the
    // tone curve already covers. Ratios of 1.3, 1.0 and 0.7 end as 1.18, 1.0 and 0.85.
    const float mean = (g[0] + g[1] + g[2]) / 3;
    for (int k = 0; k < 3; ++k) look.white[k] = std::clamp(g[k] / mean, 0.85f, 1.18f);
  }

  // Colours.
  const Mat3 wm = look.white_matrix();
  constexpr float two_pi = 2 * std::numbers::pi_v<float>;
  // Wn and Sn gather weight and log chroma ratio of faint colours; Wc is the weight of clear
  // colours and Wg the part of it that is grey in the preview. Ws, Sl and Sh hold weight, log
  // chroma ratio and hue shift for 12 sectors of 30 degrees.
  double Wn = 0, Sn = 0, Wc = 0, Wg = 0;
  std::array<double, 12> Ws{}, Sl{}, Sh{};
  for (std::size_t y = 1; y + 1 < h; ++y)
    for (std::size_t x = 1; x + 1 < w; ++x) {
      const std::size_t i = y * w + x;
      const Rgb p2 = to_oklab(into_gamut_of(mul(wm, px(P, i)), kY709));
      const float t = flatness(x, y);
      const float lQ = labQ[3 * i];
      if (!(p2[0] >= 0.15f && p2[0] <= 0.92f && lQ >= 0.15f && lQ <= 0.92f && t > 0)) continue;
      const float cp = std::hypot(p2[1], p2[2]), cq = chroma_of(labQ, i);
      const float rel = cp / std::max(p2[0], 0.08f);
      // Faint colours set the overall chroma and clear ones, from 0.06, set the sectors; those
      // between count for neither.
      if (rel >= 0.012f && rel < 0.03f) {
        Wn += t;
        Sn += t * std::clamp(std::log(std::max(cq, 0.001f) / cp), -0.7f, 0.7f);
        continue;
      }
      if (rel < 0.06f) continue;
      const float wt = t * std::min(rel, 0.3f);
      Wc += wt;
      // A preview colour this close to grey has no dependable hue, so it counts as evidence of a
      // monochrome picture.
      if (cq < 0.005f) {
        Wg += wt;
        continue;
      }
      const float lnc = std::clamp(std::log(cq / cp), -0.6f, 0.6f);
      float hp = std::atan2(p2[2], p2[1]);
      if (hp < 0) hp += two_pi;
      const float hq = std::atan2(labQ[3 * i + 2], labQ[3 * i + 1]);
      // Brings the difference into -π to π, so hues either side of the wrap compare as close: 3.2
      // against -3.0 gives a shift of about 0.083, not -6.2.
      float dh = std::fmod(hq - hp + std::numbers::pi_v<float>, two_pi);
      if (dh < 0) dh += two_pi;
      dh = std::clamp(dh - std::numbers::pi_v<float>, -0.35f, 0.35f);
      // Each pixel is shared between the two nearest sectors: a hue of 45 degrees gives 1.5, half
      // to sector 1 and half to sector 2. The % 12 covers a hue that rounds up to a full turn.
      const float v = hp / two_pi * 12;
      const float fl = std::floor(v);
      const int k = static_cast<int>(fl) % 12;
      const float f = v - fl;
      const double w0 = (1 - f) * wt, w1 = f * wt;
      Ws[k] += w0, Sl[k] += w0 * lnc, Sh[k] += w0 * dh;
      const int k1 = (k + 1) % 12;
      Ws[k1] += w1, Sl[k1] += w1 * lnc, Sh[k1] += w1 * dh;
    }
  // When over 95 % of the coloured weight is grey in the preview, the look becomes monochrome.
  // This must come before the sector fit, which would have almost nothing to work from.
  if (Wc > 5 && Wg > 0.95 * Wc) {
    for (auto& s : look.sectors) s = {0, 0};
    look.chroma = 0;
    return look;
  }
  look.chroma = 1.0f;
  if (Wn > 50) look.chroma = std::clamp(static_cast<float>(std::exp(Sn / Wn)), 0.5f, 1.3f);
  double total = 0;
  for (double v : Ws) total += v;
  if (total < 5) {
    for (auto& s : look.sectors) s = {1, 0};
    return look;
  }
  double lsum = 0;
  for (double v : Sl) lsum += v;
  // Sectors with little weight lean towards the average chroma ratio and no hue shift. With a
  // total of 100 the prior is 5, so a sector of weight 5 counts for half and one of 45 for 90 %.
  const double G = lsum / total, prior = 0.05 * total;
  std::array<double, 12> ml{}, ms{};
  for (int k = 0; k < 12; ++k) {
    if (Ws[k] > 0) {
      const double a = Ws[k] / (prior + Ws[k]);
      ml[k] = (1 - a) * G + a * Sl[k] / Ws[k];
      ms[k] = a * Sh[k] / Ws[k];
    } else {
      ml[k] = G;
      ms[k] = 0;
    }
  }
  for (int k = 0; k < 12; ++k) {
    const int a = (k + 11) % 12, b = (k + 1) % 12;
    // Smooths round the hue circle, so sector 0 has 11 and 1 as neighbours. Reading ml and ms and
    // writing to look.sectors keeps one sector's result out of the next.
    const double sl = 0.25 * ml[a] + 0.5 * ml[k] + 0.25 * ml[b];
    const double ss = 0.25 * ms[a] + 0.5 * ms[k] + 0.25 * ms[b];
    look.sectors[k] = {std::clamp(static_cast<float>(std::exp(sl)), 0.7f, 1.6f),
                       std::clamp(static_cast<float>(ss), -0.14f, 0.14f)};
  }
  return look;
}

}  // namespace bfx_core::develop::scene
