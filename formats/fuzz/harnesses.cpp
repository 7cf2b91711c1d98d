/*
 * Drives the readers over raw input bytes and follows each success a step deeper, so that values
 * taken from the input reach further code. Failed reads are ignored, since rejecting bad input is
 * a valid outcome. Beyond not crashing, one property is checked: the JPEG end search must answer
 * alike with and without a memo. The harnesses share a volatile sink, into which sizes and flags
 * of their results flow.
 */
#include "formats/fuzz/harnesses.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "formats/bmff.hpp"
#include "formats/cr3.hpp"
#include "formats/jpeg.hpp"
#include "formats/makernote.hpp"
#include "formats/metadata.hpp"
#include "formats/other.hpp"
#include "formats/preview.hpp"
#include "formats/raf.hpp"
#include "formats/sniff.hpp"
#include "formats/tagset.hpp"
#include "formats/tiff.hpp"

namespace bfx_formats::fuzz {

namespace {

// Results are consumed so that nothing is optimised away.
volatile std::size_t g_sink = 0;
// Written as a plain assignment because C++20 deprecates compound assignment to a volatile.
void use(std::size_t v) { g_sink = g_sink + v; }

// Kinds are tried whatever the bytes look like, so readers also meet data of a format that is not
// theirs.
constexpr FileKind kAllKinds[] = {FileKind::jpeg(),
                                  FileKind::png(),
                                  FileKind::tiff(),
                                  FileKind::webp(),
                                  FileKind::heif(),
                                  FileKind::raw_of(RawKind::TiffBased),
                                  FileKind::raw_of(RawKind::Cr3),
                                  FileKind::raw_of(RawKind::Raf),
                                  FileKind::raw_of(RawKind::Other)};

}  // namespace

// The function shares its name with a namespace; tiff:: inside it still means the namespace,
// because a name before :: is looked up among namespaces and types only.
void tiff(const std::uint8_t* data, std::size_t size) {
  SliceSource source(ByteView(data, size));
  for (std::string_view ext : {"", "dng", "tif", "cr3"}) use(kind_code(sniff::sniff(source, ext)));
  auto header = tiff::parse_header(source);
  if (header) {
    const tiff::Tiff reader{&source, header->big_endian};
    if (auto walked = tiff::walk(reader, header->first_ifd)) {
      for (const auto& w : *walked) {
        for (const auto& e : w.ifd.entries) {
          // The result has two layers: the outer is false on an error, the inner when the value is
          // absent.
          if (auto v = reader.value_soft(e); v && *v) {
            use((*v)->size());
            if (auto t = (*v)->text()) use(t->size());
            if (auto f = (*v)->float_at(0)) use(static_cast<std::size_t>(*f != 0));
            if (auto lens = tagset::format_lens_spec(**v)) use(lens->size());
          }
          // Looks the entry up again by its tag, and does so even when value_soft gave nothing.
          use(reader.uints(w.ifd, e.tag).value_or(std::vector<std::uint64_t>{}).size());
        }
      }
    }
  }
  if (auto set = TagSet::from_tiff(source)) {
    if (auto m = set->to_metadata_with_maker_note(source)) use(m->camera_make.value_or("").size());
    use(set->pixel_dims().has_value());
  }
  TagSet single;
  use(single.add_tiff_ifd0(source, tagset::MapKind::Exif).has_value());
  // The whole input serves as date text; the view carries its length, so no terminating zero is
  // needed.
  use(tagset::parse_datetime(std::string_view(reinterpret_cast<const char*>(data), size)).value_or(0) != 0);
}

void jpeg(const std::uint8_t* data, std::size_t size) {
  SliceSource source(ByteView(data, size));
  use(jpeg::info(ByteView(data, size)).has_value());
  // Every SOI of the input (at most 64) as a start, as the preview finder
  // tries them, plus a few fixed ones.
  std::vector<std::uint64_t> starts = {0, 2, size / 2};
  // Written as i + 1 < size because size - 1 would wrap on empty input. The bound 67 is the three
  // fixed starts plus 64 found ones.
  for (std::size_t i = 0; i + 1 < size && starts.size() < 67; ++i) {
    if (data[i] == 0xFF && data[i + 1] == 0xD8) starts.push_back(i);
  }
  for (std::uint64_t start : starts) {
    if (auto h = jpeg::scan_header(source, start)) use(h->frame.width);
  }
  // The memo only saves work: with and without it every answer is the same,
  // whatever the order of the starts and however far each search may go.
  auto compare = [&](const std::vector<std::uint64_t>& order, std::uint64_t max_length) {
    // One memo serves all starts of an order, so later searches meet the ranges that earlier ones
    // recorded.
    jpeg::ScanMemo memo;
    for (std::uint64_t start : order) {
      auto plain = jpeg::find_end(source, start, max_length);
      auto memoised = jpeg::find_end(source, start, max_length, &memo);
      // Checks that both succeed or both fail before comparing the values; the contents of two
      // errors are not compared.
      if (plain.has_value() != memoised.has_value() || (plain && *plain != *memoised)) std::abort();
      if (plain) use(plain->value_or(0));
    }
  };
  compare(starts, size);
  // The reversed list with a shorter reach makes ranges grow from behind and stop at differing
  // limits: for 1000 bytes, each search may go 516 bytes from its start.
  std::vector<std::uint64_t> descending(starts.rbegin(), starts.rend());
  compare(descending, size / 2 + 16);
}

void bmff(const std::uint8_t* data, std::size_t size) {
  SliceSource source(ByteView(data, size));
  if (auto boxes = bmff::children(source, 0, size)) {
    for (const auto& b : *boxes) {
      // Bodies are listed as boxes whatever their type, so arbitrary payload is parsed as box
      // headers too.
      if (auto inner = bmff::children(source, b.body, b.end)) use(inner->size());
    }
  }
  if (auto layout = cr3::layout(source)) use(layout->samples.size());
  std::vector<PreviewCandidate> candidates;
  // Both numbers count, because a failing call may already have added candidates.
  use(cr3::candidates(source, candidates).has_value() + candidates.size());
  if (auto m = cr3::read_metadata(source)) use(m->width.value_or(0));
  auto exif = other::extract_heif_exif(source);
  use(exif.block ? exif.block->size() : 0);
  if (auto m = other::read_heif(source)) use(m->width.value_or(0));
  if (auto raf_header = raf::header(source)) use(raf_header->jpeg_offset);
}

void makernote(const std::uint8_t* data, std::size_t size) {
  SliceSource source(ByteView(data, size));
  const std::optional<std::string> makes[] = {std::nullopt, std::string("Canon"), std::string("OLYMPUS")};
  for (const auto& make : makes) {
    // CR3 metadata passes 1 for big-endian and 0 for little-endian data.
    for (std::uint8_t order : {std::uint8_t{0}, std::uint8_t{1}}) {
      auto note = makernote::parse(source, 0, size, order, make, std::string("Canon EOS-1D X"));
      if (note) use(note->previews.size() + note->serial.value_or("").size() + note->lens.value_or("").size());
    }
  }
}

void metadata(const std::uint8_t* data, std::size_t size) {
  SliceSource source(ByteView(data, size));
  for (const FileKind kind : kAllKinds) {
    if (auto m = metadata::read_metadata(source, kind)) use(m->width.value_or(0) + m->iso.value_or(0));
  }
  // Works on the raw bytes as a payload, apart from any file kind.
  if (auto tags = other::tags_from_payload(source, 0, size)) use(tags->ifd0.size());
}

void preview(const std::uint8_t* data, std::size_t size) {
  SliceSource source(ByteView(data, size));
  for (const FileKind kind : kAllKinds) {
    if (auto previews = preview::embedded_jpegs(source, kind)) use(previews->size());
  }
}

}  // namespace bfx_formats::fuzz
