/*
 * Lists the boxes of a byte range by walking their headers, each box's end being the start of the
 * next. A search by type runs over that same list and takes the first match. Only one level is
 * read: to go deeper, pass a box's body and end as the next range.
 */
#include "formats/bmff.hpp"

#include <algorithm>
#include <cstring>

namespace bfx_formats::bmff {

bool BoxHeader::is(std::string_view four) const {
  return four.size() == 4 && std::memcmp(type.data(), four.data(), 4) == 0;
}

// Shorter text leaves zero bytes at the end; longer text is cut to four.
FourCc fourcc(std::string_view four) {
  FourCc out{};
  std::memcpy(out.data(), four.data(), std::min<std::size_t>(4, four.size()));
  return out;
}

FormatResult<std::vector<BoxHeader>> children(const ByteSource& source, std::uint64_t start, std::uint64_t end) {
  std::vector<BoxHeader> boxes;
  const std::uint64_t limit = std::min(end, source.len());
  std::uint64_t pos = start;
  // A read that fails softly ends the listing with what was found.
  auto read = [&](std::uint64_t at, std::size_t n) { return util::soft(source.read_at(at, n)); };
  // The saturating sum keeps a start near the 64-bit maximum from wrapping round and passing the
  // check.
  while (bytes::saturating_add(pos, 8) <= limit && boxes.size() < kMaxBoxes) {
    auto head = read(pos, 8);
    if (!head) return fail(std::move(head.error()));
    if (!*head) break;
    std::uint64_t size = bytes::be32(**head, 0);
    BoxHeader box;
    box.start = pos;
    std::copy_n((**head).begin() + 4, 4, box.type.begin());
    std::uint64_t header_end = pos + 8;
    // Size 0 means the box runs to the end of the range.
    if (size == 0) {
      size = limit - pos;
    } else if (size == 1) {
      auto large = read(pos + 8, 8);
      if (!large) return fail(std::move(large.error()));
      if (!*large) break;
      size = bytes::be64(**large, 0);
      header_end = pos + 16;
    }
    if (box.is("uuid")) {
      auto ext = read(header_end, 16);
      if (!ext) return fail(std::move(ext.error()));
      if (!*ext) break;
      Uuid id;
      std::copy_n((**ext).begin(), 16, id.begin());
      box.uuid = id;
      header_end += 16;
    }
    std::uint64_t box_end;
    // A size smaller than its own header is damage: size 4 at position 0 ends at 4, before the
    // header's 8. Refusing it also guarantees that pos moves forward.
    if (bytes::add_overflows(pos, size, box_end) || box_end < header_end) break;
    box.body = header_end;
    box.end = std::min(box_end, limit);
    boxes.push_back(box);
    // The cut-off box is still listed, with its end clamped, but nothing can follow it.
    if (box_end > limit) break;
    pos = box_end;
  }
  return boxes;
}

FormatResult<std::optional<BoxHeader>> find_child(const ByteSource& source, std::uint64_t start, std::uint64_t end,
                                                  std::string_view type) {
  auto boxes = children(source, start, end);
  if (!boxes) return fail(std::move(boxes.error()));
  for (const auto& box : *boxes) {
    if (box.is(type)) return std::optional<BoxHeader>(box);
  }
  return std::optional<BoxHeader>();
}

}  // namespace bfx_formats::bmff
