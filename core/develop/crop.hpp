// Cutting the picture to develop out of the source (a plain copy, or a
// bicubic resample when the crop is rotated) and the straightening proposal.
#pragma once

#include <array>
#include <optional>

#include "core/develop/settings.hpp"
#include "core/imaging/picture.hpp"

namespace bfx_core::develop::crop {

// The cropped (and rotated) picture; an unrotated rectangle reaching past the
// picture is cut at its edge, a rotated one repeats the edge pixels.
imaging::RgbPicture apply(const imaging::RgbPicture& source, const Crop& crop);
// The Catmull-Rom weights of the taps at -1, 0, +1, +2 for the fraction f.
std::array<float, 4> weights(float f);

// The rotation in degrees that levels the dominant near-horizontal and
// near-vertical lines, or none when the picture gives no clear answer.
std::optional<float> auto_straighten(const imaging::RgbPicture& picture);

}  // namespace bfx_core::develop::crop
