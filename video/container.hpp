// Facts read straight from the boxes of an MP4 or QuickTime clip: creation
// time, video sample entry, chroma and bit depth, start timecode, sound
// channels and the camera maker metadata. MPEG-TS and MXF clips answer with
// what their remux worked out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>

#include "video/facts.hpp"
#include "video/timecode.hpp"

namespace bfx_video::container {

IoResult<ContainerFacts> read(const std::filesystem::path& path);

// From an H.264 SPS NAL unit: chroma_format_idc and luma bit depth.
std::optional<std::pair<std::uint8_t, std::uint8_t>> sps_chroma_depth(std::span<const std::uint8_t> nal);
// The movie header's creation time, only after 1990-01-01.
std::optional<std::int64_t> created(std::span<const std::uint8_t> mvhd_payload);

}  // namespace bfx_video::container
