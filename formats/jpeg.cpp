/*
 * Reads JPEG structure marker by marker without decoding the picture. scan_header walks the
 * segments up to the frame header, and info builds on it, adding the orientation from the Exif
 * block. find_end goes on through the scans to the end-of-image marker; searches from several
 * starts in one source can share a ScanMemo, which remembers stretches known to hold no marker.
 * Limits on markers and span bound the work on damaged input.
 */
#include "formats/jpeg.hpp"

#include <algorithm>

#include "formats/tiff.hpp"

namespace bfx_formats::jpeg {

namespace {

// C4, C8 and CC lie in the same range but do not start a frame: Huffman tables, a reserved code
// and arithmetic conditioning.
bool is_sof(std::uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }
bool has_no_length(std::uint8_t m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD7); }

}  // namespace

FormatResult<JpegHeader> scan_header(const ByteSource& source, std::uint64_t start) {
  auto soi = source.read_at(start, 3);
  if (!soi) return fail(std::move(soi.error()));
  if ((*soi)[0] != 0xFF || (*soi)[1] != 0xD8 || (*soi)[2] != 0xFF)
    return fail(FormatError::invalid("missing JPEG SOI"));
  // The third byte checked above already belongs to the next marker, so the walk starts at it.
  std::uint64_t pos = start + 2;
  unsigned markers = 1;
  JpegHeader header;
  for (;;) {
    auto mark = source.read_at(pos, 2);
    if (!mark) return fail(std::move(mark.error()));
    if ((*mark)[0] != 0xFF) return fail(FormatError::invalid("expected JPEG marker"));
    const std::uint8_t m = (*mark)[1];
    if (m == 0x00) return fail(FormatError::invalid("invalid JPEG marker"));
    if (m == 0xD8 || m == 0xD9 || m == 0xDA) return fail(FormatError::invalid("JPEG has no frame header"));
    std::uint64_t next;
    if (m == 0xFF) {
      // A fill byte: moving by one lets the second 0xFF be read as the start of the marker.
      next = pos + 1;
    } else if (has_no_length(m)) {
      next = pos + 2;
    } else {
      auto len_bytes = source.read_at(pos + 2, 2);
      if (!len_bytes) return fail(std::move(len_bytes.error()));
      const std::uint16_t length = bytes::be16(*len_bytes, 0);
      if (length < 2) return fail(FormatError::invalid("bad JPEG segment length"));
      if (is_sof(m)) {
        auto sof = source.read_at(pos + 4, 6);
        if (!sof) return fail(std::move(sof.error()));
        const ByteView s(*sof);
        const std::uint8_t n = s[5];
        // The length includes its own two bytes; six fixed bytes and three per component must fit,
        // so three components need at least 17.
        if (length - 2 < 3 * n + 6) return fail(FormatError::invalid("short SOF segment"));
        // The height is stored before the width, hence offset 3 for the width and 1 for the
        // height.
        header.frame = JpegFrame{bytes::be16(s, 3), bytes::be16(s, 1), m, s[0], n};
        return header;
      }
      if (m == 0xE1 && !header.exif && length - 2 >= 7) {
        auto id = source.read_at(pos + 4, 6);
        if (!id) return fail(std::move(id.error()));
        // The explicit 5 keeps the zero byte in the comparison. Marker, length and identifier take
        // 10 bytes, so a length of 108 leaves 100 bytes of TIFF data. The first such segment wins.
        if (bytes::starts_with(*id, std::string_view("Exif\0", 5))) header.exif = {{pos + 10, length - 8u}};
      }
      next = pos + 2 + length;
    }
    // Fill bytes count as markers too, so the loop ends even on a long run of 0xFF.
    if (markers >= kMaxHeaderMarkers || next - start > kMaxHeaderSpan) {
      return fail(FormatError::invalid("JPEG frame header not found"));
    }
    ++markers;
    pos = next;
  }
}

std::optional<JpegInfo> info(ByteView jpeg) {
  SliceSource source(jpeg);
  auto header = scan_header(source, 0);
  if (!header) return std::nullopt;
  const JpegFrame& f = header->frame;
  JpegInfo out;
  out.width = f.width;
  out.height = f.height;
  out.components = f.components;
  out.progressive = f.marker == 0xC2 || f.marker == 0xC6 || f.marker == 0xCA || f.marker == 0xCE;
  if (header->exif) {
    // Offsets in the TIFF data count from its own start, which the window provides. Damage in here
    // leaves the orientation unset but keeps the rest of the result.
    Window exif = Window::clamped(source, header->exif->first, header->exif->second);
    auto tiff_header = tiff::parse_header(exif);
    if (tiff_header) {
      tiff::Tiff reader{&exif, tiff_header->big_endian};
      auto ifd0 = reader.read_ifd(tiff_header->first_ifd);
      if (ifd0) {
        auto orientation = reader.uint(*ifd0, 274);
        if (orientation && *orientation && **orientation >= 1 && **orientation <= 8) {
          out.orientation = static_cast<std::uint16_t>(**orientation);
        }
      }
    }
  }
  return out;
}

