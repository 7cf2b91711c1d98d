/*
 * Opens an image file, decides its kind and gathers its metadata and pixel size.
 * read_metadata_from_path sniffs the kind and passes it to read_metadata, which chooses a reader
 * per kind; JPEG and TIFF-based files are handled here. Both of those collect tags into a TagSet,
 * convert them to Metadata and then settle the size separately, trying sources in order of
 * preference. Errors from the readers travel back through FormatResult, apart from a few places
 * where damaged optional data is passed over.
 */
#include "formats/metadata.hpp"

#include <cmath>

#include "formats/cr3.hpp"
#include "formats/jpeg.hpp"
#include "formats/other.hpp"
#include "formats/raf.hpp"
#include "formats/sniff.hpp"
#include "formats/tiff.hpp"

namespace bfx_formats::metadata {

namespace {

using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
using tiff::IfdKind;
using tiff::Walked;

// The EXIF block is optional: without it the result carries only the frame size. An EXIF block
// that is present but fails to read fails the whole call.
FormatResult<Metadata> read_jpeg(const ByteSource& source) {
  auto header = jpeg::scan_header(source, 0);
  if (!header) return fail(std::move(header.error()));
  TagSet set;
  Metadata m;
  if (header->exif) {
    auto embedded = tagset::embedded_tiff_metadata(source, header->exif->first, header->exif->second);
    if (!embedded) return fail(std::move(embedded.error()));
    set = std::move(embedded->first);
    m = std::move(embedded->second);
  }
  Size size;
  // The frame header describes the coded picture, so it wins over the EXIF size. JPEG permits a
  // zero height in the frame, and then the EXIF dimensions are used instead.
  if (header->frame.width != 0 && header->frame.height != 0) {
    size = std::pair{header->frame.width, header->frame.height};
  } else {
    size = set.pixel_dims();
  }
  if (size) {
    m.width = size->first;
    m.height = size->second;
  }
  return m;
}

// Tags 256 and 257 of one IFD when they make a usable size.
FormatResult<Size> ifd_size(const tiff::Tiff& reader, const tiff::Ifd& ifd) {
  auto w = reader.uint(ifd, 256);
  if (!w) return fail(std::move(w.error()));
  auto h = reader.uint(ifd, 257);
  if (!h) return fail(std::move(h.error()));
  // The values are 64 bits wide and the casts would drop the upper half, turning 4294967296 into
  // 0, so zero and anything over 32 bits count as no size.
  if (*w && *h && **w >= 1 && **w <= UINT32_MAX && **h != 0 && **h <= UINT32_MAX) {
    return Size(std::pair{static_cast<std::uint32_t>(**w), static_cast<std::uint32_t>(**h)});
  }
  return Size();
}

// Only directories of these three kinds may supply an image size; the rest of the walk is passed
// over when sizes are sought.
bool image_ifd(const Walked& w) {
  return w.kind.type == IfdKind::Type::Ifd0 || w.kind.type == IfdKind::Type::Next ||
         w.kind.type == IfdKind::Type::SubIfd;
}

// The result points into walked and is null when the walk found no such directory; callers test it
// before use.
const Walked* first_ifd0(const std::vector<Walked>& walked) {
  for (const auto& w : walked) {
    if (w.kind.type == IfdKind::Type::Ifd0) return &w;
  }
  return nullptr;
}

// The DNG size: DefaultCropSize, else the size of the first full-resolution
// image directory.
FormatResult<Size> dng_size(const tiff::Tiff& reader, const std::vector<Walked>& walked) {
  for (const auto& w : walked) {
    if (!image_ifd(w)) continue;
    auto subfile = reader.uint(w.ifd, 254);
    if (!subfile) return fail(std::move(subfile.error()));
    // A missing tag 254 is treated like zero, meaning a full-resolution image. Any nonzero value,
    // such as 1 for a reduced image, skips the directory.
    if (*subfile && **subfile != 0) continue;
    if (const auto* crop = w.ifd.find(50720)) {
      auto value = reader.value_soft(*crop);
      if (!value) return fail(std::move(value.error()));
      if (*value) {
        auto cw = (*value)->float_at(0), ch = (*value)->float_at(1);
        if (cw && ch) {
          // Crop values may be fractions, so they are rounded before the range test: 6000.4
          // becomes 6000, while 0.4 becomes 0 and is refused. A NaN fails the comparisons too,
          // which keeps the casts in range.
          const double rw = std::round(*cw), rh = std::round(*ch);
          if (rw >= 1 && rw <= UINT32_MAX && rh >= 1 && rh <= UINT32_MAX) {
            return Size(std::pair{static_cast<std::uint32_t>(rw), static_cast<std::uint32_t>(rh)});
          }
        }
      }
    }
    auto size = ifd_size(reader, w.ifd);
    // One return serves both an error and a found size; only a successful but empty result moves
    // on to the next directory.
    if (!size || *size) return size;
  }
  return Size();
}

// The size is the distance between sensor borders held in tags 4 to 7. Left 8, right 6008, top 4
// and bottom 4004 give 6000 by 4000.
FormatResult<Size> panasonic_borders(const tiff::Tiff& reader, const tiff::Ifd& ifd0) {
  std::optional<std::uint64_t> v[4];
  for (std::uint16_t tag = 4; tag <= 7; ++tag) {
    auto got = reader.uint(ifd0, tag);
    if (!got) return fail(std::move(got.error()));
    v[tag - 4] = *got;
  }
  const auto &top = v[0], &left = v[1], &bottom = v[2], &right = v[3];
  // Requiring right above left and bottom above top rules out a zero size and stops the unsigned
  // subtractions from wrapping.
  if (!top || !left || !bottom || !right || *left >= *right || *top >= *bottom) return Size();
  const std::uint64_t w = *right - *left, h = *bottom - *top;
  if (w > UINT32_MAX || h > UINT32_MAX) return Size();
  return Size(std::pair{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)});
}

}  // namespace

