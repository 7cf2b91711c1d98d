/*
 * Finds JPEG streams inside TIFF and RAW files in two stages. Directories or headers first name
 * candidate offsets, which embedded_jpegs() sorts, strips of duplicates and checks with
 * usable_frame(); a stated length is trusted up to the end of the file, a missing one is measured
 * with jpeg::find_end(). If a RAW file yields nothing that way, byte_scan() searches its bytes for
 * the signature. Malformed structures merely produce fewer previews, while Io errors are passed
 * up.
 */
#include "formats/preview.hpp"

#include <algorithm>

#include "formats/cr3.hpp"
#include "formats/jpeg.hpp"
#include "formats/makernote.hpp"
#include "formats/raf.hpp"
#include "formats/tiff.hpp"

namespace bfx_formats::preview {

namespace {

using tiff::IfdKind;

// Treats a stored 0 as absent, for offsets and lengths alike.
std::optional<std::uint64_t> nonzero(std::optional<std::uint64_t> v) {
  if (v && *v != 0) return v;
  return std::nullopt;
}

// Candidates named by the directories of a TIFF structure at offset 0.
FormatStatus tiff_candidates(const ByteSource& source, std::vector<PreviewCandidate>& out) {
  auto header = tiff::parse_header(source);
  if (!header) {
    if (header.error().is_io()) return fail(std::move(header.error()));
    // A header that does not parse gives no candidates and still succeeds, which lets a RAW file
    // go on to the byte scan.
    return {};
  }
  const tiff::Tiff reader{&source, header->big_endian};
  auto walked = tiff::walk(reader, header->first_ifd);
  if (!walked) return fail(std::move(walked.error()));
  // Filled from tag 271 of the main directory and passed to the maker note parser. It is still
  // empty if the Exif directory comes up first in the walk.
  std::optional<std::string> make;
  // Each step reads through `reader`; only Io errors come back from it.
  auto get_uint = [&](const tiff::Ifd& ifd, std::uint16_t tag) { return reader.uint(ifd, tag); };
  for (const auto& w : *walked) {
    const tiff::Ifd& ifd = w.ifd;
    const auto type = w.kind.type;
    if (type == IfdKind::Type::Gps) continue;
    if (type == IfdKind::Type::Ifd0) {
      if (const auto* e = ifd.find(271)) {
        auto v = reader.value_soft(*e);
        if (!v) return fail(std::move(v.error()));
        if (*v) make = (*v)->text();
      }
    }
    auto jpeg_at = get_uint(ifd, 513);
    if (!jpeg_at) return fail(std::move(jpeg_at.error()));
    if (nonzero(*jpeg_at)) {
      auto length = get_uint(ifd, 514);
      if (!length) return fail(std::move(length.error()));
      // A missing or zero length is kept as unknown, and embedded_jpegs() then measures the
      // stream.
      out.push_back({**jpeg_at, nonzero(*length)});
    }
    auto compression = get_uint(ifd, 259);
    if (!compression) return fail(std::move(compression.error()));
    auto photometric = get_uint(ifd, 262);
    if (!photometric) return fail(std::move(photometric.error()));
    const bool jpeg_coded = *compression && (**compression == 6 || **compression == 7);
    // A directory without the photometric tag passes, but one whose tag is present and unreadable
    // does not. Values 2 and 6 are RGB and YCbCr, so JPEG-coded sensor mosaics are left out.
    const bool colour = !ifd.find(262) || (*photometric && (**photometric == 2 || **photometric == 6));
    if (jpeg_coded && colour) {
      // Tries strips, then tiles. Only a single strip or tile qualifies, because a picture split
      // over several is not one continuous JPEG stream.
      for (auto [offsets_tag, counts_tag] : {std::pair<std::uint16_t, std::uint16_t>{273, 279}, {324, 325}}) {
        auto offsets = reader.uints(ifd, offsets_tag);
        if (!offsets) return fail(std::move(offsets.error()));
        if (offsets->size() != 1 || (*offsets)[0] == 0) continue;
        auto counts = reader.uints(ifd, counts_tag);
        if (!counts) return fail(std::move(counts.error()));
        std::optional<std::uint64_t> length;
        if (!counts->empty()) length = nonzero((*counts)[0]);
        out.push_back({(*offsets)[0], length});
      }
    }
    if (type == IfdKind::Type::Ifd0 && header->magic == 85) {
      if (const auto* e = ifd.find(46)) {
        // Here the tag's value is itself the JPEG, so its position is the offset and the entry
        // count its length.
        if (auto at = reader.value_offset(*e)) out.push_back({*at, std::uint64_t{e->count}});
      }
    }
    if (type == IfdKind::Type::Exif) {
      if (const auto* e = ifd.find(37500)) {
        if (auto at = reader.value_offset(*e)) {
          auto note = makernote::parse(source, *at, e->count, header->big_endian ? 1 : 0, make, std::nullopt);
          if (!note) return fail(std::move(note.error()));
          for (auto [offset, length] : note->previews) out.push_back({offset, length});
        }
      }
    }
  }
  return {};
}

// The frame of a usable preview: baseline, extended or progressive, 8-bit,
// grey or colour, with a size.
FormatResult<std::optional<jpeg::JpegFrame>> usable_frame(const ByteSource& source, std::uint64_t offset) {
  using Frame = std::optional<jpeg::JpegFrame>;
  auto header = jpeg::scan_header(source, offset);
  if (!header) {
    if (header.error().is_io()) return fail(std::move(header.error()));
    return Frame();
  }
  const auto& f = header->frame;
  // Lossless JPEG (0xC3), which some RAW files use for sensor data, fails this test even though it
  // has the same start signature.
  const bool coding = f.marker == 0xC0 || f.marker == 0xC1 || f.marker == 0xC2;
  if (!coding || f.precision != 8 || (f.components != 1 && f.components != 3) || f.width == 0 || f.height == 0) {
    return Frame();
  }
  return Frame(f);
}

// Step 5: JPEG streams found by their signature anywhere in a RAW file.
FormatStatus byte_scan(const ByteSource& source, jpeg::ScanMemo& memo, std::vector<EmbeddedPreview>& out) {
  const std::uint64_t total = source.len();
  std::uint64_t pos = 0;
  while (out.size() < kMaxScanned && pos + 3 <= total) {
    auto chunk_read =
        util::soft(source.read_at(pos, static_cast<std::size_t>(std::min<std::uint64_t>(kScanChunk, total - pos))));
    if (!chunk_read) return fail(std::move(chunk_read.error()));
    if (!*chunk_read) return {};
    const Bytes& chunk = **chunk_read;
    bool moved = false;
    for (std::size_t i = 0; i + 3 <= chunk.size(); ++i) {
      if (chunk[i] != 0xFF || chunk[i + 1] != 0xD8 || chunk[i + 2] != 0xFF) continue;
      const std::uint64_t at = pos + i;
      auto frame = usable_frame(source, at);
      if (!frame) return fail(std::move(frame.error()));
      // Going on with the next byte lets a chance match of the three signature bytes cost no more
      // than one header scan.
      if (!*frame) continue;
      auto end = jpeg::find_end(source, at, kMaxStream, &memo);
      if (!end) return fail(std::move(end.error()));
      if (!*end) continue;
      out.push_back({at, **end - at, (*frame)->width, (*frame)->height});
      if (out.size() == kMaxScanned) return {};
      // The scan resumes at the end of the stream just found, so a thumbnail nested in its headers
      // is not reported as a preview of its own.
      pos = **end;
      moved = true;
      break;
    }
    if (moved) continue;
    if (pos + chunk.size() >= total) break;
    // Chunks overlap by two bytes so that a signature across the border is seen: after a chunk at
    // 0, the next starts at 1048574, the first index the loop has not tested.
    pos += chunk.size() - 2;
  }
  return {};
}

}  // namespace

FormatResult<std::vector<EmbeddedPreview>> embedded_jpegs(const ByteSource& source, FileKind kind) {
  std::vector<EmbeddedPreview> previews;
  using T = FileKind::Type;
  if (kind.type != T::Tiff && kind.type != T::Raw) return previews;

  std::vector<PreviewCandidate> candidates;
  // A RAW kind matching none of these branches gets no candidates and depends wholly on the byte
  // scan.
  if (kind.type == T::Tiff || kind.raw == RawKind::TiffBased) {
    auto found = tiff_candidates(source, candidates);
    if (!found) return fail(std::move(found.error()));
  } else if (kind.raw == RawKind::Cr3) {
    auto found = cr3::candidates(source, candidates);
    if (!found) return fail(std::move(found.error()));
  } else if (kind.raw == RawKind::Raf) {
    auto header = raf::header(source);
    if (!header && header.error().is_io()) return fail(std::move(header.error()));
    if (header && header->jpeg_offset != 0) {
      candidates.push_back({header->jpeg_offset, nonzero(header->jpeg_length)});
    }
  }

  // Highest offsets first; at one offset the longest stated length wins.
  std::sort(candidates.begin(), candidates.end(), [](const PreviewCandidate& a, const PreviewCandidate& b) {
    if (a.offset != b.offset) return a.offset > b.offset;
    if (a.length.has_value() != b.length.has_value()) return a.length.has_value();
    return a.length.value_or(0) > b.length.value_or(0);
  });
  // unique() keeps the first of equal offsets, so it needs the order made above. Of lengths
  // unknown, 4000 and 9000 at offset 500, the 9000 entry remains.
  candidates.erase(
      std::unique(candidates.begin(), candidates.end(),
                  [](const PreviewCandidate& a, const PreviewCandidate& b) { return a.offset == b.offset; }),
      candidates.end());

  jpeg::ScanMemo memo;
  const std::uint64_t total = source.len();
  // The limit counts candidates examined, not previews accepted. Past 64, those with the lowest
  // offsets are dropped.
  for (std::size_t i = 0; i < candidates.size() && i < kMaxCandidates; ++i) {
    const auto& c = candidates[i];
    // Also keeps total - c.offset below from wrapping.
    if (c.offset >= total) continue;
    auto frame = usable_frame(source, c.offset);
    if (!frame) return fail(std::move(frame.error()));
    if (!*frame) continue;
    std::uint64_t length;
    if (c.length) {
      // Cuts a stated length at the end of the file: 5000 bytes at offset 8000 of a 10000-byte
      // file become 2000.
      length = std::min(*c.length, total - c.offset);
    } else {
      auto end = jpeg::find_end(source, c.offset, kMaxStream, &memo);
      if (!end) return fail(std::move(end.error()));
      if (!*end) continue;
      length = **end - c.offset;
    }
    previews.push_back({c.offset, length, (*frame)->width, (*frame)->height});
  }

  // A plain TIFF file is never scanned, and a single usable candidate is enough to spare a RAW
  // file the scan.
  if (kind.type == T::Raw && previews.empty()) {
    auto scanned = byte_scan(source, memo, previews);
    if (!scanned) return fail(std::move(scanned.error()));
  }

  // Larger area first, then the longer stream, then the lower offset. The area is computed in 64
  // bits, as the product of two 32-bit sides may not fit in 32.
  std::stable_sort(previews.begin(), previews.end(), [](const EmbeddedPreview& a, const EmbeddedPreview& b) {
    const std::uint64_t area_a = std::uint64_t{a.width} * a.height, area_b = std::uint64_t{b.width} * b.height;
    if (area_a != area_b) return area_a > area_b;
    if (a.length != b.length) return a.length > b.length;
    return a.offset < b.offset;
  });
  return previews;
}

}  // namespace bfx_formats::preview
