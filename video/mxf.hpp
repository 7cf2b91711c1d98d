// MXF clips with frame-wrapped H.264 or HEVC pictures and PCM sound: one
// forward pass over the KLV triplets builds the tracks of the virtual MP4.
#pragma once

#include <filesystem>

#include "video/tracks.hpp"

namespace bfx_video::remux::mxf {

VResult<Index> index(const std::filesystem::path& path);

}  // namespace bfx_video::remux::mxf
