// Builders for the small files the format tests make: TIFF structures, JPEG
// streams, ISO-BMFF boxes, PNG and WebP chunks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "formats/bytes.hpp"
#include "formats/source.hpp"

namespace bfx_test {

using bfx_formats::Bytes;

inline void put16(Bytes& b, std::uint16_t v, bool be) {
  if (be) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
  } else {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  }
}
inline void put32(Bytes& b, std::uint32_t v, bool be) {
  for (int i = 0; i < 4; ++i) {
    const int shift = be ? 24 - 8 * i : 8 * i;
    b.push_back(static_cast<std::uint8_t>(v >> shift));
  }
}
inline void put64(Bytes& b, std::uint64_t v, bool be) {
  for (int i = 0; i < 8; ++i) {
    const int shift = be ? 56 - 8 * i : 8 * i;
    b.push_back(static_cast<std::uint8_t>(v >> shift));
  }
}
inline void append(Bytes& b, std::string_view text) { b.insert(b.end(), text.begin(), text.end()); }
inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline Bytes text(std::string_view t) { return Bytes(t.begin(), t.end()); }
inline void set32(Bytes& b, std::size_t at, std::uint32_t v, bool be) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (be ? 24 - 8 * i : 8 * i));
}

// Lays out a TIFF structure: header, then every IFD followed by its
// out-of-line values, then the blobs. Entries may point at other IFDs or at
// blobs by index; offsets count from the structure's start.
class TiffBuilder {
 public:
  explicit TiffBuilder(bool big_endian = false, std::uint16_t magic = 42) : be_(big_endian), magic_(magic) {}

  int ifd() {
    ifds_.emplace_back();
    return static_cast<int>(ifds_.size()) - 1;
  }
  int blob(Bytes data) {
    blobs_.push_back(std::move(data));
    return static_cast<int>(blobs_.size()) - 1;
  }
  void link(int from, int to) { ifds_[from].next = to; }
  void set_first(int index) { first_ = index; }
  // Where the first IFD goes (8 for a plain TIFF); for blocks placed inside a
  // larger structure whose offsets count from that structure's start.
  void set_origin(std::uint32_t origin) { origin_ = origin; }

  // An entry with its value bytes already in the file's byte order.
  void raw(int ifd, std::uint16_t tag, std::uint16_t type, std::uint32_t count, Bytes data) {
    ifds_[ifd].entries.push_back(Entry{tag, type, count, std::move(data), Ref::None, 0, {}, {}});
  }
  void shorts(int ifd, std::uint16_t tag, std::initializer_list<std::uint32_t> values) {
    Bytes d;
    for (auto v : values) put16(d, static_cast<std::uint16_t>(v), be_);
    raw(ifd, tag, 3, static_cast<std::uint32_t>(values.size()), d);
  }
  void shorts_n(int ifd, std::uint16_t tag, std::size_t n, std::uint16_t value) {
    Bytes d;
    for (std::size_t i = 0; i < n; ++i) put16(d, value, be_);
    raw(ifd, tag, 3, static_cast<std::uint32_t>(n), d);
  }
  void longs(int ifd, std::uint16_t tag, std::initializer_list<std::uint32_t> values, std::uint16_t type = 4) {
    Bytes d;
    for (auto v : values) put32(d, v, be_);
    raw(ifd, tag, type, static_cast<std::uint32_t>(values.size()), d);
  }
  void ascii(int ifd, std::uint16_t tag, std::string_view value) {
    Bytes d = text(value);
    d.push_back(0);
    raw(ifd, tag, 2, static_cast<std::uint32_t>(d.size()), d);
  }
  void rationals(int ifd, std::uint16_t tag, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> values,
                 std::uint16_t type = 5) {
    Bytes d;
    for (auto [n, den] : values) {
      put32(d, n, be_);
      put32(d, den, be_);
    }
    raw(ifd, tag, type, static_cast<std::uint32_t>(values.size()), d);
  }
  void undefined(int ifd, std::uint16_t tag, Bytes data) {
    const auto n = static_cast<std::uint32_t>(data.size());
    raw(ifd, tag, 7, n, std::move(data));
  }
  // A LONG entry whose value is the offset of another IFD.
  void pointer(int ifd, std::uint16_t tag, int target, std::uint16_t type = 4) {
    ifds_[ifd].entries.push_back(Entry{tag, type, 1, Bytes(4, 0), Ref::Ifd, target, {}, {}});
  }
  // LONG entries holding the offsets of several IFDs (SubIFDs).
  void pointers(int ifd, std::uint16_t tag, std::vector<int> targets) {
    Entry e{tag,     4, static_cast<std::uint32_t>(targets.size()), Bytes(4 * targets.size(), 0), Ref::IfdList, 0,
            targets, {}};
    ifds_[ifd].entries.push_back(std::move(e));
  }
  // A LONG entry whose value is the offset of a blob.
  void blob_pointer(int ifd, std::uint16_t tag, int blob_index) {
    ifds_[ifd].entries.push_back(Entry{tag, 4, 1, Bytes(4, 0), Ref::Blob, blob_index, {}, {}});
  }
  // An entry whose out-of-line value is the blob itself (count = its size
  // divided by the type's size).
  void blob_value(int ifd, std::uint16_t tag, std::uint16_t type, std::uint32_t count, int blob_index) {
    ifds_[ifd].entries.push_back(Entry{tag, type, count, Bytes(4, 0), Ref::BlobValue, blob_index, {}, {}});
  }
  // An out-of-line value made once its own offset is known.
  void deferred(int ifd, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::size_t size,
                std::function<Bytes(std::uint32_t)> make) {
    Entry e{tag, type, count, Bytes(size, 0), Ref::None, 0, {}, {}};
    e.make = std::move(make);
    ifds_[ifd].entries.push_back(std::move(e));
  }

