/*
 * Turns a PNG, WebP or HEIF file into a metadata record by walking its chunks or boxes for an EXIF
 * block and a pixel size, which finish() joins. The PNG and WebP readers step through the source
 * by absolute offset and pass an EXIF chunk to tags_from_payload(). The HEIF reader makes two
 * passes: extract_heif_exif() reads through a BufferedStream while locate_exif() maps the EXIF
 * item to byte extents, then the bmff helpers look for the size. Stream errors other than
 * operating system ones do not stop a HEIF read, so a damaged item table need not cost the pixel
 * size.
 */
#include "formats/other.hpp"

#include <algorithm>
#include <cstring>

#include "formats/bmff.hpp"

namespace bfx_formats::other {

namespace {

using source::SeekFrom;
using source::SourceReader;
using source::StreamError;

// The common end of the PNG, WebP and HEIF readers.
Metadata finish(const TagSet& set, std::optional<std::pair<std::uint32_t, std::uint32_t>> container_size) {
  // The size found in the container wins over the one the tags state. With neither, the record
  // keeps what to_metadata() put there.
  Metadata m = set.to_metadata();
  auto size = container_size ? container_size : set.pixel_dims();
  if (size) {
    m.width = size->first;
    m.height = size->second;
  }
  return m;
}

// Has three outcomes that callers must keep apart: an error, which they pass on; an empty
// optional, on which they stop the walk or skip the item; and the bytes.
FormatResult<std::optional<Bytes>> soft_read(const ByteSource& source, std::uint64_t at, std::size_t n) {
  return util::soft(source.read_at(at, n));
}

// A stream over a source with a 64 KiB read buffer.
class BufferedStream {
 public:
  explicit BufferedStream(const ByteSource& source) : reader_(source) { buffer_.reserve(kHeifBuffer); }

  std::uint64_t position() const { return position_; }

  // Exactly n bytes, or an error (an unexpected end for a short stream).
  std::expected<Bytes, StreamError> read_exact(std::size_t n) {
    // The reservation is capped because n can come straight from a length field in the file. A
    // huge stated length then costs memory only as bytes really arrive.
    Bytes out;
    out.reserve(std::min<std::size_t>(n, kHeifBuffer));
    while (out.size() < n) {
      // A used-up buffer and the initial empty one look the same here, so the first read needs no
      // special case.
      if (cursor_ == buffer_.size()) {
        auto filled = fill();
        if (!filled) return std::unexpected(filled.error());
        // A refill that succeeds with no bytes means the source has ended. Without this test the
        // loop would never finish.
        if (buffer_.empty()) return std::unexpected(eof());
      }
      const std::size_t take = std::min(n - out.size(), buffer_.size() - cursor_);
      out.insert(out.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(cursor_),
                 buffer_.begin() + static_cast<std::ptrdiff_t>(cursor_ + take));
      cursor_ += take;
      position_ += take;
    }
    return out;
  }

  std::expected<void, StreamError> seek_to(std::uint64_t position) {
    // The file offset of buffer_[0]. A target inside the buffer only moves the cursor: with 65536
    // bytes buffered from 0, a seek to 5000 sets cursor_ to 5000 and reads nothing. A target just
    // past the last byte is accepted too and makes the next read refill.
    const std::uint64_t buffer_start = position_ - cursor_;
    if (position >= buffer_start && position <= buffer_start + buffer_.size()) {
      cursor_ = static_cast<std::size_t>(position - buffer_start);
    } else {
      // The buffer is emptied before the reader moves, so if the seek fails, an empty buffer at
      // the old position_ still satisfies the relation between the fields.
      buffer_.clear();
      cursor_ = 0;
      auto moved = reader_.seek_to(position);
      if (!moved) return std::unexpected(moved.error());
    }
    position_ = position;
    return {};
  }

  static StreamError eof() { return StreamError{StreamError::Kind::UnexpectedEof, {}, "failed to fill whole buffer"}; }