// Fills only fields that t lacks, so its own values win. Width and height are not copied, which
// keeps an embedded preview's size from being taken for the main image's. A new optional field in
// Metadata needs its own line here to be merged.
void merge_missing(Metadata& t, const Metadata& o) {
  auto take = [](auto& mine, const auto& theirs) {
    if (!mine) mine = theirs;
  };
  take(t.capture_time, o.capture_time);
  take(t.offset_time, o.offset_time);
  take(t.camera_make, o.camera_make);
  take(t.camera_model, o.camera_model);
  take(t.camera_serial, o.camera_serial);
  take(t.lens_model, o.lens_model);
  take(t.iso, o.iso);
  take(t.aperture, o.aperture);
  take(t.exposure_time, o.exposure_time);
  take(t.focal_length, o.focal_length);
  take(t.focal_length_35, o.focal_length_35);
  take(t.exposure_bias, o.exposure_bias);
  take(t.flash_fired, o.flash_fired);
  take(t.metering_mode, o.metering_mode);
  take(t.white_balance, o.white_balance);
  take(t.gps, o.gps);
  take(t.artist, o.artist);
  take(t.copyright, o.copyright);
  take(t.software, o.software);
  take(t.orientation, o.orientation);
}

// Serves plain TIFF and RAW files alike. The raw flag changes only how the size is chosen: RAW
// tries several sources in turn, while plain TIFF uses its first directory alone.
FormatResult<Metadata> tiff_metadata(const ByteSource& source, bool raw) {
  auto header = tiff::parse_header(source);
  if (!header) return fail(std::move(header.error()));
  const tiff::Tiff reader{&source, header->big_endian};
  auto walked = tiff::walk(reader, header->first_ifd);
  if (!walked) return fail(std::move(walked.error()));
  TagSet set;
  auto added = set.add_walked(*walked, reader);
  if (!added) return fail(std::move(added.error()));
  auto made = set.to_metadata_with_maker_note(source);
  if (!made) return fail(std::move(made.error()));
  Metadata m = std::move(*made);
  const Walked* ifd0 = first_ifd0(*walked);

  if (header->magic == 85 && ifd0) {
    // The JPEG that Panasonic embeds fills what the RAW's own tags lack.
    if (const auto* entry = ifd0->ifd.find(46)) {
      if (auto offset = reader.value_offset(*entry)) {
        auto embedded_header = jpeg::scan_header(source, *offset);
        // A preview whose header can't be scanned is optional data and is passed over; only an Io
        // error ends the read here.
        if (!embedded_header && embedded_header.error().is_io()) return fail(std::move(embedded_header.error()));
        if (embedded_header && embedded_header->exif) {
          auto embedded =
              tagset::embedded_tiff_metadata(source, embedded_header->exif->first, embedded_header->exif->second);
          if (!embedded) return fail(std::move(embedded.error()));
          merge_missing(m, embedded->second);
        }
      }
    }
  }

  Size size;
  // Tag 50706 is the DNG version, so its presence marks the file as DNG. Each step after this runs
  // only while no size has been found, so their order is their priority.
  if (raw && set.get(50706)) {
    auto dng = dng_size(reader, *walked);
    if (!dng) return fail(std::move(dng.error()));
    size = *dng;
  }
  if (!size && raw && header->magic == 85 && ifd0) {
    auto borders = panasonic_borders(reader, ifd0->ifd);
    if (!borders) return fail(std::move(borders.error()));
    size = *borders;
  }
  if (!size && raw) size = set.pixel_dims();
  // As the last resort the largest image directory wins, since RAW files often keep small previews
  // beside the main image. The strict comparison keeps the first of equal areas.
  if (!size && raw) {
    std::uint64_t best = 0;
    for (const auto& w : *walked) {
      if (!image_ifd(w)) continue;
      auto s = ifd_size(reader, w.ifd);
      if (!s) return fail(std::move(s.error()));
      // The product is taken in 64 bits because 100000 by 50000 already exceeds 32 bits.
      if (*s && std::uint64_t{(*s)->first} * (*s)->second > best) {
        best = std::uint64_t{(*s)->first} * (*s)->second;
        size = *s;
      }
    }
  }
  if (!raw && ifd0) {
    auto s = ifd_size(reader, ifd0->ifd);
    if (!s) return fail(std::move(s.error()));
    size = *s;
  }
  // When no source gave a size, the width and height that came with the tags are left as they are.
  if (size) {
    m.width = size->first;
    m.height = size->second;
  }
  return m;
}

