// Sample payloads rewritten for MP4: Annex B access units into four-byte
// length-prefixed NAL units, PCM sound elements into interleaved s16.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace bfx_video::remux {

using Bytes = std::vector<std::uint8_t>;

struct PcmSpan {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::uint16_t channels = 0;  // 0 counts as 1
  bool operator==(const PcmSpan&) const = default;
};

// The NAL units behind three-byte start codes, trailing zeros stripped,
// empty ones dropped.
std::vector<std::span<const std::uint8_t>> nal_units(std::span<const std::uint8_t> bytes);
// Access unit delimiters (H.264 type 9, HEVC type 35) are left out.
Bytes length_prefixed(std::span<const std::uint8_t> bytes, bool hevc);
std::uint32_t length_prefixed_size(std::span<const std::uint8_t> bytes, bool hevc);
// The most significant 16 bits of each value, channels interleaved.
Bytes pcm_s16(std::span<const std::uint8_t> joined, std::span<const PcmSpan> spans, std::uint8_t bytes_per_value,
              std::uint16_t channels);

}  // namespace bfx_video::remux
