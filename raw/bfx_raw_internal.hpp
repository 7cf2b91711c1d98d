// Pure helpers of the C interface, visible to its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bfx_raw_internal {

// Converts 16-bit linear ProPhoto (D65 white) samples to linear Rec. 2020 in
// place; `colors` samples a pixel, the first three converted.
void prophoto_to_rec2020(std::uint16_t* samples, std::uint64_t pixels, int colors);

// Walks a JPEG thumbnail's markers up to its first baseline, extended or
// progressive frame header and reads the frame size; false for a stream that
// is cut short, malformed, or whose first frame is of another coding process.
bool jpeg_frame_size(const unsigned char* data, std::size_t size, std::uint32_t& width, std::uint32_t& height);

// A thumbnail as the file lists it, before unpacking.
struct ListedThumbnail {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t pixels() const { return std::uint64_t{width} * height; }
};

// The order in which thumbnails are tried: of the first 8, those of unknown
// size first in list order, then the others largest first (ties in list order).
std::vector<std::size_t> thumbnail_order(const std::vector<ListedThumbnail>& listed);

}  // namespace bfx_raw_internal