// Raw leaves the first switch through break so that its sub-kind can be chosen in the second one.
FormatResult<Metadata> read_metadata(const ByteSource& source, FileKind kind) {
  using T = FileKind::Type;
  switch (kind.type) {
    case T::Jpeg:
      return read_jpeg(source);
    case T::Png:
      return other::read_png(source);
    case T::Tiff:
      return tiff_metadata(source, false);
    case T::Webp:
      return other::read_webp(source);
    case T::Heif:
      return other::read_heif(source);
    case T::Raw:
      break;
  }
  switch (kind.raw) {
    case RawKind::TiffBased:
      return tiff_metadata(source, true);
    case RawKind::Cr3:
      return cr3::read_metadata(source);
    case RawKind::Raf:
      return raf::read_metadata(source);
    case RawKind::Other:
      break;
  }
  // Other covers formats with no reader of their own. Those with a TIFF header are read as
  // TIFF-based RAW; for the rest the parse error is replaced by "unsupported", but an Io error is
  // kept so that a failed read isn't mistaken for an unknown format.
  auto header = tiff::parse_header(source);
  if (!header) {
    if (header.error().is_io()) return fail(std::move(header.error()));
    return fail(FormatError::unsupported("no metadata parser for this RAW format"));
  }
  return tiff_metadata(source, true);
}

}  // namespace bfx_formats::metadata

namespace bfx_formats {

FormatResult<std::pair<std::optional<FileKind>, Metadata>> read_metadata_from_path(const std::filesystem::path& path) {
  using Result = std::pair<std::optional<FileKind>, Metadata>;
  // System calls take paths as NUL-terminated strings, so an embedded NUL would cut the name short
  // and could open another file.
  if (path.native().find('\0') != std::string::npos) {
    return fail(FormatError::io(bfx_core::error::SystemError::custom("file name contained an unexpected NUL byte")));
  }
  auto source = FileSource::open(path);
  if (!source) return fail(std::move(source.error()));
  const std::string extension = path_extension(path).value_or("");
  auto kind = sniff::sniff(*source, extension);
  // An unrecognised file is a success with no kind and empty metadata. A recognised one whose
  // reader fails returns the error instead, without the kind.
  if (!kind) return Result{std::nullopt, Metadata{}};
  auto m = metadata::read_metadata(*source, *kind);
  if (!m) return fail(std::move(m.error()));
  return Result{kind, std::move(*m)};
}

}  // namespace bfx_formats