  std::uint32_t blob_offset(int index) {
    layout();
    return blob_off_[index];
  }
  std::uint32_t ifd_offset(int index) {
    layout();
    return ifd_off_[index];
  }

  Bytes build() {
    layout();
    Bytes out;
    const std::uint8_t order = be_ ? 'M' : 'I';
    out.push_back(order);
    out.push_back(order);
    put16(out, magic_, be_);
    put32(out, ifds_.empty() ? 0 : ifd_off_[first_], be_);
    out.resize(std::max<std::size_t>(out.size(), origin_), 0);
    for (std::size_t i = 0; i < ifds_.size(); ++i) {
      auto& ifd = ifds_[i];
      out.resize(ifd_off_[i], 0);
      put16(out, static_cast<std::uint16_t>(ifd.entries.size()), be_);
      for (auto& e : ifd.entries) {
        put16(out, e.tag, be_);
        put16(out, e.type, be_);
        put32(out, e.count, be_);
        Bytes value = resolve(e);
        if (e.ref == Ref::BlobValue) {
          put32(out, blob_off_[e.target], be_);
        } else if (value.size() <= 4) {
          value.resize(4, 0);
          append(out, value);
        } else {
          put32(out, e.data_offset, be_);
        }
      }
      put32(out, ifd.next >= 0 ? ifd_off_[ifd.next] : 0, be_);
      for (auto& e : ifd.entries) {
        if (e.ref == Ref::BlobValue || e.data.size() <= 4) continue;
        out.resize(e.data_offset, 0);
        Bytes value = e.make ? e.make(e.data_offset) : resolve(e);
        value.resize(e.data.size(), 0);
        append(out, value);
      }
    }
    for (std::size_t j = 0; j < blobs_.size(); ++j) {
      out.resize(blob_off_[j], 0);
      append(out, blobs_[j]);
    }
    return out;
  }

  bool big_endian() const { return be_; }

 private:
  enum class Ref { None, Ifd, IfdList, Blob, BlobValue };
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    Bytes data;
    Ref ref;
    int target;
    std::vector<int> targets;
    std::function<Bytes(std::uint32_t)> make;
    std::uint32_t data_offset = 0;
  };
  struct IfdLayout {
    std::vector<Entry> entries;
    int next = -1;
  };

  Bytes resolve(const Entry& e) const {
    Bytes v = e.data;
    if (e.ref == Ref::Ifd) {
      v.clear();
      put32(v, ifd_off_[e.target], be_);
      if (e.type == 3) {  // a SHORT pointer keeps its two bytes
        v.clear();
        put16(v, static_cast<std::uint16_t>(ifd_off_[e.target]), be_);
      } else if (e.type == 1) {
        v.assign(1, static_cast<std::uint8_t>(ifd_off_[e.target]));
      }
    } else if (e.ref == Ref::IfdList) {
      v.clear();
      for (int t : e.targets) put32(v, ifd_off_[t], be_);
    } else if (e.ref == Ref::Blob) {
      v.clear();
      put32(v, blob_off_[e.target], be_);
    }
    return v;
  }

  void layout() {
    std::uint32_t pos = origin_;
    ifd_off_.assign(ifds_.size(), 0);
    for (std::size_t i = 0; i < ifds_.size(); ++i) {
      ifd_off_[i] = pos;
      pos += 2 + 12 * static_cast<std::uint32_t>(ifds_[i].entries.size()) + 4;
      for (auto& e : ifds_[i].entries) {
        if (e.ref == Ref::BlobValue || e.data.size() <= 4) continue;
        pos += pos & 1;
        e.data_offset = pos;
        pos += static_cast<std::uint32_t>(e.data.size());
      }
      pos += pos & 1;
    }
    blob_off_.assign(blobs_.size(), 0);
    for (std::size_t j = 0; j < blobs_.size(); ++j) {
      blob_off_[j] = pos;
      pos += static_cast<std::uint32_t>(blobs_[j].size());
      pos += pos & 1;
    }
  }

  bool be_;
  std::uint16_t magic_;
  int first_ = 0;
  std::uint32_t origin_ = 8;
  std::vector<IfdLayout> ifds_;
  std::vector<Bytes> blobs_;
  std::vector<std::uint32_t> ifd_off_;
  std::vector<std::uint32_t> blob_off_;
};

