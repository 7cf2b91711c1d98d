/*
 * Finds the previews and the metadata of a CR3 file by walking its nested boxes. layout makes one
 * pass that notes where samples, CMT parts and preview boxes lie; candidates and read_metadata
 * each run it anew and then open just the boxes they need. Reads of box heads treat damage as
 * absence, while an error from a box listing ends the call.
 */
#include "formats/cr3.hpp"

#include <algorithm>
#include <cstring>

#include "formats/jpeg.hpp"
#include "formats/makernote.hpp"
#include "formats/tiff.hpp"

namespace bfx_formats::cr3 {

namespace {

using bmff::BoxHeader;

// The first n bytes of a box body (fewer when the body is shorter); none when
// the read fails softly.
FormatResult<std::optional<Bytes>> body_head(const ByteSource& source, const BoxHeader& box, std::size_t n) {
  // The minimum is taken in 64 bits before the cast, so a huge body length cannot wrap where
  // size_t is narrower. Callers still test the size they get, since it may be below n.
  const std::uint64_t available = box.body_len();
  return util::soft(source.read_at(box.body, static_cast<std::size_t>(std::min<std::uint64_t>(n, available))));
}

// One track: stbl's chunk-offset and sample-size boxes.
FormatStatus read_track(const ByteSource& source, const BoxHeader& trak, Cr3Layout& out) {
  // Narrows from trak through mdia and minf to stbl, each sought only inside the one before; a
  // track lacking one of them succeeds without adding a sample.
  std::optional<BoxHeader> level = trak;
  for (std::string_view name : {"mdia", "minf", "stbl"}) {
    auto child = bmff::find_child(source, level->body, level->end, name);
    if (!child) return fail(std::move(child.error()));
    if (!*child) return {};
    level = *child;
  }
  auto boxes = bmff::children(source, level->body, level->end);
  if (!boxes) return fail(std::move(boxes.error()));
  std::optional<std::uint64_t> offset, size;
  for (const auto& box : *boxes) {
    const bool co64 = box.is("co64");
    if (co64 || box.is("stco")) {
      // Bytes 0 to 3 hold version and flags, 4 to 7 the entry count, and the first entry starts at
      // 8: eight bytes wide in co64, four in stco.
      auto head = body_head(source, box, co64 ? 16 : 12);
      if (!head) return fail(std::move(head.error()));
      if (!*head || (*head)->size() < 8 || bytes::be32(**head, 4) == 0) continue;
      if (co64 && (*head)->size() >= 16) offset = bytes::be64(**head, 8);
      if (!co64 && (*head)->size() >= 12) offset = bytes::be32(**head, 8);
    } else if (box.is("stsz")) {
      auto head = body_head(source, box, 16);
      if (!head) return fail(std::move(head.error()));
      if (!*head || (*head)->size() < 8) continue;
      // A non-zero value here is the size of every sample; zero means the sizes are listed one by
      // one, the first at byte 12, after the sample count.
      const std::uint32_t fixed = bytes::be32(**head, 4);
      if (fixed != 0) {
        size = fixed;
      } else if ((*head)->size() >= 16) {
        size = bytes::be32(**head, 12);
      }
    }
  }
  if (offset && size && *size != 0) out.samples.emplace_back(*offset, *size);
  return {};
}

std::optional<std::size_t> find_bytes(const Bytes& haystack, std::string_view needle) {
  // char may be signed, so 0xFF in the needle would compare as -1 without the cast.
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                        [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
  if (it == haystack.end()) return std::nullopt;
  return static_cast<std::size_t>(it - haystack.begin());
}

// The preview JPEG inside a PRVW or THMB box, with the length its header
// states when that length is plausible.
FormatStatus box_candidate(const ByteSource& source, const BoxHeader& box, std::vector<PreviewCandidate>& out) {
  auto head = body_head(source, box, 64);
  if (!head) return fail(std::move(head.error()));
  if (!*head) return {};
  auto soi = find_bytes(**head, "\xFF\xD8\xFF");
  if (!soi) return {};
  const std::size_t i = *soi;
  const std::uint64_t offset = box.body + i;
  const std::uint64_t remaining = box.end - offset;
  auto plausible = [&](std::size_t at) -> std::optional<std::uint64_t> {
    const std::uint64_t v = bytes::be32(**head, at);
    // With 1000 bytes remaining, 936 to 1000 are accepted: the picture must fit in the box and end
    // within 64 bytes of its end.
    if (v != 0 && v <= remaining && v + 64 >= remaining) return v;
    return std::nullopt;
  };
  std::uint64_t length = remaining;
  // The four bytes just before the SOI are tried first, then the four before those. The checks on
  // i keep the subtractions from wrapping; when neither value is plausible, the rest of the box is
  // the length.
  if (i >= 4) {
    if (auto a = plausible(i - 4)) {
      length = *a;
    } else if (i >= 8) {
      if (auto b = plausible(i - 8)) length = *b;
    }
  }
  out.push_back({offset, length});
  return {};
}

}  // namespace

FormatResult<Cr3Layout> layout(const ByteSource& source) {
  Cr3Layout out;
  auto top = bmff::children(source, 0, source.len());
  if (!top) return fail(std::move(top.error()));
  for (const auto& box : *top) {
    if (box.is("moov")) {
      auto inner = bmff::children(source, box.body, box.end);
      if (!inner) return fail(std::move(inner.error()));
      for (const auto& child : *inner) {
        if (child.uuid == kMetadataUuid) {
          auto parts = bmff::children(source, child.body, child.end);
          if (!parts) return fail(std::move(parts.error()));
          for (const auto& part : *parts) {
            // A repeated part replaces the earlier one, whereas the first PRVW found is kept.
            if (part.is("CMT1")) out.cmt1 = part;
            if (part.is("CMT2")) out.cmt2 = part;
            if (part.is("CMT3")) out.cmt3 = part;
            if (part.is("CMT4")) out.cmt4 = part;
            if (part.is("THMB")) out.thmb = part;
          }
        } else if (child.is("trak")) {
          auto track = read_track(source, child, out);
          if (!track) return fail(std::move(track.error()));
        }
      }
    } else if (box.uuid == kPreviewUuid && !out.prvw) {
      auto head = body_head(source, box, 64);
      if (!head) return fail(std::move(head.error()));
      if (!*head) continue;
      auto k = find_bytes(**head, "PRVW");
      // A box's four-byte size precedes its name, so a match at 12 puts the box at body + 8, and a
      // match below 4 leaves no room for the size.
      if (!k || *k < 4) continue;
      auto found = bmff::find_child(source, box.body + *k - 4, box.end, "PRVW");
      if (!found) return fail(std::move(found.error()));
      if (*found) out.prvw = *found;
    }
  }
  return out;
}

FormatStatus candidates(const ByteSource& source, std::vector<PreviewCandidate>& out) {
  auto found = layout(source);
  if (!found) return fail(std::move(found.error()));
  // The sample bytes are not looked at, so these candidates need not be JPEGs. They come before
  // PRVW and THMB in the list.
  for (auto [offset, size] : found->samples) out.push_back({offset, size});
  for (const auto& box : {found->prvw, found->thmb}) {
    if (!box) continue;
    auto added = box_candidate(source, *box, out);
    if (!added) return added;
  }
  return {};
}

FormatResult<Metadata> read_metadata(const ByteSource& source) {
  auto found = layout(source);
  if (!found) return fail(std::move(found.error()));
  // An absent part, or one above 4 MiB, is passed over without an error.
  auto small_enough = [](const std::optional<BoxHeader>& box) { return box && box->body_len() <= kMaxCmtBytes; };
  TagSet set;
  const std::pair<const std::optional<BoxHeader>*, tagset::MapKind> blocks[] = {{&found->cmt1, tagset::MapKind::Ifd0},
                                                                                {&found->cmt2, tagset::MapKind::Exif},
                                                                                {&found->cmt4, tagset::MapKind::Gps}};
  for (auto [box, kind] : blocks) {
    if (!small_enough(*box)) continue;
    Window window = Window::clamped(source, (*box)->body, (*box)->body_len());
    auto added = set.add_tiff_ifd0(window, kind);
    if (!added) return fail(std::move(added.error()));
  }
  Metadata m = set.to_metadata();
  // Runs after to_metadata because the note parser is given the camera model; the note fills gaps
  // and never replaces a value already set.
  if ((!m.camera_serial || !m.lens_model) && small_enough(found->cmt3)) {
    Window window = Window::clamped(source, found->cmt3->body, found->cmt3->body_len());
    auto header = tiff::parse_header(window);
    if (!header && header.error().is_io()) return fail(std::move(header.error()));
    if (header) {
      // A first_ifd beyond the window gives 0 instead of a wrapped length.
      const std::uint64_t rest = window.len() > header->first_ifd ? window.len() - header->first_ifd : 0;
      auto note = makernote::parse(window, header->first_ifd, rest, header->big_endian ? 1 : 0, std::string("Canon"),
                                   m.camera_model);
      if (!note) return fail(std::move(note.error()));
      if (!m.camera_serial) m.camera_serial = std::move(note->serial);
      if (!m.lens_model) m.lens_model = std::move(note->lens);
    }
  }
  auto size = set.pixel_dims();
  if (!size) size = set.ifd0_dims();
  if (size) {
    m.width = size->first;
    m.height = size->second;
  }
  return m;
}

}  // namespace bfx_formats::cr3
