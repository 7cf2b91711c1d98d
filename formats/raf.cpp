/*
 * Reads the fixed RAF header and builds metadata from the two places it points to. The EXIF data
 * of the embedded JPEG supplies the record, then the RAF metadata block may overwrite its width
 * and height. A missing or unreadable block leaves the JPEG's values as they are.
 */
#include "formats/raf.hpp"

#include "formats/jpeg.hpp"

namespace bfx_formats::raf {

FormatResult<RafHeader> header(const ByteSource& source) {
  auto head = source.read_at(0, 100);
  if (!head) return fail(std::move(head.error()));
  if (!bytes::starts_with(*head, "FUJIFILMCCD-RAW")) return fail(FormatError::invalid("not a RAF file"));
  const ByteView h(*head);
  // Four consecutive big-endian words, in the order of the struct's members.
  return RafHeader{bytes::be32(h, 84), bytes::be32(h, 88), bytes::be32(h, 92), bytes::be32(h, 96)};
}

FormatResult<Metadata> read_metadata(const ByteSource& source) {
  auto head = header(source);
  if (!head) return fail(std::move(head.error()));
  Metadata m;
  auto jpeg_header = jpeg::scan_header(source, head->jpeg_offset);
  // A JPEG that does not parse is tolerated, and the record simply starts out empty.
  if (!jpeg_header && jpeg_header.error().is_io()) return fail(std::move(jpeg_header.error()));
  if (jpeg_header && jpeg_header->exif) {
    auto embedded = tagset::embedded_tiff_metadata(source, jpeg_header->exif->first, jpeg_header->exif->second);
    if (!embedded) return fail(std::move(embedded.error()));
    m = std::move(embedded->second);
  }
  // Fewer than 4 bytes could not hold the record count read below.
  if (head->meta_length < 4 || head->meta_offset == 0) return m;
  const std::size_t want = std::min<std::size_t>(head->meta_length, kMaxMetaBytes);
  auto block_read = util::soft(source.read_at(head->meta_offset, want));
  if (!block_read) return fail(std::move(block_read.error()));
  if (!*block_read) return m;
  const Bytes& block = **block_read;
  const std::uint32_t count = bytes::be32(block, 0);
  if (count == 0) return m;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> full;
  std::size_t pos = 4;
  for (std::uint32_t record = 0; record < std::min(count, kMaxMetaRecords) && pos + 4 <= block.size(); ++record) {
    const std::uint16_t tag = bytes::be16(block, pos);
    const std::uint16_t size = bytes::be16(block, pos + 2);
    if ((tag == 0x111 || tag == 0x100) && size >= 4 && pos + 8 <= block.size()) {
      const std::uint32_t height = bytes::be16(block, pos + 4);
      const std::uint32_t width = bytes::be16(block, pos + 6);
      if (height != 0 && width != 0) {
        // Tag 0x111 settles the size at once, while 0x100 is only remembered in case no 0x111
        // follows. Both store height before width.
        if (tag == 0x111) {
          m.width = width;
          m.height = height;
          return m;
        }
        full = {width, height};
      }
    }
    // Each record is a 4-byte header plus its data, so one at 4 with size 4 is followed by one at
    // 12.
    pos += 4 + std::size_t{size};
  }
  if (full) {
    m.width = full->first;
    m.height = full->second;
  }
  return m;
}

}  // namespace bfx_formats::raf
