// The safe side of the RAW interface: owned pixel buffers and readable errors.
// Every operation is stateless and may run on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "raw/bfx_raw.h"

namespace bfx_libraw {

// The error of every RAW operation.
class LibRawError {
 public:
  enum class Kind : std::uint8_t { Unavailable, Open, Unsupported, Decode, OutOfMemory };

  // The program was built without LibRaw (never made by this build; callers
  // that skip the text for it can still test for it).
  static LibRawError unavailable() { return LibRawError(Kind::Unavailable, {}); }
  static LibRawError open(std::string text) { return LibRawError(Kind::Open, std::move(text)); }
  static LibRawError unsupported(std::string text) { return LibRawError(Kind::Unsupported, std::move(text)); }
  static LibRawError decode(std::string text) { return LibRawError(Kind::Decode, std::move(text)); }
  static LibRawError out_of_memory() { return LibRawError(Kind::OutOfMemory, {}); }

  Kind kind() const { return kind_; }
  // The carried text (empty for Unavailable and OutOfMemory).
  const std::string& text() const { return text_; }
  // The display text, for example "unsupported or corrupt RAW file: open: ...".
  std::string to_string() const;

  friend bool operator==(const LibRawError&, const LibRawError&) = default;

 private:
  LibRawError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

template <class T>
using RawResult = std::expected<T, LibRawError>;

}  // namespace bfx_libraw

namespace bfx_libraw::native {

// The pixel cap of every call into LibRaw: 400 megapixels.
inline constexpr std::uint64_t kMaxPixels = 400'000'000;

// 8-bit RGB, row-major, width × height × 3 bytes.
struct RawRgb8 {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Linear Rec. 2020 RGB, width × height × 3 unsigned 16-bit samples, row-major.
struct RawRgb16 {
  std::vector<std::uint16_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A thumbnail: 8-bit RGB pixels for a bitmap, or a JPEG stream.
struct RawThumb {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_bitmap = false;
};

// LibRaw's demosaiced decode as 8-bit sRGB, already upright.
RawResult<RawRgb8> decode(const std::filesystem::path& path, bool half_size, bool use_camera_wb, bool auto_bright);
// The scene-referred decode: linear 16-bit Rec. 2020 with camera white
// balance, highlight blending and no automatic brightness; grey replicated.
RawResult<RawRgb16> decode_linear(const std::filesystem::path& path, bool half_size);
// The best embedded thumbnail; absent when the file has none that is usable.
RawResult<std::optional<RawThumb>> thumbnail(const std::filesystem::path& path);

// Internal steps, visible to the tests.
namespace detail {
// Open (missing, unreadable, a folder) or Unsupported (empty) before LibRaw runs.
RawResult<void> check_file(const std::filesystem::path& path);
RawResult<std::vector<std::uint8_t>> copy_bytes(std::span<const std::uint8_t> bytes);
// Cuts padding of 0x00 and 0xFF bytes after the last end-of-image marker.
void trim_jpeg_padding(std::vector<std::uint8_t>& jpeg);
RawResult<std::vector<std::uint8_t>> to_rgb8(const std::uint8_t* bytes, std::uint64_t length, std::uint32_t width,
                                             std::uint32_t height, int colours, int bits);
LibRawError map_error(int code, const bfx_raw_output& record);
// The record's size: Decode "empty image", or Unsupported above 400 MP.
RawResult<void> check_size(const bfx_raw_output& record);
}  // namespace detail

}  // namespace bfx_libraw::native
