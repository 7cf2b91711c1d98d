// The picture value of the common picture path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bfx_core::imaging {

// A size in pixels.
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// A part of a picture, in its pixels.
struct PixelArea {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelArea&, const PixelArea&) = default;
};

// 8-bit RGB, row-major, top row first, samples R, G, B, always sRGB.
// `pixels` holds exactly width × height × 3 bytes; the picture owns it.
struct RgbPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  // width × height × 3, the buffer size a well-formed picture has.
  std::uint64_t expected_size() const { return std::uint64_t{width} * height * 3; }
  bool well_formed() const { return pixels.size() == expected_size(); }
  Size size() const { return {width, height}; }

  friend bool operator==(const RgbPicture&, const RgbPicture&) = default;
};

}  // namespace bfx_core::imaging
