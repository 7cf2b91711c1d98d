// Small camera RAW structures laid out as their makers do, for tests, the
// fuzz corpus and the benchmark: a DNG, an RW2, a NEF with a maker-note
// preview, a CR3 and a RAF. Pixel data is filler; the structure is real.
#pragma once

#include "formats/cr3.hpp"
#include "formats/tests/builders.hpp"

namespace bfx_test {

// An EXIF TIFF with the usual capture facts.
inline Bytes exif_tiff(std::string_view make, std::string_view model, std::string_view lens = "",
                       bool big_endian = false) {
  TiffBuilder t(big_endian);
  int ifd0 = t.ifd(), exif = t.ifd();
  t.ascii(ifd0, 271, make);
  t.ascii(ifd0, 272, model);
  t.shorts(ifd0, 274, {1});
  t.pointer(ifd0, 34665, exif);
  t.ascii(exif, 36867, "2024:03:05 14:07:09");
  t.ascii(exif, 37521, "42");
  t.rationals(exif, 33434, {{1, 250}});
  t.rationals(exif, 33437, {{28, 10}});
  t.shorts(exif, 34855, {400});
  if (!lens.empty()) t.ascii(exif, 42036, lens);
  return t.build();
}

inline Bytes jpeg_of(std::uint32_t width, std::uint32_t height, Bytes exif = {}, std::size_t scan = 64) {
  JpegSpec jpeg_spec;
  jpeg_spec.width = width;
  jpeg_spec.height = height;
  jpeg_spec.exif_tiff = std::move(exif);
  jpeg_spec.scan_bytes = scan;
  return make_jpeg(jpeg_spec);
}

struct DngFile {
  Bytes bytes;
  std::uint64_t preview_offset = 0, thumb_offset = 0;
  std::uint64_t preview_length = 0, thumb_length = 0;
};

// IFD0 a reduced 160x120 image, IFD1 a JPEG thumbnail (513/514), SubIFDs the
// raw image (DefaultCropSize 6000.4 x 4000.5) and a JPEG preview (one strip).
inline DngFile make_dng() {
  TiffBuilder t;
  int ifd0 = t.ifd(), ifd1 = t.ifd(), raw = t.ifd(), preview = t.ifd(), exif = t.ifd();
  const Bytes preview_jpeg = jpeg_of(1024, 683, {}, 400);
  const Bytes thumb_jpeg = jpeg_of(160, 120);
  const int preview_blob = t.blob(preview_jpeg), thumb_blob = t.blob(thumb_jpeg), cfa_blob = t.blob(Bytes(512, 0x5A));
  t.longs(ifd0, 254, {1});
  t.shorts(ifd0, 256, {160});
  t.shorts(ifd0, 257, {120});
  t.ascii(ifd0, 271, "Testcam");
  t.ascii(ifd0, 272, "Testcam D1");
  t.shorts(ifd0, 274, {8});
  t.raw(ifd0, 50706, 1, 4, Bytes{1, 4, 0, 0});
  t.ascii(ifd0, 50735, "SN-DNG-1");
  t.pointers(ifd0, 330, {raw, preview});
  t.pointer(ifd0, 34665, exif);
  t.link(ifd0, ifd1);
  t.shorts(ifd1, 259, {6});
  t.blob_pointer(ifd1, 513, thumb_blob);
  t.longs(ifd1, 514, {static_cast<std::uint32_t>(thumb_jpeg.size())});
  t.longs(raw, 254, {0});
  t.longs(raw, 256, {6016});
  t.longs(raw, 257, {4016});
  t.shorts(raw, 259, {1});
  t.shorts(raw, 262, {32803});
  t.rationals(raw, 50720, {{60004, 10}, {40005, 10}});
  t.blob_pointer(raw, 273, cfa_blob);
  t.longs(raw, 279, {512});
  t.longs(preview, 254, {1});
  t.shorts(preview, 256, {1024});
  t.shorts(preview, 257, {683});
  t.shorts(preview, 259, {7});
  t.shorts(preview, 262, {6});
  t.blob_pointer(preview, 273, preview_blob);
  t.longs(preview, 279, {static_cast<std::uint32_t>(preview_jpeg.size())});
  t.ascii(exif, 36867, "2024:03:05 14:07:09");
  t.ascii(exif, 42036, "Testlens 35mm");
  DngFile f;
  f.preview_offset = t.blob_offset(preview_blob);
  f.thumb_offset = t.blob_offset(thumb_blob);
  f.preview_length = preview_jpeg.size();
  f.thumb_length = thumb_jpeg.size();
  f.bytes = t.build();
  return f;
}

// Panasonic RW2: magic 85, sensor borders in IFD0 and the embedded JPEG (with
// its own EXIF) as tag 46.
inline Bytes make_rw2() {
  TiffBuilder t(false, 85);
  int ifd0 = t.ifd();
  const Bytes jpeg = jpeg_of(1920, 1080, exif_tiff("Panasonic", "DC-G9", "LUMIX G 25/F1.7"), 200);
  const int jpeg_blob = t.blob(jpeg);
  t.shorts(ifd0, 4, {8});
  t.shorts(ifd0, 5, {12});
  t.shorts(ifd0, 6, {3688});
  t.shorts(ifd0, 7, {5508});
  t.ascii(ifd0, 271, "Panasonic");
  t.ascii(ifd0, 272, "DC-G9");
  t.blob_value(ifd0, 46, 7, static_cast<std::uint32_t>(jpeg.size()), jpeg_blob);
  return t.build();
}

// A NEF whose only preview is named by its Nikon maker note.
inline Bytes make_nef() {
  const Bytes preview = jpeg_of(640, 424);
  TiffBuilder nikon(true);
  int main = nikon.ifd(), preview_ifd = nikon.ifd();
  nikon.ascii(main, 0x001D, "6012345");
  nikon.rationals(main, 0x0084, {{24, 1}, {70, 1}, {28, 10}, {28, 10}});
  nikon.pointer(main, 0x0011, preview_ifd);
  const int blob = nikon.blob(preview);
  nikon.blob_pointer(preview_ifd, 0x0201, blob);
  nikon.longs(preview_ifd, 0x0202, {static_cast<std::uint32_t>(preview.size())});
  Bytes note = text(std::string_view("Nikon\0\x02\x10\0\0", 10));
  append(note, nikon.build());

  TiffBuilder t(true);
  int ifd0 = t.ifd(), exif = t.ifd(), raw = t.ifd();
  t.ascii(ifd0, 271, "NIKON CORPORATION");
  t.ascii(ifd0, 272, "NIKON D850");
  t.pointer(ifd0, 34665, exif);
  t.pointer(ifd0, 330, raw);
  t.shorts(raw, 256, {8288});
  t.shorts(raw, 257, {5520});
  t.ascii(exif, 36867, "2023:12:24 18:00:00");
  t.undefined(exif, 37500, note);
  return t.build();
}

// A 12-byte box header area before a JPEG: its length as a 32-bit value just
// before the SOI, as CR3 thumbnails and previews carry it.
inline Bytes sized_jpeg_body(const Bytes& jpeg, std::size_t junk, std::size_t tail) {
  Bytes body(junk, 0);
  put32(body, static_cast<std::uint32_t>(jpeg.size()), true);
  append(body, jpeg);
  body.resize(body.size() + tail, 0);
  return body;
}

inline Bytes track(std::string_view chunk_box, std::uint64_t offset, std::uint32_t size) {
  Bytes chunk(4, 0);
  put32(chunk, 1, true);
  if (chunk_box == "co64") {
    put64(chunk, offset, true);
  } else {
    put32(chunk, static_cast<std::uint32_t>(offset), true);
  }
  Bytes stsz(4, 0);
  put32(stsz, size, true);
  put32(stsz, 1, true);
  Bytes stbl = cat({box("stsd", Bytes(8, 0)), box(chunk_box, chunk), box("stsz", stsz)});
  return box("trak", box("mdia", box("minf", box("stbl", stbl))));
}

struct Cr3File {
  Bytes bytes;
  std::uint64_t full_offset = 0, full_length = 0;
};

// ftyp crx; moov with the metadata container (CMT1-4, THMB) and three
// tracks (a full-size JPEG and two raw streams); the preview container with
// PRVW; mdat holding the track data.
inline Cr3File make_cr3() {
  TiffBuilder cmt1;
  int i0 = cmt1.ifd();
  cmt1.ascii(i0, 271, "Canon");
  cmt1.ascii(i0, 272, "Canon EOS R5");
  cmt1.shorts(i0, 256, {8192});
  cmt1.shorts(i0, 257, {5464});
  cmt1.shorts(i0, 274, {6});
  TiffBuilder cmt2;
  int e0 = cmt2.ifd();
  cmt2.ascii(e0, 36867, "2022:07:01 09:30:00");
  cmt2.ascii(e0, 36881, "+09:00");
  cmt2.longs(e0, 40962, {8192});
  cmt2.longs(e0, 40963, {5464});
  cmt2.shorts(e0, 34855, {100});
  TiffBuilder cmt3;
  int n0 = cmt3.ifd();
  cmt3.longs(n0, 0x000C, {12345});
  cmt3.ascii(n0, 0x0095, "RF24-70mm F2.8 L IS USM");
  TiffBuilder cmt4;
  int g0 = cmt4.ifd();
  cmt4.ascii(g0, 1, "N");
  cmt4.rationals(g0, 2, {{35, 1}, {39, 1}, {0, 1}});
  cmt4.ascii(g0, 3, "E");
  cmt4.rationals(g0, 4, {{139, 1}, {44, 1}, {0, 1}});

  const Bytes thumb = jpeg_of(160, 120);
  const Bytes prvw = jpeg_of(1620, 1080, {}, 300);
  const Bytes full = jpeg_of(8192, 5464, {}, 2000);
  const Bytes raw_a(3000, 0x33), raw_b(2000, 0x44);

  auto meta_container = [&]() {
    return uuid_box(
        bfx_formats::cr3::kMetadataUuid,
        cat({box("CNCV", text("CanonCR3_001/00.09.00/00.00.00")), box("CMT1", cmt1.build()), box("CMT2", cmt2.build()),
             box("CMT3", cmt3.build()), box("CMT4", cmt4.build()), box("THMB", sized_jpeg_body(thumb, 12, 0))}));
  };
  auto moov_with = [&](std::uint64_t full_at, std::uint64_t raw_a_at, std::uint64_t raw_b_at) {
    return box("moov", cat({box("mvhd", Bytes(100, 0)), meta_container(),
                            track("stco", full_at, static_cast<std::uint32_t>(full.size())),
                            track("stco", raw_a_at, static_cast<std::uint32_t>(raw_a.size())),
                            track("co64", raw_b_at, static_cast<std::uint32_t>(raw_b.size()))}));
  };
  Bytes ftyp = box("ftyp", cat({text("crx "), Bytes{0, 0, 0, 1}, text("crx isom")}));
  Bytes preview =
      uuid_box(bfx_formats::cr3::kPreviewUuid, cat({Bytes(8, 0), box("PRVW", sized_jpeg_body(prvw, 8, 20))}));
  // Lay out once to learn where mdat's contents fall, then again with them.
  const std::size_t head = ftyp.size() + moov_with(0, 0, 0).size() + preview.size() + 8;
  const std::uint64_t full_at = head, raw_a_at = full_at + full.size(), raw_b_at = raw_a_at + raw_a.size();
  Bytes mdat = box("mdat", cat({full, raw_a, raw_b}));
  Cr3File f;
  f.bytes = cat({ftyp, moov_with(full_at, raw_a_at, raw_b_at), preview, mdat});
  f.full_offset = full_at;
  f.full_length = full.size();
  return f;
}

// RAF: the 100-byte header, the embedded JPEG with EXIF, and the metadata
// block with the raw (0x100) and cropped (0x111) sizes.
inline Bytes make_raf(bool with_cropped = true) {
  const Bytes jpeg = jpeg_of(1920, 1280, exif_tiff("FUJIFILM", "X-T5", "XF16-55mmF2.8 R LM WR", true), 300);
  Bytes meta;
  const std::uint32_t records = with_cropped ? 3 : 2;
  put32(meta, records, true);
  put16(meta, 0x100, true);
  put16(meta, 4, true);
  put16(meta, 4992, true);
  put16(meta, 7752, true);
  put16(meta, 0x130, true);
  put16(meta, 2, true);
  put16(meta, 7, true);
  if (with_cropped) {
    put16(meta, 0x111, true);
    put16(meta, 4, true);
    put16(meta, 4672, true);
    put16(meta, 7008, true);
  }
  Bytes out = text("FUJIFILMCCD-RAW 0201FF383501");
  out.resize(84, 0);
  const std::uint32_t jpeg_at = 160;
  const std::uint32_t meta_at = jpeg_at + static_cast<std::uint32_t>(jpeg.size()) + 16;
  put32(out, jpeg_at, true);
  put32(out, static_cast<std::uint32_t>(jpeg.size()), true);
  put32(out, meta_at, true);
  put32(out, static_cast<std::uint32_t>(meta.size()), true);
  out.resize(jpeg_at, 0);
  append(out, jpeg);
  out.resize(meta_at, 0);
  append(out, meta);
  append(out, Bytes(256, 0x77));  // raw data
  return out;
}

}  // namespace bfx_test
