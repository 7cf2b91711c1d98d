/*
 * Reads serial, lens and preview positions out of vendor blocks that hold TIFF-style directories.
 * parse looks at the first bytes of the block, picks a layout and gives its reader a Tiff over
 * either the whole source or a Window that starts inside the block. That choice decides what
 * stored offsets count from, so readers working through a Window need their preview offsets
 * shifted back to source positions. Missing or damaged directories leave fields empty, while Io
 * errors end the read at once.
 */
#include "formats/makernote.hpp"

#include <algorithm>

#include "formats/tagset.hpp"

namespace bfx_formats::makernote {

namespace {

using tiff::Ifd;
using tiff::IfdEntry;
using tiff::Tiff;

// Returns a pointer into the given vector, so the result is usable only while that vector lives
// unchanged.
const IfdEntry* first(const std::vector<IfdEntry>& entries, std::uint16_t tag) {
  for (const auto& e : entries) {
    if (e.tag == tag) return &e;
  }
  return nullptr;
}

// The IFD at the offset, none when damaged; Io errors come back.
FormatResult<std::optional<Ifd>> read_ifd_soft(const Tiff& reader, std::uint64_t offset) {
  return util::soft(reader.read_ifd(offset));
}

// Start and length tags read as unsigned integers; a preview when both are
// present and nonzero.
FormatResult<std::optional<std::pair<std::uint64_t, std::uint64_t>>> located(const Tiff& reader, const Ifd& ifd,
                                                                             std::uint16_t start_tag,
                                                                             std::uint16_t length_tag) {
  using Found = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  auto start = reader.uint(ifd, start_tag);
  if (!start) return fail(std::move(start.error()));
  auto length = reader.uint(ifd, length_tag);
  if (!length) return fail(std::move(length.error()));
  // The outer star opens the FormatResult and the second the optional, so an absent tag and a
  // stored zero both end in no preview.
  if (*start && *length && **start != 0 && **length != 0) return Found({**start, **length});
  return Found();
}

// The block carries its own TIFF header 10 bytes in, with its own byte order, and its offsets
// count from that header. All reads therefore go through a window starting at base.
FormatResult<MakerNote> nikon(const ByteSource& source, std::uint64_t offset) {
  const std::uint64_t base = offset + 10;
  const std::uint64_t total = source.len();
  // The test keeps the unsigned subtraction from wrapping when base lies past the end; the window
  // is then empty.
  Window window(source, base, base <= total ? total - base : 0);
  auto header = tiff::parse_header(window);
  if (!header) {
    if (header.error().is_io()) return fail(std::move(header.error()));
    return MakerNote{};
  }
  Tiff reader{&window, header->big_endian};
  auto ifd = read_ifd_soft(reader, header->first_ifd);
  if (!ifd) return fail(std::move(ifd.error()));
  if (!*ifd) return MakerNote{};
  MakerNote note;
  auto serial = text(reader, (*ifd)->entries, 0x001D);
  if (!serial) return fail(std::move(serial.error()));
  note.serial = std::move(*serial);
  if (const IfdEntry* lens = (*ifd)->find(0x0084)) {
    auto value = reader.value_soft(*lens);
    if (!value) return fail(std::move(value.error()));
    if (*value) note.lens = tagset::format_lens_spec(**value);
  }
  auto preview_ifd = reader.uint(**ifd, 0x0011);
  if (!preview_ifd) return fail(std::move(preview_ifd.error()));
  if (*preview_ifd) {
    auto sub = read_ifd_soft(reader, **preview_ifd);
    if (!sub) return fail(std::move(sub.error()));
    // A damaged preview directory drops only the preview; the serial and lens already read stay in
    // the note.
    if (*sub) {
      auto found = located(reader, **sub, 0x0201, 0x0202);
      if (!found) return fail(std::move(found.error()));
      // The stored position counts from base. With the block at 1000, base is 1010, and a stored
      // 500 becomes 1510 in the source.
      if (*found) note.previews.emplace_back((*found)->first + base, (*found)->second);
    }
  }
  return note;
}

}  // namespace

// An absent tag, an unreadable value, a value that isn't text and text of blanks or punctuation
// alone all give none, so callers can store the result without checking it again.
FormatResult<std::optional<std::string>> text(const Tiff& reader, const std::vector<IfdEntry>& entries,
                                              std::uint16_t tag) {
  using Text = std::optional<std::string>;
  const IfdEntry* e = first(entries, tag);
  if (!e) return Text();
  auto value = reader.value_soft(*e);
  if (!value) return fail(std::move(value.error()));
  if (!*value) return Text();
  auto t = (*value)->text();
  if (!t || !tagset::has_alphanumeric(*t)) return Text();
  return t;
}

// Reads through the reader it is given and reports no previews. The model matters only for the
// number of digits in the serial.
FormatResult<MakerNote> canon(const Tiff& reader, std::uint64_t ifd_offset, const std::optional<std::string>& model) {
  auto ifd = read_ifd_soft(reader, ifd_offset);
  if (!ifd) return fail(std::move(ifd.error()));
  if (!*ifd) return MakerNote{};
  MakerNote note;
  auto lens = text(reader, (*ifd)->entries, 0x0095);
  if (!lens) return fail(std::move(lens.error()));
  note.lens = std::move(*lens);
  auto serial = reader.uint(**ifd, 0x000C);
  if (!serial) return fail(std::move(serial.error()));
  if (*serial && **serial != 0) {
    // The serial is stored as a number, which loses leading zeros. 123456 becomes "0000123456"
    // normally but stays "123456" for an EOS-1D model; a number longer than the width is kept
    // whole.
    const std::size_t width = model && model->find("EOS-1D") != std::string::npos ? 6 : 10;
    std::string digits = std::to_string(**serial);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    note.serial = std::move(digits);
  }
  return note;
}

// Preview offsets are left relative to the reader's source, so a caller that passes a window has
// to shift them. Previews are appended in a fixed order: thumbnail, main directory, settings
// directory.
FormatResult<MakerNote> olympus(const Tiff& reader, std::uint64_t ifd_offset) {
  auto ifd = read_ifd_soft(reader, ifd_offset);
  if (!ifd) return fail(std::move(ifd.error()));
  if (!*ifd) return MakerNote{};
  const Ifd& main = **ifd;
  MakerNote note;
  if (const IfdEntry* thumb = main.find(0x0100)) {
    // A TIFF entry holds values of up to 4 bytes in place, and only a larger value has an offset
    // in that field. Four one-byte items are thus skipped, while five are taken as data stored
    // elsewhere.
    auto size = tiff::type_size(thumb->type);
    if (size && *size * thumb->count >= 5) note.previews.emplace_back(reader.raw_value(*thumb), thumb->count);
  }
  auto preview = located(reader, main, 0x0088, 0x0089);
  if (!preview) return fail(std::move(preview.error()));
  if (*preview) note.previews.push_back(**preview);
  // The entry's raw value is used as the sub-directory's offset; zero means there is none to
  // follow.
  if (const IfdEntry* equipment = main.find(0x2010); equipment && reader.raw_value(*equipment) != 0) {
    auto sub = read_ifd_soft(reader, reader.raw_value(*equipment));
    if (!sub) return fail(std::move(sub.error()));
    if (*sub) {
      auto serial = text(reader, (*sub)->entries, 0x0101);
      if (!serial) return fail(std::move(serial.error()));
      auto lens = text(reader, (*sub)->entries, 0x0203);
      if (!lens) return fail(std::move(lens.error()));
      note.serial = std::move(*serial);
      note.lens = std::move(*lens);
    }
  }
  if (const IfdEntry* settings = main.find(0x2020); settings && reader.raw_value(*settings) != 0) {
    auto sub = read_ifd_soft(reader, reader.raw_value(*settings));
    if (!sub) return fail(std::move(sub.error()));
    if (*sub) {
      auto valid = reader.uint(**sub, 0x0100);
      if (!valid) return fail(std::move(valid.error()));
      auto found = located(reader, **sub, 0x0101, 0x0102);
      if (!found) return fail(std::move(found.error()));
      // Tag 0x0100 can veto the preview only by being present and zero. When it is absent, the
      // located range is accepted.
      if (*found && (!*valid || **valid != 0)) note.previews.push_back(**found);
    }
  }
  return note;
}

FormatResult<MakerNote> panasonic(const Tiff& reader, std::uint64_t ifd_offset) {
  auto ifd = read_ifd_soft(reader, ifd_offset);
  if (!ifd) return fail(std::move(ifd.error()));
  if (!*ifd) return MakerNote{};
  MakerNote note;
  auto lens = text(reader, (*ifd)->entries, 0x0051);
  if (!lens) return fail(std::move(lens.error()));
  auto serial = text(reader, (*ifd)->entries, 0x0025);
  if (!serial) return fail(std::move(serial.error()));
  note.lens = std::move(*lens);
  note.serial = std::move(*serial);
  return note;
}

// Signatures are tested before the make, so a recognised block is read by its own layout whatever
// make the file names.
FormatResult<MakerNote> parse(const ByteSource& source, std::uint64_t offset, std::uint64_t count,
                              std::uint8_t byte_order, const std::optional<std::string>& make,
                              const std::optional<std::string>& model) {
  // Sixteen bytes cover the furthest test below, the byte-order mark at 12 and 13. A shorter count
  // reads less, which is why later tests check n.
  auto head_read = source.read_at(offset, static_cast<std::size_t>(std::min<std::uint64_t>(count, 16)));
  if (!head_read) {
    if (head_read.error().is_io()) return fail(std::move(head_read.error()));
    return MakerNote{};
  }
  const Bytes& h = *head_read;
  const std::size_t n = h.size();
  const bool be = byte_order == 1;
  using namespace std::literals;

  // The sv suffix keeps the NUL inside the compared text; a plain C string would end before it and
  // match without checking that byte.
  const bool olympus_new = bytes::starts_with(h, "OLYMPUS\0"sv);
  const bool om_system = bytes::starts_with(h, "OM SYSTEM\0"sv);
  if (olympus_new || om_system) {
    const std::size_t mark_at = olympus_new ? 8 : 12;
    if (n < mark_at + 2) return MakerNote{};
    // This layout states its own byte order, so the byte_order argument is not used for it. Any
    // mark other than II or MM gives an empty note.
    const bool mark_le = h[mark_at] == 'I' && h[mark_at + 1] == 'I';
    const bool mark_be = h[mark_at] == 'M' && h[mark_at + 1] == 'M';
    if (!mark_le && !mark_be) return MakerNote{};
    const std::uint64_t total = source.len();
    Window window(source, offset, offset <= total ? total - offset : 0);
    // The directory begins 4 bytes after the mark's start, at 12 or 16, counted from the block.
    auto note = olympus(Tiff{&window, mark_be}, olympus_new ? 12 : 16);
    if (!note) return note;
    // Offsets found through the window count from the block: with offset 1000, a preview at 500
    // moves to 1500.
    for (auto& preview : note->previews) preview.first += offset;
    return note;
  }
  // Here offsets count from the start of the source, so the reader gets the whole source and no
  // shift follows. "OLYMPUS" cannot match, as its sixth byte is U and not NUL.
  if (n >= 6 && bytes::starts_with(h, "OLYMP\0"sv)) return olympus(Tiff{&source, be}, offset + 8);
  if (n >= 7 && bytes::starts_with(h, "Nikon\0\x02"sv)) return nikon(source, offset);
  if (n >= 10 && bytes::starts_with(h, "Panasonic\0"sv)) return panasonic(Tiff{&source, be}, offset + 12);
  // No signature is tested for this layout, so it comes last and rests on the make alone. The
  // directory starts right at the block's first byte.
  if (make) {
    const std::string lower = bytes::ascii_lower(*make);
    if (lower.size() > 4 && lower.starts_with("canon")) return canon(Tiff{&source, be}, offset, model);
  }
  return MakerNote{};
}

}  // namespace bfx_formats::makernote
