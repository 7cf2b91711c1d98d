// The lossless formats of rendered copies, made in memory: PNG through
// libpng at its fastest deflate, uncompressed TIFF as our own bytes, both in 8
// or 16 bits per sample with the copy's EXIF data and ICC profile.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/export/exif.hpp"

namespace bfx_core::exports::encode {

// 8-bit samples, or 16-bit samples in the machine's order (written big-endian).
struct Samples {
  std::span<const std::uint8_t> eight;
  std::span<const std::uint16_t> sixteen;
};

// RGB samples.
Result<std::vector<std::uint8_t>> png_of(const Samples& samples, std::uint32_t width, std::uint32_t height,
                                         std::span<const std::uint8_t> exif_tiff, std::span<const std::uint8_t> icc);
// 1 (grey), 3 (RGB) or 4 (RGBA, not premultiplied) channels.
Result<std::vector<std::uint8_t>> png_of(const Samples& samples, std::uint32_t width, std::uint32_t height,
                                         std::uint32_t channels, std::span<const std::uint8_t> exif_tiff,
                                         std::span<const std::uint8_t> icc);

// 8-bit RGB (3 samples a pixel) or RGBA (4, alpha not multiplied in), no
// metadata, at a zlib level; kLibpngDefaults keeps libpng's own settings
// (level 6, filters chosen row by row), on which byte limits of stored
// images are reckoned.
inline constexpr int kLibpngDefaults = -1;
Result<std::vector<std::uint8_t>> png_of(std::span<const std::uint8_t> samples, std::uint32_t width,
                                         std::uint32_t height, std::uint32_t channels, int level);

Result<std::vector<std::uint8_t>> tiff(const Samples& samples, std::uint32_t width, std::uint32_t height,
                                       std::optional<exif::BasicEntries> entries, std::span<const std::uint8_t> icc);

}  // namespace bfx_core::exports::encode