// A JPEG stream with the given frame (not decodable: its scan holds filler
// bytes) and optionally an APP1 EXIF segment holding a TIFF structure.
struct JpegSpec {
  std::uint32_t width = 64;
  std::uint32_t height = 48;
  std::uint8_t sof = 0xC0;
  std::uint8_t precision = 8;
  std::uint8_t components = 3;
  Bytes exif_tiff;         // empty: no EXIF segment
  bool xmp_first = false;  // an XMP APP1 segment before the EXIF one
  int scans = 1;
  std::size_t scan_bytes = 32;
  bool eoi = true;
};

inline void segment(Bytes& out, std::uint8_t marker, const Bytes& payload) {
  out.push_back(0xFF);
  out.push_back(marker);
  put16(out, static_cast<std::uint16_t>(payload.size() + 2), true);
  append(out, payload);
}

inline Bytes make_jpeg(const JpegSpec& s) {
  Bytes out = {0xFF, 0xD8};
  Bytes app0 = text(std::string_view("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
  segment(out, 0xE0, app0);
  if (s.xmp_first) segment(out, 0xE1, text(std::string_view("http://ns.adobe.com/xap/1.0/\0<x/>", 34)));
  if (!s.exif_tiff.empty()) {
    Bytes app1 = text(std::string_view("Exif\0\0", 6));
    append(app1, s.exif_tiff);
    segment(out, 0xE1, app1);
  }
  segment(out, 0xDB, Bytes(65, 1));
  Bytes sof;
  sof.push_back(s.precision);
  put16(sof, static_cast<std::uint16_t>(s.height), true);
  put16(sof, static_cast<std::uint16_t>(s.width), true);
  sof.push_back(s.components);
  for (int c = 0; c < s.components; ++c) {
    sof.push_back(static_cast<std::uint8_t>(c + 1));
    sof.push_back(0x11);
    sof.push_back(0);
  }
  segment(out, s.sof, sof);
  segment(out, 0xC4, Bytes(20, 0));
  for (int scan = 0; scan < s.scans; ++scan) {
    Bytes sos;
    sos.push_back(1);
    sos.push_back(1);
    sos.push_back(0);
    sos.push_back(0);
    sos.push_back(63);
    sos.push_back(0);
    segment(out, 0xDA, sos);
    for (std::size_t i = 0; i < s.scan_bytes; ++i) {
      // entropy data with stuffed zeros and restart markers, never a real marker
      if (i % 10 == 3) {
        out.push_back(0xFF);
        out.push_back(0x00);
      } else if (i % 10 == 7) {
        out.push_back(0xFF);
        out.push_back(static_cast<std::uint8_t>(0xD0 + (i / 10) % 8));
      } else {
        out.push_back(static_cast<std::uint8_t>(0x11 + i % 0x60));
      }
    }
  }
  if (s.eoi) {
    out.push_back(0xFF);
    out.push_back(0xD9);
  }
  return out;
}

// One ISO-BMFF box.
inline Bytes box(std::string_view type, const Bytes& body) {
  Bytes out;
  put32(out, static_cast<std::uint32_t>(body.size() + 8), true);
  append(out, type);
  append(out, body);
  return out;
}
inline Bytes uuid_box(const std::array<std::uint8_t, 16>& id, const Bytes& body) {
  Bytes out;
  put32(out, static_cast<std::uint32_t>(body.size() + 24), true);
  append(out, "uuid");
  out.insert(out.end(), id.begin(), id.end());
  append(out, body);
  return out;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) append(out, p);
  return out;
}

// Counts the bytes a reader asks for.
struct CountingSource : bfx_formats::ByteSource {
  explicit CountingSource(const bfx_formats::ByteSource& inner) : inner(inner) {}
  std::uint64_t len() const override { return inner.len(); }
  bfx_formats::FormatResult<Bytes> read_at(std::uint64_t offset, std::size_t n) const override {
    read += n;
    return inner.read_at(offset, n);
  }
  const bfx_formats::ByteSource& inner;
  mutable std::uint64_t read = 0;
};

// The bytes followed by zeros up to `length`; the zeros are never stored, so a
// test can hand a reader a large file cheaply.
struct PaddedSource : bfx_formats::ByteSource {
  PaddedSource(const Bytes& bytes, std::uint64_t length) : bytes(bytes), length(length) {}
  std::uint64_t len() const override { return length; }
  bfx_formats::FormatResult<Bytes> read_at(std::uint64_t offset, std::size_t n) const override {
    std::uint64_t end;
    if (bfx_formats::bytes::add_overflows(offset, n, end) || end > length) {
      return bfx_formats::fail(bfx_formats::FormatError::truncated());
    }
    Bytes out(n, 0);
    for (std::uint64_t at = offset; at < std::min<std::uint64_t>(end, bytes.size()); ++at) out[at - offset] = bytes[at];
    return out;
  }
  const Bytes& bytes;
  std::uint64_t length;
};

}  // namespace bfx_test
