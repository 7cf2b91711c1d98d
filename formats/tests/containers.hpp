// PNG, WebP and HEIF fixtures made by the tests.
#pragma once

#include "formats/tests/builders.hpp"

namespace bfx_test {

using namespace std::literals;

inline Bytes orientation_exif(std::uint16_t orientation, std::uint32_t pixel_w = 0, std::uint32_t pixel_h = 0,
                              bool big_endian = false) {
  TiffBuilder t(big_endian);
  int ifd0 = t.ifd(), exif = t.ifd();
  t.shorts(ifd0, 274, {orientation});
  t.ascii(ifd0, 315, "Ann");
  t.pointer(ifd0, 34665, exif);
  if (pixel_w) {
    t.longs(exif, 40962, {pixel_w});
    t.longs(exif, 40963, {pixel_h});
  }
  return t.build();
}

inline Bytes png_chunk(std::string_view type, const Bytes& data) {
  Bytes out;
  put32(out, static_cast<std::uint32_t>(data.size()), true);
  append(out, type);
  append(out, data);
  put32(out, 0, true);  // CRC (not checked by the reader)
  return out;
}

inline Bytes ihdr(std::uint32_t w, std::uint32_t h) {
  Bytes d;
  put32(d, w, true);
  put32(d, h, true);
  append(d, Bytes{8, 2, 0, 0, 0});
  return png_chunk("IHDR", d);
}

inline const Bytes kPngSignature = {137, 80, 78, 71, 13, 10, 26, 10};

inline Bytes riff(const std::vector<Bytes>& chunks) {
  Bytes body = text("WEBP");
  for (const auto& c : chunks) append(body, c);
  Bytes out = text("RIFF");
  put32(out, static_cast<std::uint32_t>(body.size()), false);
  append(out, body);
  return out;
}
inline Bytes webp_chunk(std::string_view type, const Bytes& data) {
  Bytes out = text(type);
  put32(out, static_cast<std::uint32_t>(data.size()), false);
  append(out, data);
  if (data.size() & 1) out.push_back(0);
  return out;
}
inline Bytes vp8x(std::uint32_t w, std::uint32_t h) {
  Bytes d = {0x08, 0, 0, 0};
  for (std::uint32_t v : {w - 1, h - 1}) {
    d.push_back(static_cast<std::uint8_t>(v));
    d.push_back(static_cast<std::uint8_t>(v >> 8));
    d.push_back(static_cast<std::uint8_t>(v >> 16));
  }
  return webp_chunk("VP8X", d);
}
inline Bytes vp8l(std::uint32_t w, std::uint32_t h) {
  Bytes d = {0x2F};
  put32(d, (w - 1) | (h - 1) << 14, false);
  d.resize(20, 0);
  return webp_chunk("VP8L", d);
}
inline Bytes vp8(std::uint16_t w, std::uint16_t h) {
  Bytes d = {0, 0, 0, 0x9D, 0x01, 0x2A};
  put16(d, w, false);
  put16(d, h, false);
  d.resize(30, 0);
  return webp_chunk("VP8 ", d);
}

// A HEIF file: ftyp, meta (hdlr, pitm, iinf, iloc, iprp with two ispe) and
// mdat holding the EXIF item.
inline Bytes make_heif(bool with_exif) {
  auto full_box = [](std::string_view type, std::uint8_t version, const Bytes& body) {
    Bytes b = {version, 0, 0, 0};
    append(b, body);
    return box(type, b);
  };
  auto ispe = [&](std::uint32_t w, std::uint32_t h) {
    Bytes d;
    put32(d, w, true);
    put32(d, h, true);
    return full_box("ispe", 0, d);
  };
  Bytes exif_item = {0, 0, 0, 6};
  append(exif_item, text("Exif\0\0"sv));
  append(exif_item, orientation_exif(8));
  Bytes infe_hvc = {0, 1, 0, 0};
  append(infe_hvc, text("hvc1"));
  Bytes infe_exif = {0, 2, 0, 0};
  append(infe_exif, text("Exif"));
  Bytes iinf_body = {0, with_exif ? std::uint8_t{2} : std::uint8_t{1}};
  append(iinf_body, full_box("infe", 2, infe_hvc));
  if (with_exif) append(iinf_body, full_box("infe", 2, infe_exif));
  Bytes ftyp = box("ftyp", cat({text("heic"), Bytes(4, 0), text("mif1heic")}));
  // The EXIF item describes the image item (exiftool adds this link when it
  // writes EXIF into a file that lacks it).
  Bytes iref = box("cdsc", Bytes{0, 2, 0, 1, 0, 1});
  auto meta_with = [&](std::uint32_t exif_offset) {
    Bytes iloc = {0x44, 0x00};  // 4-byte offsets and lengths, no base offset
    put16(iloc, with_exif ? 2 : 1, true);
    for (std::uint16_t id : {std::uint16_t{1}, std::uint16_t{2}}) {
      if (id == 2 && !with_exif) break;
      put16(iloc, id, true);
      put16(iloc, 0, true);  // data reference
      put16(iloc, 1, true);  // one extent
      put32(iloc, id == 1 ? 0 : exif_offset, true);
      put32(iloc, id == 1 ? 0 : static_cast<std::uint32_t>(exif_item.size()), true);
    }
    Bytes hdlr(8, 0);
    append(hdlr, text("pict"));
    hdlr.resize(21, 0);
    return full_box("meta", 0,
                    cat({full_box("hdlr", 0, hdlr), full_box("pitm", 0, Bytes{0, 1}), full_box("iinf", 0, iinf_body),
                         full_box("iref", 0, iref), full_box("iloc", 0, iloc),
                         box("iprp", cat({box("ipco", cat({ispe(320, 240), ispe(4032, 3024), ispe(0, 10)})),
                                          box("ipma", Bytes(8, 0))}))}));
  };
  const std::uint32_t exif_at = static_cast<std::uint32_t>(ftyp.size() + meta_with(0).size() + 8);
  return cat({ftyp, meta_with(exif_at), box("mdat", exif_item)});
}

// An EXIF item whose TIFF block starts `padding` bytes after the "Exif"
// header would: the 4-byte offset to the TIFF header counts the padding.
inline Bytes heif_exif_item(std::uint32_t padding = 0) {
  Bytes item;
  put32(item, 6 + padding, true);
  item.resize(item.size() + padding, 0);
  append(item, text("Exif\0\0"sv));
  append(item, orientation_exif(8));
  return item;
}

// A HEIF file with one 4032 x 3024 image and an EXIF item stored in the given
// extents, each (offset from the start of the mdat data, length). `wide`
// writes 8-byte extent offsets and lengths; `items_before` other items are
// listed in iinf and iloc ahead of the EXIF item.
struct HeifLayout {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
  bool wide = false;
  unsigned items_before = 0;
};

inline Bytes make_heif_layout(const HeifLayout& layout, const Bytes& mdat_data) {
  auto full_box = [](std::string_view type, std::uint8_t version, const Bytes& body) {
    Bytes b = {version, 0, 0, 0};
    append(b, body);
    return box(type, b);
  };
  const auto exif_id = static_cast<std::uint16_t>(layout.items_before + 1);
  Bytes iinf_body;
  put16(iinf_body, exif_id, true);
  for (std::uint16_t id = 1; id <= exif_id; ++id) {
    Bytes infe;
    put16(infe, id, true);
    put16(infe, 0, true);  // protection index
    append(infe, text(id == exif_id ? "Exif" : "hvc1"));
    append(iinf_body, full_box("infe", 2, infe));
  }
  auto put = [&](Bytes& b, std::uint64_t v) {
    if (layout.wide) {
      put64(b, v, true);
    } else {
      put32(b, static_cast<std::uint32_t>(v), true);
    }
  };
  Bytes ftyp = box("ftyp", cat({text("heic"), Bytes(4, 0), text("mif1heic")}));
  auto meta_with = [&](std::uint64_t base) {
    Bytes iloc = {layout.wide ? std::uint8_t{0x88} : std::uint8_t{0x44}, 0x00};
    put16(iloc, exif_id, true);
    for (std::uint16_t id = 1; id <= exif_id; ++id) {
      put16(iloc, id, true);
      put16(iloc, 0, true);  // data reference
      if (id != exif_id) {
        put16(iloc, 1, true);
        put(iloc, base);
        put(iloc, 0);
        continue;
      }
      put16(iloc, static_cast<std::uint16_t>(layout.extents.size()), true);
      for (auto [offset, length] : layout.extents) {
        put(iloc, base + offset);
        put(iloc, length);
      }
    }
    Bytes ispe;
    put32(ispe, 4032, true);
    put32(ispe, 3024, true);
    Bytes hdlr(8, 0);
    append(hdlr, text("pict"));
    hdlr.resize(21, 0);
    return full_box("meta", 0,
                    cat({full_box("hdlr", 0, hdlr), full_box("pitm", 0, Bytes{0, 1}), full_box("iinf", 0, iinf_body),
                         full_box("iloc", 0, iloc), box("iprp", box("ipco", full_box("ispe", 0, ispe)))}));
  };
  const std::uint64_t base = ftyp.size() + meta_with(0).size() + 8;
  return cat({ftyp, meta_with(base), box("mdat", mdat_data)});
}

}  // namespace bfx_test
