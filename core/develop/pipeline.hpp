// The develop pipeline: an 8-bit picture and its settings in, the developed
// picture out. `apply` crops and then develops with `apply_tone_in`; the float
// core `develop_linear` (white balance and exposure, tone curve, texture and
// clarity, dehaze, colour, vignette, output encoding) also serves the raw
// scene path. Grain and dither are hashes of pixel coordinates, so a develop
// gives the same bytes on every run whatever the number of threads.
//
// Where the time goes: the develops with texture, clarity or dehaze work over
// the whole picture, as a plan of named passes chosen once from the settings
// (StagedDevelop in pipeline.cpp: tone, the early airlight, local contrast,
// the dark channel, the airlight, then one of three colour passes). Their
// per-pixel passes run a row at a time, several pixels side by side
// (tone_lanes.hpp), their curves come from tables a few ulps from the
// library's (fast_math.hpp), and their full-size scratch planes come from
// blocks kept between calls (ScratchPool in pipeline.cpp), because the kernel
// clearing fresh pages cost more than several of the steps. A develop whose
// steps all work pixel by pixel runs a row at a time and keeps the exact
// curves: its tone (and darkening vignette) goes through the lanes with the
// C library's log2 (taken in doubles, the library called where its float
// could round two ways); without a LUT or grain its bytes are found among
// thresholds on the linear values (encode_byte), with no power function, and
// so are the whole-picture develops' (among thresholds on the tables' curve,
// encode_byte_tables); with a LUT, its floats take the library's curve
// through the lanes (a power in doubles rounded to the library's floats, the
// library called near a rounding midpoint); with grain alone, its bytes are
// rounded from the tables' curve, and the pixels whose bytes that estimate
// leaves open take the library's. A vignette that protects the highlights
// keeps the exact curve in the whole-picture develops too, as their bytes
// were first made with it.
// Grain, the blur and the LUT rows have AVX2 forms chosen at run time that
// give the plain forms' bits (grain.hpp, blur.hpp, lut.hpp).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/develop/color.hpp"
#include "core/develop/look.hpp"
#include "core/develop/lut_library.hpp"
#include "core/develop/settings.hpp"
#include "core/imaging/picture.hpp"

namespace bfx_core::develop {

using imaging::RgbPicture;

// A developed float picture: three sRGB-encoded floats a pixel.
struct Developed {
  std::vector<float> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // Dithered quantisation (the dither never moves a value that came from a byte).
  RgbPicture to_rgb8() const;
  // Nearest 16-bit value, no dither.
  std::vector<std::uint16_t> to_rgb16() const;
  // Bytes / 255, not decoded.
  static Developed from_rgb8(const RgbPicture& picture);
};

// The scene part of a develop_linear call; a null look means a plain picture.
struct SceneParams {
  const CameraLook* look = nullptr;
  float long_edge = 0;
  bool wide_gamut = false;
};

struct Tone {
  std::array<float, 4097> table{};
  float base = 0;

  float get(float x) const;
  Rgb apply(const Rgb& rgb) const;
  // `apply` with the curve read through get(x): the curve on the largest and
  // smallest Rec.2020 channels, the middle one placed between them.
  template <class Get>
  Rgb apply_with(const Rgb& rgb, Get get) const;
};

template <class Get>
Rgb Tone::apply_with(const Rgb& rgb, Get get) const {
  Rgb q = mul(k709To2020, rgb);
  for (float& v : q) v = v > 0 ? v : 0.0f;  // also NaN
  int hi = 0, lo = 0;
  for (int k = 1; k < 3; ++k) {
    if (q[k] > q[hi]) hi = k;
    if (q[k] < q[lo]) lo = k;
  }
  const float d = q[hi] - q[lo];
  Rgb o{};
  if (d <= 0) {
    const float t = get(q[hi]);
    o = {t, t, t};
  } else {
    const int mid = 3 - hi - lo;
    o[hi] = get(q[hi]);
    o[lo] = get(q[lo]);
    o[mid] = o[lo] + (q[mid] - q[lo]) * (o[hi] - o[lo]) / d;
  }
  return mul(k2020To709, o);
}

struct Vignette {
  float amount = 0, highlights = 0;
  float centre_x = 0, centre_y = 0, inv_x = 0, inv_y = 0, exponent = 2, start = 0, width = 0;
  VignetteStyle style = VignetteStyle::HighlightPriority;

  static std::optional<Vignette> of(const Develop& d, std::uint32_t width, std::uint32_t height);
  float mask(std::uint64_t x, std::uint64_t y) const;
};

struct Finish {
  bool grain = false;
  float strength = 0, scale = 0, roughness = 0, norm = 0;
  std::optional<Vignette> overlay;

