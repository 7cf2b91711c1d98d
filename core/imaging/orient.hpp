// Turning pictures upright by their EXIF orientation.
#pragma once

#include <cstdint>
#include <optional>

#include "core/imaging/picture.hpp"

namespace bfx_core::imaging::orient {

// True for the orientations 5 to 8, which exchange width and height.
bool turns_frame(std::optional<std::uint16_t> orientation);

// The picture turned by EXIF orientation 2 to 8; absent, 1 and any other value
// (and a picture whose buffer does not match its size) come back unchanged.
RgbPicture apply_orientation(RgbPicture picture, std::optional<std::uint16_t> orientation);

}  // namespace bfx_core::imaging::orient
