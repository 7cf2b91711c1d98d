// The camera look: the camera's own rendering of a raw file described as a
// tone curve, a white correction, a chroma scale for near-neutral colours and
// twelve Oklab hue-sector corrections. Plain values and pure functions.
#pragma once

#include <array>
#include <span>
#include <utility>

#include "core/develop/color.hpp"

namespace bfx_core::develop::scene {

struct Sector {
  float gain = 1.0f;
  float shift = 0.0f;  // radians
  friend bool operator==(const Sector&, const Sector&) = default;
};

struct CameraLook {
  std::array<Sector, 12> sectors{};
  // Entry i: log2 of the display output for the scene value 2^(i/4 - 16).
  std::array<float, 89> tone{};
  Rgb white{1, 1, 1};
  float chroma = 1.0f;

  // Monotone cubic through (log2 scene, log2 display) points; at least two.
  static CameraLook from_points(std::span<const std::pair<float, float>> points);
  // The fixed generic look; exposure 2 maps a scene value of 0.09 to 18% grey.
  static CameraLook generic(float exposure);

  // Display-linear output of a scene-linear value.
  float tone_lookup(float v) const;
  // The white correction as a matrix on linear Rec.709 that keeps white's luminance.
  Mat3 white_matrix() const;
  // Hue-preserving tone of one linear pixel, inside the Rec.709 gamut.
  Rgb toned(const Rgb& rgb) const;
  // White, chroma and sectors all neutral within 0.0001.
  bool colour_is_identity() const;
  // The chroma gain and new hue of an Oklab colour of lightness L, chroma C, hue h.
  std::pair<float, float> colour(float L, float C, float h) const;
};

// A linear colour brought into the unit cube keeping its luminance (weights w).
Rgb into_gamut_of(const Rgb& c, const Rgb& w);

}  // namespace bfx_core::develop::scene

namespace bfx_core::develop {
using scene::CameraLook;
}
