// Start timecodes as text: HH:MM:SS:FF, ";" before the frames in drop-frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace bfx_video::container {

// Frame counter at a whole frame rate; none for a rate of 0.
std::optional<std::string> format_timecode(std::uint64_t frames, std::uint32_t fps, bool drop_frame);

}  // namespace bfx_video::container
