// Decoding pictures for display: any supported image file as an upright
// 8-bit RGB picture within a maximum edge, and the scaled JPEG decode.
// Both are pure: nothing is cached, every call owns its buffers, and they may
// run on any number of threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/imaging/budget.hpp"
#include "core/imaging/picture.hpp"
#include "formats/error.hpp"
#include "formats/kinds.hpp"
#include "formats/tagset.hpp"

namespace bfx_core::imaging::decode {

// Where the pixels of a decoded picture came from (stored numbers).
enum class PictureSource : std::uint8_t { File = 0, EmbeddedJpeg = 1, RawThumbnail = 2, RawDecode = 3 };

struct DecodedPicture {
  RgbPicture picture;             // upright, within the maximum edge
  std::optional<Size> full_size;  // the whole image as the user sees it (after orientation)
  PictureSource source = PictureSource::File;
  // The decode memory the picture still holds (large at full resolution);
  // given back when the picture is dropped.
  budget::Reservation held;
  // The JPEG data ended early or was corrupt: part of the picture is made up.
  bool damaged = false;
};

// The largest edge: no downscaling at all.
inline constexpr std::uint32_t kFullResolution = 4294967295u;

// The file as an upright picture fitted within `max_edge` (never enlarged).
// JPEG: a scaled decode; PNG, TIFF, WebP: the general decoder (the content
// decides the format); RAW: an embedded JPEG preview, else LibRaw's thumbnail
// when its long edge reaches min(max_edge, 1024), else a LibRaw decode (half
// size below an edge of 3001); HEIF is refused. `metadata` is a hint: its
// orientation and pixel size are used. Errors: Unsupported (HEIF), Io with the
// path (unreadable files), Decode (damaged or oversized pictures).
Result<DecodedPicture> decode_for_display(const std::filesystem::path& path, bfx_formats::FileKind kind,
                                          const bfx_formats::Metadata& metadata, std::uint32_t max_edge);

// A file reader's error as a CoreError: Io keeps the path and the system
// error, Unsupported its text, Truncated and Invalid become Decode with the
// reader's display text.
CoreError format_error(const std::filesystem::path& path, const bfx_formats::FormatError& error);

// The result of decode_jpeg_scaled: the picture within the edge, and the
// JPEG frame's own size before any scaling (not oriented).
struct ScaledJpeg {
  RgbPicture picture;
  std::uint32_t full_width = 0;
  std::uint32_t full_height = 0;
  budget::Reservation held;  // the picture's share of the decode budget
  // The data ended early or was corrupt: the rows it no longer gave are made
  // up (grey, or repeated), yet the picture decodes.
  bool damaged = false;
};

// Decodes JPEG bytes at the smallest DCT scale (1/8, 2/8, 4/8 or 8/8) that
// still reaches the size fitted within `max_edge`, converts to 8-bit RGB and
// fits the result within the edge. No orientation is applied. Refuses decodes
// estimated above 1 GiB (Decode); reserves the estimate in the shared decode
// budget first, waiting for it. Errors are Decode, or budget::out_of_memory
// when memory could not be had.
Result<ScaledJpeg> decode_jpeg_scaled(std::span<const std::uint8_t> bytes, std::uint32_t max_edge);

// Names the parts of a picture of the given size that are wanted.
using AreasOf = std::function<std::vector<PixelArea>(Size)>;

// decode_jpeg_scaled's picture when only some parts of it are read:
// `areas_of` gets its size and names them. Every pixel inside them is the
// whole decode's; the others are black or as decoded. Only the rows down to
// the last part are read, and of those only the columns the parts span are
// made. A frame that is scaled is decoded whole. Errors as decode_jpeg_scaled.
Result<ScaledJpeg> decode_jpeg_areas(std::span<const std::uint8_t> bytes, std::uint32_t max_edge,
                                     const AreasOf& areas_of);

namespace detail {
// The bytes a LibRaw decode is reserved for, from the metadata's size.
std::uint64_t raw_decode_estimate(std::optional<std::uint32_t> width, std::optional<std::uint32_t> height, bool half);
// The DCT scale in eighths (1, 2, 4 or 8) decode_jpeg_scaled uses for a frame.
int dct_eighths(std::uint32_t width, std::uint32_t height, std::uint32_t max_edge);
// 0.9 × max_edge in single precision, truncated: embedded previews whose long
// edge reaches it are tried first, the smallest of them first.
std::uint32_t preview_threshold(std::uint32_t max_edge);
// The order in which the previews of the given sizes are tried.
std::vector<std::size_t> preview_order(const std::vector<Size>& previews, std::uint32_t max_edge);
// Files larger than this are refused before they are read (the decoders'
// memory limit would refuse them anyway).
inline constexpr std::uint64_t kMaxWholeFile = 1'073'741'824;
}  // namespace detail

}  // namespace bfx_core::imaging::decode
