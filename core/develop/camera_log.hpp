// Camera log footage: the makers' published transfer curves in both
// directions, the colour primaries (gamuts) clips are recorded in with their
// matrices to and from Rec.709, a quick display rendering of log material,
// and linear pixels put into the encoding a log LUT expects. Pure functions;
// the two matrix tables are built once.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/develop/color.hpp"

namespace bfx_core::develop::lut {
enum class LutSpace : std::uint8_t;
}

namespace bfx_core::develop::camera_log {

enum class Gamut : std::uint8_t { Rec709, Rec2020, SGamut3, SGamut3Cine, CinemaGamut, VGamut, DGamut, FGamutC };
inline constexpr std::array<std::string_view, 8> kGamutNames = {"rec709",      "rec2020", "sGamut3", "sGamut3Cine",
                                                                "cinemaGamut", "vGamut",  "dGamut",  "fGamutC"};
inline constexpr std::string_view gamut_name(Gamut g) { return kGamutNames[static_cast<std::size_t>(g)]; }

enum class Curve : std::uint8_t {
  SLog2,
  SLog3,
  FLog,
  FLog2,
  NLog,
  CanonLog,
  CanonLog2,
  CanonLog3,
  VLog,
  DLog,
  Hlg,
  Pq
};

// Code value (0-1, 10-bit full range / 1023) to scene-linear (0.18 grey).
float decode(Curve curve, float v);
// Scene-linear to code value.
float encode(Curve curve, float x);

// RGB in the source primaries to RGB in the destination primaries (all D65).
Mat3 convert(Gamut source, Gamut destination);
const Mat3& to_rec709(Gamut g);
const Mat3& from_rec709(Gamut g);

// Log-encoded camera RGB to sRGB-encoded display values in 0..1.
Rgb to_display(Curve curve, Gamut gamut, const Rgb& rgb);
// Linear Rec.709 RGB to the encoding a LUT of that space expects.
Rgb to_camera(lut::LutSpace space, const Rgb& rgb);

}  // namespace bfx_core::develop::camera_log
