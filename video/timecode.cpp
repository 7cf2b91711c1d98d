/*
 * Turns a frame count into clock text, first shifting it past skipped drop-frame numbers; hours
 * wrap at 24.
 */
#include "video/timecode.hpp"

#include <cstdio>

namespace bfx_video::container {

std::optional<std::string> format_timecode(std::uint64_t frames, std::uint32_t fps, bool drop_frame) {
  if (fps == 0) return std::nullopt;
  const std::uint64_t rate = fps;
  char separator = ':';
  if (drop_frame && fps >= 15) {
    // SMPTE drop-frame numbering: D frame numbers skipped each minute but
    // every tenth.
    const std::uint64_t d = rate / 15;
    const std::uint64_t g = rate * 600 - 9 * d;
    const std::uint64_t r = frames % g;
    // At 30 fps d is 2 and g 17982. Frame 1800 gives h = 2 * (1798 / 1798) = 2, becomes 1802 and
    // prints 00:01:00;02. The test r > d keeps the unsigned subtraction from wrapping.
    const std::uint64_t h = r > d ? d * ((r - d) / (rate * 60 - d)) : 0;
    frames = frames + (frames / g) * 9 * d + h;
    separator = ';';
  }
  const std::uint64_t seconds = frames / rate;
  char text[64];
  std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu%c%02llu", static_cast<unsigned long long>(seconds / 3600 % 24),
                static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60),
                separator, static_cast<unsigned long long>(frames % rate));
  return std::string(text);
}

}  // namespace bfx_video::container