  // Paint-overlay vignette and grain as the outer pass chooses them; none when neither applies.
  static std::optional<Finish> of(const Develop& d, std::uint32_t width, std::uint32_t height, float long_edge);
  void apply(Rgb& c, std::uint64_t x, std::uint64_t y) const;
};

float grain_field(std::uint64_t x, std::uint64_t y, std::uint32_t salt, float cell);
// The dither offset in (0, 1) of one channel of one pixel.
float dither(std::uint64_t x, std::uint64_t y, int channel);

Mat3 white_balance(const Develop& d);
// A new blurred plane: three box passes of radius max(1, round(radius × 0.85)).
std::vector<float> blur(const std::vector<float>& values, std::uint32_t width, std::uint32_t height, float radius);
float haze_air(const std::vector<float>& dark);
// haze_air of values given in parts, in any order, without keeping them: only
// the largest thousandth can hold the order statistic, so that many are kept
// (twice as many at most between trims). A NaN has no place in the order, so
// once one is seen the result is not this one's to give (`ordered` false)
// and the caller measures the whole plane.
class AirlightStream {
 public:
  explicit AirlightStream(std::size_t total);
  void add(const float* values, std::size_t count);
  bool ordered() const { return !nan_; }
  // The airlight of the `total` values given; only when ordered().
  float value();

 private:
  void trim();

  std::size_t total_, keep_, seen_ = 0;
  float floor_ = -INFINITY;  // values below it cannot be among the largest `keep_`
  bool nan_ = false;
  std::vector<float> kept_;
};
void local_contrast(std::vector<float>& lum, std::uint32_t width, std::uint32_t height, float texture, float clarity,
                    float long_edge);

// Linear Rec.709 floats in, sRGB-encoded floats out (not clamped). A develop
// whose steps all work pixel by pixel runs them a row at a time.
std::vector<float> develop_linear(std::vector<float> pixels, std::uint32_t width, std::uint32_t height,
                                  const Develop& d, const SceneParams& scene);
// The same, every step over the whole picture before the next (the form the
// steps are written in; tests compare the two).
std::vector<float> develop_staged(std::vector<float> pixels, std::uint32_t width, std::uint32_t height,
                                  const Develop& d, const SceneParams& scene);
// develop_linear of a develop with texture or clarity and no dehaze (others
// go to develop_staged) over bands of `band_rows` rows (0: the usual band),
// with scratch rows in place of scratch planes; the values are
// develop_staged's (tests compare the two across band sizes).
std::vector<float> develop_banded(std::vector<float> pixels, std::uint32_t width, std::uint32_t height,
                                  const Develop& d, const SceneParams& scene, std::size_t band_rows);
// Overlay vignette and grain of the develop on an encoded float picture.
void add_finish(std::vector<float>& pixels, std::uint32_t width, std::uint32_t height, const Develop& d,
                float long_edge);

// The byte of a linear value: its sRGB encoding clamped to 0..1 and rounded
// to nearest, found by a search among thresholds (no power function).
std::uint8_t encode_byte(float linear);
// The same through the power tables' encoding (`fast::srgb_encode`), as
// the develops with texture, clarity or dehaze encode.
std::uint8_t encode_byte_tables(float linear);

// The develop of an sRGB picture in place (tone, colour, LUT, finish); the
// develop's LUT comes from `luts`.
void apply_tone_in(RgbPicture& picture, const Develop& d, float long_edge, const lut::Library& luts);
// The most memory `apply` of a width × height picture takes beyond its
// source: the picture it returns and its working rows (with a dehaze, a
// plane of floats too). The callers that render many pictures at once
// reserve it from the decode budget.
std::uint64_t apply_bytes(const Develop& d, std::uint32_t width, std::uint32_t height);
// The most memory develop_linear of a width × height picture takes beyond
// the floats it is given and returns: its working rows or planes.
std::uint64_t develop_linear_bytes(const Develop& d, std::uint32_t width, std::uint32_t height,
                                   const SceneParams& scene);
// Crop, then apply_tone_in with the uncropped long edge.
RgbPicture apply(const RgbPicture& picture, const Develop& d, const lut::Library& luts);
// The same of a picture the caller gives up: the develop works in its
// buffer, as every develop has read a row (twice with a dehaze) before it
// writes it, so a full-size develop holds one picture, not two.
RgbPicture apply(RgbPicture&& picture, const Develop& d, const lut::Library& luts);
// apply_bytes of that form: its working rows, and the cropped picture
// where there is a crop (the source goes once it is cropped).
std::uint64_t apply_in_place_bytes(const Develop& d, std::uint32_t width, std::uint32_t height);

}  // namespace bfx_core::develop
