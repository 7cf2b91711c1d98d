/*
 * Finds NAL units by their start codes and rewrites them with lengths, and narrows PCM values to
 * 16 bits. The units are views into the input, so that buffer must outlive them. Sizes can be
 * asked for without building the payload, so both paths must follow the same rules.
 */
#include "video/payload.hpp"

#include <cstring>

namespace bfx_video::remux {

std::vector<std::span<const std::uint8_t>> nal_units(std::span<const std::uint8_t> bytes) {
  std::vector<std::span<const std::uint8_t>> units;
  const std::size_t n = bytes.size();
  if (n < 3) return units;
  std::vector<std::size_t> starts;
  // Every start code ends in a 01 byte: memchr finds the candidates, the two
  // bytes before decide.
  const std::uint8_t* data = bytes.data();
  std::size_t i = 0;
  while (i + 2 < n) {
    const void* hit = std::memchr(data + i + 2, 1, n - (i + 2));
    if (!hit) break;
    const std::size_t j = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
    if (data[j - 1] == 0 && data[j - 2] == 0) {
      starts.push_back(j + 1);
      i = j + 1;
    } else {
      // The search begins two bytes past i, so this resumes right after the failed candidate.
      i = j - 1;
    }
  }
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t begin = starts[k];
    // Cuts off the next start code. In 00 00 01 09 10 00 00 00 01 65 the first unit runs from 3 to
    // 6, and stripping the zero at 5 leaves 09 10.
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : n;
    while (end > begin && bytes[end - 1] == 0) --end;
    if (end > begin) units.push_back(bytes.subspan(begin, end - begin));
  }
  return units;
}

namespace {
bool is_delimiter(std::span<const std::uint8_t> unit, bool hevc) {
  return hevc ? (unit[0] & 0x7E) == 0x46 : (unit[0] & 0x1F) == 9;
}
}  // namespace

Bytes length_prefixed(std::span<const std::uint8_t> bytes, bool hevc) {
  Bytes out;
  out.reserve(bytes.size() + 16);
  for (auto unit : nal_units(bytes)) {
    if (is_delimiter(unit, hevc)) continue;
    const auto len = static_cast<std::uint32_t>(unit.size());
    out.push_back(static_cast<std::uint8_t>(len >> 24));
    out.push_back(static_cast<std::uint8_t>(len >> 16));
    out.push_back(static_cast<std::uint8_t>(len >> 8));
    out.push_back(static_cast<std::uint8_t>(len));
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

// Must skip the same units as length_prefixed; a 10-byte unit adds 14.
std::uint32_t length_prefixed_size(std::span<const std::uint8_t> bytes, bool hevc) {
  std::uint64_t total = 0;
  for (auto unit : nal_units(bytes)) {
    if (!is_delimiter(unit, hevc)) total += 4 + unit.size();
  }
  return static_cast<std::uint32_t>(total);
}

Bytes pcm_s16(std::span<const std::uint8_t> joined, std::span<const PcmSpan> spans, std::uint8_t bytes_per_value,
              std::uint16_t channels) {
  Bytes out;
  if (spans.empty() || channels == 0) return out;
  struct Entry {
    std::uint64_t start;
    std::uint64_t index;
    std::uint64_t span_channels;
  };
  // One entry per output channel, in span order. joined must hold the spans back to back, as start
  // is a running sum of their lengths.
  std::vector<Entry> map;
  std::uint64_t start = 0;
  for (const auto& span : spans) {
    const std::uint64_t count = span.channels == 0 ? 1 : span.channels;
    for (std::uint64_t j = 0; j < count && map.size() < channels; ++j) map.push_back({start, j, count});
    start += span.length;
  }
  const std::uint64_t b = bytes_per_value == 0 ? 1 : bytes_per_value;
  const std::uint64_t first_channels = spans[0].channels == 0 ? 1 : spans[0].channels;
  const std::uint64_t frames = spans[0].length / (b * first_channels);
  if (frames == 0) return out;
  out.resize(frames * channels * 2);
  std::size_t o = 0;
  for (std::uint64_t k = 0; k < frames; ++k) {
    for (std::uint16_t c = 0; c < channels; ++c) {
      // A channel with no source of its own repeats the first one.
      const Entry& e = c < map.size() ? map[c] : map[0];
      // p is the end of a little-endian value, so the two bytes before it are the top 16 bits.
      // With b = 3, two channels, index 1 and k = 0, p is 6 and bytes 4 and 5 are copied.
      const std::uint64_t p = e.start + b + b * (e.index + e.span_channels * k);
      if (p >= 2 && p <= joined.size()) {
        out[o] = joined[p - 2];
        out[o + 1] = joined[p - 1];
      }
      o += 2;
    }
  }
  return out;
}

}  // namespace bfx_video::remux
