// The exposure and tone pass of the develops that go through the whole
// picture (texture, clarity or dehaze), several pixels side by side: eight
// on processors with AVX2, four on the others. Every lane does the float
// steps of one pixel in the same order whatever the width, so the values do
// not depend on the processor. The curve's position comes from `log2` below
// rather than the C library's, as these develops already encode through
// the power tables.
#pragma once

#include <array>
#include <cstdint>

#include "core/develop/pipeline.hpp"

namespace bfx_core::develop::lanes {

// log2 of a positive finite float within a few ulps; others give values
// the tone curve treats as below its range.
float log2(float x);
// `Tone::get` with that log2.
float tone_get(const Tone& tone, float x);

struct TonePass {
  Mat3 E{};
  const Tone* tone = nullptr;
  // The darkening highlight-priority vignette before the tone (its
  // highlights protection off), with its gain table; null for none.
  const Vignette* vignette = nullptr;
  const std::array<float, 65>* gains = nullptr;
  // Also gather the airlight's dark channel (and, with `local`, the
  // encoded luminance and its decoding) from the unvignetted toned pixel.
  bool air = false, local = false;
};

enum class Width : std::uint8_t { Four, Eight };
// Eight where the processor runs AVX2.
Width best_width();

// Row y of the linear picture `p` (width pixels, in place) through the pass;
// `mask` holds the row's vignette mask when there is a vignette, and `dark`,
// `lum`, `before` the row's entries of the airlight planes when gathered.
void tone_row(const TonePass& pass, float* p, std::uint32_t width, const float* mask, float* dark, float* lum,
              float* before, Width width_of_lanes);

}  // namespace bfx_core::develop::lanes
