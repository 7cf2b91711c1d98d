/*
 * Finds boxes in an MP4 or QuickTime style file by reading their headers through one open
 * descriptor, without loading the file as a whole. open takes the descriptor and the file size,
 * children lists the boxes directly inside another, walk searches down through known containers,
 * and payload fetches the bytes of one box. Entries hold absolute file offsets, with start already
 * past the header. Read failures are returned as errors, whereas a box size that makes no sense
 * just ends the list at that level.
 */
#include "video/boxes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/util/file.hpp"

namespace bfx_video::boxes {

namespace {
// Widening before the shift matters: a byte of 0x80 or more would otherwise be shifted into the
// sign bit of an int.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

bool header_char(std::uint8_t c) {
  return c == ' ' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// walk descends only into these kinds. The contents of other boxes, such as the media data in
// mdat, are not taken for boxes.
constexpr std::array<std::string_view, 11> kContainers = {"moov", "trak", "mdia", "minf", "stbl", "dinf",
                                                          "edts", "udta", "meta", "tapt", "NCDT"};
}  // namespace

IoResult<Boxes> Boxes::open(const std::filesystem::path& path) {
  // Only a regular file: a FIFO in a clip's place would hold the probe for ever.
  auto opened = bfx_core::util::open_regular(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  struct stat st {};
  // Asks the open descriptor rather than the path, so the size belongs to the file that is
  // actually read.
  if (::fstat(opened->get(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
  return Boxes(std::move(*opened), static_cast<std::uint64_t>(st.st_size));
}

IoResult<void> Boxes::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // An offset past what off_t holds is a box that claims more than any file has.
  if (offset > static_cast<std::uint64_t>(INT64_MAX) - out.size()) return std::unexpected(unexpected_eof());
  const auto read = bfx_core::util::read_all_at(fd_.get(), out, offset);
  if (read.error != 0) return std::unexpected(IoError::from_errno(read.error));
  // A short read counts as an error, so success means that out is completely filled.
  if (read.got < out.size()) return std::unexpected(unexpected_eof());
  return {};
}

IoResult<std::vector<BoxEntry>> Boxes::children_in(std::uint64_t start, std::uint64_t end) const {
  std::vector<BoxEntry> list;
  std::uint64_t pos = start;
  // Testing pos <= end first keeps the subtraction from wrapping. Fewer than 8 bytes left cannot
  // hold a header and are ignored.
  while (pos <= end && end - pos >= 8) {
    std::uint8_t head[8];
    if (auto r = read_at(pos, head); !r) return std::unexpected(r.error());
    const std::uint32_t size32 = be32(head);
    std::uint64_t box_size = 0;
    std::uint64_t header = 8;
    // A size of 1 means the real size follows as 64 bits, which makes the header 16 bytes; a size
    // of 0 means the box runs to the end of its parent.
    if (size32 == 1) {
      std::uint8_t large[8];
      if (auto r = read_at(pos + 8, large); !r) return std::unexpected(r.error());
      box_size = be64(large);
      header = 16;
    } else if (size32 == 0) {
      box_size = end - pos;
    } else {
      box_size = size32;
    }
    // A size below its own header, for example 4, would make the loop advance by too little or,
    // with 0, not at all. Boxes found so far are kept.
    if (box_size < header) break;
    // Compared with the space left instead of adding to pos, since a huge 64-bit size could wrap
    // the sum.
    if (box_size > end - pos) break;
    BoxEntry entry;
    entry.start = pos + header;
    entry.end = pos + box_size;
    std::copy(head + 4, head + 8, entry.kind.begin());
    list.push_back(entry);
    pos = entry.end;
  }
  return list;
}

IoResult<std::vector<BoxEntry>> Boxes::children(const BoxEntry& box) const {
  std::uint64_t start = box.start;
  // In ISO files meta has 4 bytes of version and flags before its children, in QuickTime it has
  // none. If the first 8 bytes look like a box header, say size 33 and "hdlr", they are taken as
  // one; four zero bytes read as size 0, so the children start 4 bytes later.
  if (box.is("meta") && box.end - box.start >= 12) {
    std::uint8_t head[8];
    if (auto r = read_at(box.start, head); !r) return std::unexpected(r.error());
    const bool quicktime =
        be32(head) >= 8 && std::all_of(head + 4, head + 8, [](std::uint8_t c) { return header_char(c); });
    if (!quicktime) start += 4;
  }
  return children_in(start, box.end);
}

IoResult<void> Boxes::walk(const BoxEntry& parent, std::string_view kind, unsigned depth,
                           std::vector<BoxEntry>& out) const {
  // Bounds the recursion for deeply nested files; deeper levels are left out without an error.
  if (depth > 8) return {};
  auto kids = children(parent);
  if (!kids) return std::unexpected(kids.error());
  for (const auto& child : *kids) {
    // Added before descending, so matches come in file order with a parent ahead of its
    // descendants.
    if (child.is(kind)) out.push_back(child);
    const std::string_view k(child.kind.data(), 4);
    if (std::find(kContainers.begin(), kContainers.end(), k) != kContainers.end()) {
      if (auto r = walk(child, kind, depth + 1, out); !r) return r;
    }
  }
  return {};
}

IoResult<std::vector<std::uint8_t>> Boxes::payload(const BoxEntry& box) const {
  // A longer box is cut to kMaxPayload without an error, so the result can be shorter than the
  // box.
  const std::uint64_t length = std::min<std::uint64_t>(box.end - box.start, kMaxPayload);
  std::vector<std::uint8_t> bytes;
  if (length == 0) {
    // Nothing is read for an empty box, but a failing seek is still reported. The clamp keeps the
    // offset from turning negative in the cast.
    if (::lseek(fd_.get(), static_cast<off_t>(std::min<std::uint64_t>(box.start, INT64_MAX)), SEEK_SET) < 0)
      return std::unexpected(IoError::from_errno(errno));
    return bytes;
  }
  bytes.resize(length);
  if (auto r = read_at(box.start, bytes); !r) return std::unexpected(r.error());
  return bytes;
}

}  // namespace bfx_video::boxes
