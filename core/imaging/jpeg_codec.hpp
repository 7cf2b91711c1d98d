// The libjpeg(-turbo) glue of the imaging module. libjpeg reports fatal
// errors by calling a handler that must not return; ours jumps back into a
// small frame that holds no C++ objects, so no destructor is ever skipped,
// and the error comes back as a value. Warnings are never printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/imaging/picture.hpp"

namespace bfx_core::imaging::jpeg_codec {

// A baseline JFIF stream of 8-bit RGB pixels: YCbCr 4:4:4, the standard
// tables scaled to `quality` (1..100), no EXIF or ICC. Error: libjpeg's text.
// `dpi` 0 leaves the JFIF density unset (aspect ratio 1:1).
std::expected<std::vector<std::uint8_t>, std::string> encode_rgb(const std::uint8_t* rgb, std::uint32_t width,
                                                                 std::uint32_t height, int quality,
                                                                 std::uint16_t dpi = 0);

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int components = 0;
  int precision = 0;
  bool progressive = false;
};

// Why the header could not be used.
struct HeaderError {
  bool no_frame = false;  // the stream has no frame header (tables only, or a scan first)
  std::string message;    // libjpeg's text otherwise
};

// One decompression of an in-memory stream. Not thread-safe; use one per call.
class Decoder {
 public:
  Decoder();
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // `bytes` must outlive the decoder.
  std::expected<Header, HeaderError> read_header(std::span<const std::uint8_t> bytes);
  // Chooses the DCT scale eighths/8 (1, 2, 4 or 8); returns the output size.
  std::expected<Size, std::string> set_scale(int eighths);
  // Starts decompression at the chosen scale.
  std::expected<void, std::string> start();
  // The next output row: output width × components bytes (grey, RGB or CMYK
  // as the header's component count says).
  std::expected<void, std::string> read_row(std::uint8_t* out);
  // After start(), before any row: only output columns from `x`, `width` of
  // them, are made. The decoder widens the span to its blocks; `x` and
  // `width` come back as the span each row then holds. Columns at the span's
  // edges may differ from a whole decode where chroma is subsampled.
  std::expected<void, std::string> crop_columns(std::uint32_t& x, std::uint32_t& width);
  // Passes over the next `rows` output rows without making them (their data
  // is still read). Rows just after a skip may differ from a whole decode
  // where chroma is subsampled.
  std::expected<void, std::string> skip_rows(std::uint32_t rows);
  // After start(): the output pixels a block row or column of the frame spans
  // (8 at full scale without subsampling, 16 with 2× subsampling).
  std::uint32_t block_span() const;
  // The index of the next output row.
  std::uint32_t next_row() const;
  // Ends decompression after the last row.
  std::expected<void, std::string> finish();
  // Whether the last error was libjpeg running out of memory.
  bool out_of_memory() const;
  // Whether the data so far ended early or was corrupt (a file a bad card cut
  // short): the rows it no longer gave are made up, grey or repeated.
  bool damaged() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace bfx_core::imaging::jpeg_codec
