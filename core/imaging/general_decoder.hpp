// The general decoder for PNG, TIFF and WebP files (and JPEG content met on
// that path): the format is recognised from the content, never from the
// name, and the decoder's allocations are limited to 1 GiB.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/imaging/budget.hpp"
#include "core/imaging/picture.hpp"

namespace bfx_core::imaging::general {

inline constexpr std::uint64_t kAllocationLimit = 1'073'741'824;
// The error text of a decode that could not have its memory (the file may be
// sound; the caller may try again later).
inline constexpr std::string_view kOutOfMemory = "out of memory";

// The picture as 8-bit RGB: grey replicated, 16- and 32-bit integer samples
// scaled to 8 bits (rounded to nearest), floating-point samples clamped to
// 0..1 and scaled to 0..255 (rounded to nearest, halves up),
// alpha dropped without compositing, no orientation applied.
// The decoder's buffers are reserved in the shared decode budget first.
// Error: the decoder's text (kOutOfMemory when memory could not be had).
std::expected<RgbPicture, std::string> decode(std::span<const std::uint8_t> bytes);
// The same, leaving the picture's reservation in `held` for the caller to keep
// while it holds the picture.
std::expected<RgbPicture, std::string> decode(std::span<const std::uint8_t> bytes, budget::Reservation& held);
// The ICC profile embedded in a PNG (iCCP), TIFF (ICCProfile tag) or WebP
// (ICCP chunk); none when there is none, it is empty or cannot be read. Only
// the file's header is read, never its picture data.
std::optional<std::vector<std::uint8_t>> icc_profile(std::span<const std::uint8_t> bytes);

// 8-bit RGBA, row-major, top row first, alpha not multiplied into the colour.
struct RgbaPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 4
};
// The picture with its alpha channel, for files that have one: a PNG with an
// alpha channel or a transparent colour, an 8- or 16-bit TIFF with an alpha
// sample, a WebP with alpha. Nothing for pictures without alpha (decode them
// with `decode`). The same limits, budget and errors as `decode`.
std::expected<std::optional<RgbaPicture>, std::string> decode_alpha(std::span<const std::uint8_t> bytes,
                                                                    budget::Reservation& held);

}  // namespace bfx_core::imaging::general