 private:
  // Replaces the whole buffer with bytes from position_, so it may run only once the buffered
  // bytes are used up. On failure the buffer is left empty with the cursor at 0.
  std::expected<void, StreamError> fill() {
    auto moved = reader_.seek_to(position_);
    if (!moved) return std::unexpected(moved.error());
    buffer_.resize(kHeifBuffer);
    auto got = reader_.read(buffer_);
    if (!got) {
      buffer_.clear();
      cursor_ = 0;
      return std::unexpected(got.error());
    }
    // A short read shrinks the buffer to what arrived, so stale zero bytes from the resize are
    // never handed out.
    buffer_.resize(*got);
    cursor_ = 0;
    return {};
  }

  SourceReader reader_;
  Bytes buffer_;
  // Index of the next unread byte in buffer_. The difference position_ - cursor_ must stay the
  // file offset of buffer_[0]; seek_to() relies on it, so both fields move together.
  std::size_t cursor_ = 0;
  std::uint64_t position_ = 0;
};

// Absolute file offsets of one box: start is its header, body the first byte after the 8 or 16
// byte header, and end one past its last byte.
struct StreamBox {
  std::uint64_t start, body, end;
  std::array<std::uint8_t, 4> type;
  bool is(std::string_view t) const { return std::memcmp(type.data(), t.data(), 4) == 0; }
};

// The box header at the stream's position; `limit` is the end of the
// enclosing range (a size-0 box reaches it).
std::expected<StreamBox, StreamError> next_box(BufferedStream& s, std::uint64_t limit) {
  StreamBox box{};
  box.start = s.position();
  auto head = s.read_exact(8);
  if (!head) return std::unexpected(head.error());
  std::uint64_t size = bytes::be32(*head, 0);
  std::copy_n(head->begin() + 4, 4, box.type.begin());
  box.body = box.start + 8;
  // A 32-bit size of 1 means the real size follows as 64 bits, which moves the body 8 bytes on.
  // For a box at 100, the body starts at 116 instead of 108.
  if (size == 1) {
    auto large = s.read_exact(8);
    if (!large) return std::unexpected(large.error());
    size = bytes::be64(*large, 0);
    box.body += 8;
  }
  if (size == 0) size = limit - box.start;
  std::uint64_t end;
  // Rejects a size that wraps, is smaller than its own header or leaves the enclosing range. A box
  // at 100 with size 5 would end at 105, before its body at 108. Since end is thus always beyond
  // start, callers that seek to it make progress.
  if (bytes::add_overflows(box.start, size, end) || end < box.body || end > limit) {
    return std::unexpected(StreamError{StreamError::Kind::InvalidInput, {}, "invalid box size"});
  }
  box.end = end;
  return box;
}

// Reads a big-endian number of width bytes, so 01 02 gives 258. Width 0 consumes nothing and gives
// 0, which is how optional "iloc" fields are treated as absent. Widths above 8 would lose the high
// bytes.
std::expected<std::uint64_t, StreamError> read_uint(BufferedStream& s, unsigned width) {
  if (width == 0) return 0;
  auto b = s.read_exact(width);
  if (!b) return std::unexpected(b.error());
  std::uint64_t v = 0;
  for (std::uint8_t byte : *b) v = v << 8 | byte;
  return v;
}

struct Extent {
  std::uint64_t offset, length;
};

// Bounds three loops separately: the children of "meta", the entries of "iinf" and the items of
// "iloc".
constexpr unsigned kMaxItems = 4096;
constexpr unsigned kMaxExtents = 256;

// Finds the EXIF item in "iinf" and its extents in "iloc" inside "meta".
std::expected<std::optional<std::vector<Extent>>, StreamError> locate_exif(BufferedStream& s, const StreamBox& meta) {
  using Found = std::optional<std::vector<Extent>>;
  std::optional<std::uint32_t> exif_id;
  // Extents are gathered for all usable items and matched at the end, because "iloc" may come
  // before "iinf" has told which id is the EXIF item.
  std::vector<std::pair<std::uint32_t, std::vector<Extent>>> locations;
  // "meta" starts with 4 bytes of version and flags, so its first child lies 4 bytes into the
  // body.
  auto moved = s.seek_to(meta.body + 4);
  if (!moved) return std::unexpected(moved.error());
  for (unsigned count = 0; count < kMaxItems && s.position() + 8 <= meta.end; ++count) {
    auto child = next_box(s, meta.end);
    if (!child) return std::unexpected(child.error());
    if (child->is("iinf")) {
      auto version = read_uint(s, 4);
      if (!version) return std::unexpected(version.error());
      // The version is the top byte of the 4 just read. Version 0 stores a 16-bit entry count,
      // later ones 32 bits.
      auto entries = read_uint(s, (*version >> 24) == 0 ? 2 : 4);
      if (!entries) return std::unexpected(entries.error());
      for (std::uint64_t i = 0; i < std::min<std::uint64_t>(*entries, kMaxItems) && s.position() + 8 <= child->end;
           ++i) {
        auto infe = next_box(s, child->end);
        if (!infe) return std::unexpected(infe.error());
        if (infe->is("infe")) {
          auto infe_version = read_uint(s, 4);
          if (!infe_version) return std::unexpected(infe_version.error());
          const unsigned v = static_cast<unsigned>(*infe_version >> 24);
          // Entries before version 2 carry no four-character item type, so they cannot be
          // recognised as EXIF and are passed over.
          if (v >= 2) {
            auto id = read_uint(s, v == 2 ? 2 : 4);
            if (!id) return std::unexpected(id.error());
            auto rest = s.read_exact(6);  // protection index, item type
            if (!rest) return std::unexpected(rest.error());
            if (std::memcmp(rest->data() + 2, "Exif", 4) == 0 && !exif_id) exif_id = static_cast<std::uint32_t>(*id);
          }
        }
        // Jumps to the stated end however much of the entry was read, since names and other
        // trailing fields are left unread.
        auto skip = s.seek_to(infe->end);
        if (!skip) return std::unexpected(skip.error());
      }
    } else if (child->is("iloc")) {
      auto head = read_uint(s, 4);
      if (!head) return std::unexpected(head.error());
      const unsigned version = static_cast<unsigned>(*head >> 24);
      auto sizes = s.read_exact(2);
      if (!sizes) return std::unexpected(sizes.error());
      // Two field widths are packed in each byte, high half first: 0x44 means 4-byte offsets and
      // 4-byte lengths. The index width exists only from version 1 on.
      const unsigned offset_size = (*sizes)[0] >> 4, length_size = (*sizes)[0] & 15;
      const unsigned base_size = (*sizes)[1] >> 4, index_size = version >= 1 ? ((*sizes)[1] & 15) : 0;
      for (unsigned w : {offset_size, length_size, base_size, index_size}) {
        if (w != 0 && w != 4 && w != 8) {
          return std::unexpected(StreamError{StreamError::Kind::InvalidInput, {}, "invalid iloc field size"});
        }
      }
      auto items = read_uint(s, version < 2 ? 2 : 4);
      if (!items) return std::unexpected(items.error());
      for (std::uint64_t i = 0; i < std::min<std::uint64_t>(*items, kMaxItems) && s.position() < child->end; ++i) {
        auto id = read_uint(s, version < 2 ? 2 : 4);
        if (!id) return std::unexpected(id.error());
        // Version 0 has no construction method field, so its items count as method 0. Later
        // versions hold it in the low 4 bits.
        std::uint64_t method = 0;
        if (version >= 1) {
          auto m = read_uint(s, 2);
          if (!m) return std::unexpected(m.error());
          method = *m & 15;
        }
        auto reference = read_uint(s, 2);
        if (!reference) return std::unexpected(reference.error());
        auto base = read_uint(s, base_size);
        if (!base) return std::unexpected(base.error());
        auto extent_count = read_uint(s, 2);
        if (!extent_count) return std::unexpected(extent_count.error());
        if (*extent_count > kMaxExtents) {
          return std::unexpected(StreamError{StreamError::Kind::InvalidInput, {}, "too many iloc extents"});
        }
        std::vector<Extent> extents;
        for (std::uint64_t e = 0; e < *extent_count; ++e) {
          if (index_size) {
            auto index = read_uint(s, index_size);
            if (!index) return std::unexpected(index.error());
          }
          auto offset = read_uint(s, offset_size);
          if (!offset) return std::unexpected(offset.error());
          auto length = read_uint(s, length_size);
          if (!length) return std::unexpected(length.error());
          // A sum too large for 64 bits sticks at the maximum instead of wrapping round to a low
          // offset that would read unrelated data.
          extents.push_back({bytes::saturating_add(*base, *offset), *length});
        }
        // Only items stored in this file by offset (construction method 0).
        if (method == 0 && *reference == 0) locations.emplace_back(static_cast<std::uint32_t>(*id), std::move(extents));
      }
    }
    auto skip = s.seek_to(child->end);
    if (!skip) return std::unexpected(skip.error());
  }
  // An empty result means there is no EXIF item, or none whose bytes can be reached by offset. It
  // is not an error. If an id is listed twice, the first entry is used.
  if (!exif_id) return Found();
  for (auto& [id, extents] : locations) {
    if (id == *exif_id) return Found(std::move(extents));
  }
  return Found();
}

}  // namespace

// Error and block are independent: both stay empty for a file without "meta" or EXIF item, and
// both can be set when a later extent fails after enough bytes were collected.
HeifExif extract_heif_exif(const ByteSource& source) {
  HeifExif out;
  BufferedStream s(source);
  const std::uint64_t total = source.len();
  std::optional<StreamBox> meta;
  for (unsigned count = 0; count < bmff::kMaxBoxes && s.position() + 8 <= total; ++count) {
    auto box = next_box(s, total);
    if (!box) {
      out.error = box.error();
      return out;
    }
    if (box->is("meta")) {
      // The first "meta" box ends the search; locate_exif() seeks into it by itself.
      meta = *box;
      break;
    }
    auto skip = s.seek_to(box->end);
    if (!skip) {
      out.error = skip.error();
      return out;
    }
  }
  if (!meta) return out;
  auto extents = locate_exif(s, *meta);
  if (!extents) {
    out.error = extents.error();
    return out;
  }
  if (!*extents) return out;
  // The item: a 4-byte offset to the TIFF header, then the EXIF data.
  Bytes item;
  for (const auto& extent : **extents) {
    // item.size() never exceeds the cap, so the subtraction cannot wrap (a
    // sum of 64-bit lengths could).
    if (extent.length > kMaxExifPayload + 4 - item.size()) {
      out.error = StreamError{StreamError::Kind::InvalidInput, {}, "EXIF item too large"};
      // Leaving the loop rather than the function keeps the extents already read, so the code
      // below can still cut a partial block from them.
      break;
    }
    auto moved = s.seek_to(extent.offset);
    auto data = moved ? s.read_exact(static_cast<std::size_t>(extent.length))
                      : std::expected<Bytes, StreamError>(std::unexpected(moved.error()));
    if (!data) {
      out.error = data.error();
      break;
    }
    item.insert(item.end(), data->begin(), data->end());
  }
  if (item.size() >= 4) {
    // Widened to 64 bits so that adding 4 cannot wrap. With a stored offset of 6 and the bytes
    // "Exif\0\0" after it, skip is 10 and the block starts at the TIFF header.
    const std::uint64_t skip = std::uint64_t{bytes::be32(item, 0)} + 4;
    if (skip <= item.size()) out.block = Bytes(item.begin() + static_cast<std::ptrdiff_t>(skip), item.end());
  }
  return out;
}

FormatResult<TagSet> tags_from_payload(const ByteSource& source, std::uint64_t offset, std::uint64_t length) {
  // An oversized payload counts as having no tags instead of failing the whole file.
  if (length > kMaxExifPayload) return TagSet{};
  auto prefix = soft_read(source, offset, static_cast<std::size_t>(std::min<std::uint64_t>(length, 6)));
  if (!prefix) return fail(std::move(prefix.error()));
  std::uint64_t skipped = 0;
  using namespace std::literals;
  // Five bytes are compared but six skipped, as the prefix ends in a second padding byte. The sv
  // literal keeps the NUL in the comparison. A payload at 100 of length 50 becomes a window at 106
  // of length 44.
  if (*prefix && (*prefix)->size() >= 5 && bytes::starts_with(**prefix, "Exif\0"sv)) skipped = 6;
  // A payload of just the five bytes "Exif\0" would otherwise make length - skipped wrap.
  if (skipped > length) return TagSet{};
  return TagSet::from_tiff(Window::clamped(source, bytes::saturating_add(offset, skipped), length - skipped));
}

FormatResult<Metadata> read_png(const ByteSource& source) {
  auto signature = source.read_at(0, 8);
  if (!signature) return fail(std::move(signature.error()));
  static constexpr std::uint8_t kPng[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (!std::equal(kPng, kPng + 8, signature->begin())) return fail(FormatError::invalid("not a PNG file"));
  TagSet set;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  std::uint64_t pos = 8;
  for (unsigned count = 0; count < kMaxChunks; ++count) {
    auto head = soft_read(source, pos, 8);
    if (!head) return fail(std::move(head.error()));
    if (!*head) break;
    const std::uint32_t length = bytes::be32(**head, 0);
    const ByteView type(**head);
    const std::uint64_t data = pos + 8;
    if (bytes::starts_with_at(type, 4, "IHDR")) {
      auto ihdr = soft_read(source, data, 8);
      if (!ihdr) return fail(std::move(ihdr.error()));
      if (*ihdr) {
        const std::uint32_t w = bytes::be32(**ihdr, 0), h = bytes::be32(**ihdr, 4);
        // A zero side discards the size, so finish() falls back on the dimensions in the tags.
        size = w != 0 && h != 0 ? std::optional(std::pair{w, h}) : std::nullopt;
      }
    } else if (bytes::starts_with_at(type, 4, "eXIf")) {
      auto tags = tags_from_payload(source, data, length);
      if (!tags) return fail(std::move(tags.error()));
      set = std::move(*tags);
      // The walk ends at the first "eXIf" chunk, so nothing after it is looked at.
      break;
    } else if (bytes::starts_with_at(type, 4, "IEND")) {
      break;
    }
    // Steps over the data and its 4-byte checksum. An "IHDR" at 8 with 13 data bytes is followed
    // by a chunk at 16 + 13 + 4 = 33.
    pos = data + length + 4;
  }
  return finish(set, size);
}

FormatResult<Metadata> read_webp(const ByteSource& source) {
  auto head = source.read_at(0, 12);
  if (!head) return fail(std::move(head.error()));
  if (!bytes::starts_with(*head, "RIFF") || !bytes::starts_with_at(*head, 8, "WEBP")) {
    return fail(FormatError::invalid("not a WebP file"));
  }
  // The RIFF size leaves out the first 8 bytes, hence the addition. The file length caps it for a
  // truncated file.
  const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{bytes::le32(*head, 4)} + 8, source.len());
  TagSet set;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  std::uint64_t pos = 12;
  for (unsigned count = 0; count < kMaxChunks && pos + 8 <= end; ++count) {
    auto chunk = soft_read(source, pos, 8);
    if (!chunk) return fail(std::move(chunk.error()));
    if (!*chunk) break;
    const ByteView c(**chunk);
    const std::uint32_t chunk_size = bytes::le32(c, 4);
    const std::uint64_t data = pos + 8;
    if (bytes::starts_with(c, "VP8X")) {
      auto d = soft_read(source, data, 10);
      if (!d) return fail(std::move(d.error()));
      if (*d) {
        const ByteView v(**d);
        // Canvas sides are stored less one in 24 little-endian bits: 7F 07 00 is 1919, so the
        // width is 1920. This size replaces one found earlier, while the two bitstream branches
        // below only fill a gap.
        const std::uint32_t w = 1 + (v[4] | v[5] << 8 | v[6] << 16);
        const std::uint32_t h = 1 + (v[7] | v[8] << 8 | v[9] << 16);
        size = std::pair{w, h};
      }
    } else if (bytes::starts_with(c, "VP8L") && !size) {
      auto d = soft_read(source, data, 5);
      if (!d) return fail(std::move(d.error()));
      if (*d && (**d)[0] == 0x2F) {
        const std::uint32_t b = bytes::le32(**d, 1);
        // Both sides are 14-bit values stored less one, width in the low bits. For 802915 the low
        // part is 99 and the next 49, giving 100 x 50.
        size = std::pair{1 + (b & 0x3FFF), 1 + ((b >> 14) & 0x3FFF)};
      }
    } else if (bytes::starts_with(c, "VP8 ") && !size) {
      auto d = soft_read(source, data, 10);
      if (!d) return fail(std::move(d.error()));
      if (*d && (**d)[3] == 0x9D && (**d)[4] == 0x01 && (**d)[5] == 0x2A) {
        // The low 14 bits are the side; the top two are a scaling hint and must be masked off.
        const std::uint32_t w = bytes::le16(**d, 6) & 0x3FFF, h = bytes::le16(**d, 8) & 0x3FFF;
        if (w != 0 && h != 0) size = std::pair{w, h};
      }
    } else if (bytes::starts_with(c, "EXIF")) {
      auto tags = tags_from_payload(source, data, chunk_size);
      if (!tags) return fail(std::move(tags.error()));
      // The walk goes on after this chunk, so a later "EXIF" chunk replaces the tags of an earlier
      // one.
      set = std::move(*tags);
    }
    // Chunks are padded to an even length: 5 data bytes take up 6.
    pos = data + chunk_size + (chunk_size & 1);
  }
  return finish(set, size);
}

FormatResult<Metadata> read_heif(const ByteSource& source) {
  TagSet set;
  HeifExif exif = extract_heif_exif(source);
  // Only an operating system failure ends the read. After other stream errors the block, if one
  // was recovered, is still used.
  if (exif.error && exif.error->kind == StreamError::Kind::Os) return fail(FormatError::io(exif.error->os));
  if (exif.block) {
    SliceSource block(*exif.block);
    auto tags = TagSet::from_tiff(block);
    if (!tags) return fail(std::move(tags.error()));
    set = std::move(*tags);
  }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  auto meta = bmff::find_child(source, 0, source.len(), "meta");
  if (!meta) return fail(std::move(meta.error()));
  if (*meta) {
    auto iprp = bmff::find_child(source, bytes::saturating_add((*meta)->body, 4), (*meta)->end, "iprp");
    if (!iprp) return fail(std::move(iprp.error()));
    std::optional<bmff::BoxHeader> ipco;
    if (*iprp) {
      auto found = bmff::find_child(source, (*iprp)->body, (*iprp)->end, "ipco");
      if (!found) return fail(std::move(found.error()));
      ipco = *found;
    }
    if (ipco) {
      auto properties = bmff::children(source, ipco->body, ipco->end);
      if (!properties) return fail(std::move(properties.error()));
      // Thumbnails and grid tiles have "ispe" properties of their own, so the largest area is
      // taken as the image: 4032 x 3024 beats a 512 x 512 tile. On a tie the first stays.
      std::uint64_t best = 0;
      for (const auto& p : *properties) {
        if (!p.is("ispe")) continue;
        auto d = soft_read(source, p.body, 12);
        if (!d) return fail(std::move(d.error()));
        if (!*d) continue;
        // The first 4 bytes are version and flags; width and height follow.
        const std::uint32_t w = bytes::be32(**d, 4), h = bytes::be32(**d, 8);
        if (w == 0 || h == 0) continue;
        const std::uint64_t area = std::uint64_t{w} * h;
        if (area > best) {
          best = area;
          size = std::pair{w, h};
        }
      }
    }
  }
  return finish(set, size);
}

}  // namespace bfx_formats::other
