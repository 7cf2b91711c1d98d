// Proposed tone settings of a picture from its luminance statistics.
#pragma once

#include "core/develop/settings.hpp"
#include "core/imaging/picture.hpp"

namespace bfx_core::develop {

// Sets only exposure, highlights, shadows, whites, blacks and vibrance.
Develop auto_tone(const imaging::RgbPicture& picture);

}  // namespace bfx_core::develop