std::uint64_t ScanMemo::skip(std::uint64_t pos) const {
  // Keys are range starts and values their exclusive ends. Stored ranges never overlap, so only
  // the last one starting at or before pos can contain it: with [100, 500), 300 gives 500 and 500
  // stays.
  auto it = free_.upper_bound(pos);
  if (it == free_.begin()) return pos;
  --it;
  return pos < it->second ? it->second : pos;
}

void ScanMemo::record(std::uint64_t from, std::uint64_t to) {
  // Also covers a scan start that a segment length pushed past the limit.
  if (from >= to) return;
  // Merge with every range that overlaps or touches [from, to).
  auto it = free_.upper_bound(from);
  // Steps back when the previous range reaches from: with [10, 20) and [30, 40) stored, adding
  // [20, 30) leaves the single range [10, 40).
  if (it != free_.begin() && std::prev(it)->second >= from) --it;
  while (it != free_.end() && it->first <= to) {
    from = std::min(from, it->first);
    to = std::max(to, it->second);
    it = free_.erase(it);
  }
  if (free_.size() >= kMaxRanges) return;  // bounded memory; only speed is lost
  free_.emplace(from, to);
}

FormatResult<std::optional<std::uint64_t>> find_end(const ByteSource& source, std::uint64_t start,
                                                    std::uint64_t max_length, ScanMemo* memo) {
  using End = std::optional<std::uint64_t>;
  // Damaged data means "no end"; only Io errors come back.
  auto soft_read = [&](std::uint64_t at, std::size_t n) -> FormatResult<std::optional<Bytes>> {
    return util::soft(source.read_at(at, n));
  };
  // Saturation keeps a large max_length from wrapping to a limit before start.
  const std::uint64_t limit = std::min(source.len(), bytes::saturating_add(start, max_length));
  auto soi = soft_read(start, 2);
  if (!soi) return fail(std::move(soi.error()));
  if (!*soi || (**soi)[0] != 0xFF || (**soi)[1] != 0xD8) return End();
  if (bytes::saturating_add(start, 4) > limit) return End();
  std::uint64_t pos = start + 2;
  for (unsigned count = 0; count < kMaxEndMarkers && pos + 2 <= limit; ++count) {
    auto mark = soft_read(pos, 2);
    if (!mark) return fail(std::move(mark.error()));
    if (!*mark || (**mark)[0] != 0xFF) return End();
    const std::uint8_t m = (**mark)[1];
    if (m == 0xD9) return End(pos + 2);
    if (m == 0x00 || m == 0xD8) return End();
    if (m == 0xFF) {
      pos += 1;
      continue;
    }
    if (has_no_length(m)) {
      pos += 2;
      continue;
    }
    auto len_bytes = soft_read(pos + 2, 2);
    if (!len_bytes) return fail(std::move(len_bytes.error()));
    if (!*len_bytes) return End();
    const std::uint16_t length = bytes::be16(**len_bytes, 0);
    if (length < 2) return End();
    // May land beyond the limit; the loop conditions then end the search.
    pos += 2 + length;
    if (m != 0xDA) continue;
    // Entropy-coded data: find the next marker that is not a stuffed zero, a
    // fill byte or a restart marker.
    bool found = false;
    const std::uint64_t scan_start = pos;
    while (!found && pos < limit) {
      if (memo) {
        pos = memo->skip(pos);
        if (pos >= limit) break;
      }
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kScanChunk, limit - pos));
      auto chunk = soft_read(pos, n);
      if (!chunk) return fail(std::move(chunk.error()));
      if (!*chunk) return End();
      const Bytes& c = **chunk;
      std::size_t i = 0;
      for (; i < c.size(); ++i) {
        if (c[i] != 0xFF) continue;
        if (i + 1 == c.size()) break;  // the marker may continue in the next chunk
        const std::uint8_t next = c[i + 1];
        if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7)) {
          found = true;
          break;
        }
      }
      if (found) {
        // Leaves pos on the marker's 0xFF for the outer loop, which may find the end or the
        // segments of a further scan.
        pos += i;
      } else if (i < c.size() && c.size() > 1) {
        pos += i;  // restart the next chunk at the trailing 0xFF
      } else if (i < c.size()) {
        break;  // a lone 0xFF as the last byte before the limit
      } else {
        pos += c.size();
      }
    }
    // Whether a marker begins at a byte depends on that byte and the next alone, so the range
    // holds for any start. Without a marker, the last byte before the limit is left out because
    // its successor was not seen: a limit of 1000 records up to 999.
    if (memo) memo->record(scan_start, found ? pos : limit - 1);
    if (!found) return End();
  }
  return End();
}

}  // namespace bfx_formats::jpeg
