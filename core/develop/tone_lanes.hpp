// The per-pixel passes of the develops that go through the whole picture
// (texture, clarity or dehaze), several pixels side by side: eight on
// processors with AVX2, four on the others. Every lane does the float
// steps of one pixel in the same order whatever the width, so the values do
// not depend on the processor. The curve's position comes from `log2` below
// rather than the C library's, as these develops already encode through
// the power tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/develop/pipeline.hpp"
#include "core/util/cpu.hpp"

namespace bfx_core::develop::lanes {

// log2 of a positive finite float within a few ulps; others give values
// the tone curve treats as below its range.
float log2(float x);
// `Tone::get` with that log2.
float tone_get(const Tone& tone, float x);
// `Tone::get` itself (the C library's log2) of count values.
void exact_tone_row(const Tone& tone, const float* in, float* out, std::size_t count, util::VectorPath path);

struct TonePass {
  Mat3 E{};
  const Tone* tone = nullptr;
  // The darkening highlight-priority vignette before the tone, with its
  // gain table; null for none. `protect` is its highlights protection.
  const Vignette* vignette = nullptr;
  const std::array<float, 65>* gains = nullptr;
  // Also gather the airlight's dark channel (and, with `local`, the
  // encoded luminance and its decoding) from the unvignetted toned pixel.
  bool air = false, local = false;
  float protect = 0;
  // The curve's position from the C library's log2 (`Tone::get` exactly)
  // rather than the lanes' own.
  bool exact = false;
};

// Four lanes on the plain path, eight on the AVX2 one.
using util::VectorPath;

// Row y of the linear picture `p` (width pixels, in place) through the pass;
// `mask` holds the row's vignette mask when there is a vignette, and `dark`,
// `lum`, `before` the row's entries of the airlight planes when gathered.
void tone_row(const TonePass& pass, float* p, std::uint32_t width, const float* mask, float* dark, float* lum,
              float* before, VectorPath path);

// The encoded luminance of `count` linear pixels, and its decoding.
void luminance_row(const float* p, std::size_t count, float* lum, float* before, VectorPath path);
// Values of `channels` floats a pixel scaled by decode(lum) / before where
// before is above 1e-6; with `dark` (three channels), their smallest channel.
void ratio_row(float* p, std::size_t channels, std::size_t count, const float* lum, const float* before, float* dark,
               VectorPath path);

struct Dehaze {
  bool on = false;
  float dh = 0, air = 0;
  const float* blurred_dark = nullptr;  // the row's
};
struct ColourIn {
  Dehaze haze;
  const Mat3* white = nullptr;  // a camera look's white matrix before Oklab
};
// Dehaze of a row in place and, with L, A and B, its Oklab planes.
void colour_in_row(const ColourIn& in, float* p, std::uint32_t width, float* L, float* A, float* B, VectorPath path);
// The output encoding of a row in place: into the gamut (Display P3 when
// wide, keeping the sign), then the sRGB curve through the power tables.
void encode_row(float* p, std::uint32_t width, bool wide, VectorPath path);

// `srgb_encode` (the C library's curve, the same floats) of count values in place.
void encode_exact_row(float* v, std::size_t count, VectorPath path);
// The same but the curve: a row fitted into the Rec.709 gamut, in place.
void gamut_row(float* p, std::uint32_t width, VectorPath path);

struct ColourLanes {
  float saturation = 0, vibrance = 0;
  bool plain = false;  // neither: the pixels only leave Oklab
  bool wide = false;   // the gamut searched is Display P3's
};
// The colour step with no camera look, from a row's Oklab planes into its
// linear pixels.
void colour_row(const ColourLanes& colour, const float* L, const float* A, const float* B, float* p,
                std::uint32_t width, VectorPath path);

// The power tables' encoding (`fast::srgb_encode`) of count linear values
// from `in`, clamped to the unit range, into `out`: within
// fast::kEncodeError of the clamped `srgb_encode`; NaN for values from 2 up.
void encode_estimate_row(const float* in, float* out, std::size_t count, VectorPath path);
// std::clamp(v, 0, 1) of count floats from `in` into `out`.
void clamp_unit_row(const float* in, float* out, std::size_t count, VectorPath path);
// Encoded floats in the unit range into their nearest bytes, no dither.
void round_bytes_row(const float* in, std::uint8_t* out, std::size_t count, VectorPath path);

// Encoded floats of count pixels from column x0 of row y into bytes, with
// the dither of `Developed::to_rgb8`.
void quantise_row(const float* p, std::uint8_t* out, std::uint32_t count, std::uint64_t x0, std::uint64_t y,
                  VectorPath path);

}  // namespace bfx_core::develop::lanes
