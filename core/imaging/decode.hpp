// Decoding pictures for display: the scaled JPEG decode.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.hpp"
#include "core/imaging/picture.hpp"

namespace bfx_core::imaging::decode {

// The result of decode_jpeg_scaled: the picture within the edge, and the
// JPEG frame's own size before any scaling (not oriented).
struct ScaledJpeg {
  RgbPicture picture;
  std::uint32_t full_width = 0;
  std::uint32_t full_height = 0;
};

// Decodes JPEG bytes at the smallest DCT scale (1/8, 2/8, 4/8 or 8/8) that
// still reaches the size fitted within `max_edge`, converts to 8-bit RGB and
// fits the result within the edge. No orientation is applied. Refuses decodes
// estimated above 1 GiB. Errors are Decode.
Result<ScaledJpeg> decode_jpeg_scaled(std::span<const std::uint8_t> bytes, std::uint32_t max_edge);

namespace detail {
// The DCT scale in eighths (1, 2, 4 or 8) decode_jpeg_scaled uses for a frame.
int dct_eighths(std::uint32_t width, std::uint32_t height, std::uint32_t max_edge);
}  // namespace detail

}  // namespace bfx_core::imaging::decode
