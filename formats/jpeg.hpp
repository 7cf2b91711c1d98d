// JPEG marker structure: the frame header and EXIF block, facts of a JPEG in
// memory, and the end of a JPEG stream embedded in a larger file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "formats/source.hpp"

namespace bfx_formats::jpeg {

struct JpegFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t marker = 0;  // second byte of the SOF marker
  std::uint8_t precision = 0;
  std::uint8_t components = 0;
};

struct JpegHeader {
  // Offset of the TIFF header inside the source and the TIFF data's length.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> exif;
  JpegFrame frame;
};

struct JpegInfo {
  std::optional<std::uint16_t> orientation;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool progressive = false;
  std::uint8_t components = 0;
};

inline constexpr unsigned kMaxHeaderMarkers = 512;
inline constexpr std::uint64_t kMaxHeaderSpan = 4194304;
inline constexpr unsigned kMaxEndMarkers = 2048;
inline constexpr std::size_t kScanChunk = 65536;

// Ranges of a source known to hold no marker that ends entropy-coded data.
// Shared by the find_end calls over one source so that scan data is searched
// once, however many candidate streams overlap it.
class ScanMemo {
 public:
  static constexpr std::size_t kMaxRanges = 65536;
  // The first position at or after `pos` that is not known to be free.
  std::uint64_t skip(std::uint64_t pos) const;
  // No marker starts in [from, to).
  void record(std::uint64_t from, std::uint64_t to);
  std::size_t ranges() const { return free_.size(); }

 private:
  std::map<std::uint64_t, std::uint64_t> free_;  // start -> end, disjoint
};

// Walks marker segments from the SOI at `start` to the first frame header.
FormatResult<JpegHeader> scan_header(const ByteSource& source, std::uint64_t start);
// Width, height, coding and EXIF orientation of a JPEG held in memory; none
// when its header cannot be scanned.
std::optional<JpegInfo> info(ByteView jpeg);
// The offset just past the EOI of the stream starting at `start`, looking at
// most `max_length` bytes; none for a damaged or unfinished stream.
FormatResult<std::optional<std::uint64_t>> find_end(const ByteSource& source, std::uint64_t start,
                                                    std::uint64_t max_length, ScanMemo* memo = nullptr);

}  // namespace bfx_formats::jpeg
