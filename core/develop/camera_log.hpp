// Camera log footage: the colour primaries (gamuts) that clips are recorded in.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace bfx_core::develop::camera_log {

enum class Gamut : std::uint8_t { Rec709, Rec2020, SGamut3, SGamut3Cine, CinemaGamut, VGamut, DGamut, FGamutC };
inline constexpr std::array<std::string_view, 8> kGamutNames = {"rec709", "rec2020",     "sGamut3", "sGamut3Cine",
                                                                "cinemaGamut", "vGamut", "dGamut",  "fGamutC"};
inline constexpr std::string_view gamut_name(Gamut g) { return kGamutNames[static_cast<std::size_t>(g)]; }

}  // namespace bfx_core::develop::camera_log
