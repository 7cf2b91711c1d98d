/*
 * Turns camera metadata into EXIF entries, lays entries out as a big-endian TIFF block, and wraps
 * such blocks and ICC profiles in JPEG segments. For a JPEG, data can run from basic_entries
 * through build_tiff and app1_segment to insert_segments. Directory offsets are computed before
 * the directories are written, so data_size, write_ifd and Value::bytes must agree on how much
 * room a value takes. read_icc reverses icc_segments, giving the profile back only when its chunks
 * are complete.
 */
#include "core/export/exif.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/util/unicode.hpp"

namespace bfx_core::exports::exif {

namespace {

void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// Casting a double outside the target's range is undefined, so values are clamped first; the
// negated test also turns NaN into 0.
std::uint32_t clamp_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}
double round_away(double v) { return std::round(v); }

std::pair<std::uint32_t, std::uint32_t> tenths(double f) { return {clamp_u32(round_away(f * 10)), 10}; }

std::vector<std::pair<std::uint32_t, std::uint32_t>> dms(double angle) {
  const double v = std::fabs(angle);
  const double degrees = std::trunc(v);
  const double m = (v - degrees) * 60;
  const double minutes = std::trunc(m);
  const double seconds = round_away((m - minutes) * 60 * 10000);
  return {{clamp_u32(degrees), 1}, {clamp_u32(minutes), 1}, {clamp_u32(seconds), 10000}};
}

}  // namespace

std::uint16_t Value::type_code() const {
  switch (kind) {
    case Kind::Byte:
      return 1;
    case Kind::Ascii:
      return 2;
    case Kind::Short:
      return 3;
    case Kind::Long:
      return 4;
    case Kind::Rational:
      return 5;
    case Kind::SRational:
      return 10;
    case Kind::Undefined:
      return 7;
  }
  return 7;
}

// Counts elements, not bytes: a rational pair is one, and Ascii includes the terminator that
// bytes() appends.
std::uint32_t Value::count() const {
  switch (kind) {
    case Kind::Byte:
    case Kind::Undefined:
      return static_cast<std::uint32_t>(bytes_data.size());
    case Kind::Ascii:
      return static_cast<std::uint32_t>(bytes_data.size() + 1);
    case Kind::Short:
      return static_cast<std::uint32_t>(shorts.size());
    case Kind::Long:
      return static_cast<std::uint32_t>(longs.size());
    case Kind::Rational:
      return static_cast<std::uint32_t>(rationals.size());
    case Kind::SRational:
      return static_cast<std::uint32_t>(srationals.size());
  }
  return 0;
}

Bytes Value::bytes() const {
  Bytes out;
  switch (kind) {
    case Kind::Byte:
    case Kind::Undefined:
      return bytes_data;
    case Kind::Ascii:
      out = bytes_data;
      out.push_back(0);
      return out;
    case Kind::Short:
      for (auto v : shorts) put16(out, v);
      return out;
    case Kind::Long:
      for (auto v : longs) put32(out, v);
      return out;
    case Kind::Rational:
      for (auto [n, d] : rationals) {
        put32(out, n);
        put32(out, d);
      }
      return out;
    case Kind::SRational:
      for (auto [n, d] : srationals) {
        put32(out, static_cast<std::uint32_t>(n));
        put32(out, static_cast<std::uint32_t>(d));
      }
      return out;
  }
  return out;
}

std::optional<Value> ascii(std::string_view text) {
  std::string kept;
  for (std::size_t i = 0; i < text.size();) {
    auto d = util::decode_utf8(text, i);
    if (d.valid) {
      const char32_t c = d.scalar;
      if (!(c <= 31 || (c >= 127 && c <= 159))) kept.append(text.substr(i, d.length));
    } else {
      kept.append("\xEF\xBF\xBD");
    }
    i += d.length;
  }
  std::string t(util::trim_white_space(kept));
  if (t.size() > 1000) {
    // t[cut] is the first byte dropped; while it is a continuation byte, the cut moves back. A
    // three-byte character at 999 to 1001 goes as a whole, leaving 999 bytes.
    std::size_t cut = 1000;
    while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
    t.resize(cut);
  }
  if (t.empty()) return std::nullopt;
  Value v;
  v.kind = Value::Kind::Ascii;
  v.bytes_data.assign(t.begin(), t.end());
  return v;
}

std::optional<CivilTime> civil_of(std::int64_t ms) {
  // Rounds down, not towards zero, so times before 1970 keep a non-negative remainder: -1 ms gives
  // second -1 with 999 ms, then day -1 at 23:59:59.
  const std::int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  const auto millis = static_cast<unsigned>(ms - seconds * 1000);
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  const std::int64_t tod = seconds - days * 86400;
  if (days + 719163 > std::numeric_limits<std::int32_t>::max() ||
      days + 719163 < std::numeric_limits<std::int32_t>::min())
    return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  if (!ymd.ok()) return std::nullopt;
  return CivilTime{static_cast<int>(ymd.year()),
                   static_cast<unsigned>(ymd.month()),
                   static_cast<unsigned>(ymd.day()),
                   static_cast<unsigned>(tod / 3600),
                   static_cast<unsigned>((tod % 3600) / 60),
                   static_cast<unsigned>(tod % 60),
                   millis};
}

// A value that is absent or outside its accepted range leaves its entry out. The order of the
// calls is free, as build_tiff sorts by tag.
BasicEntries basic_entries(const bfx_formats::Metadata& m, std::uint32_t width, std::uint32_t height,
                           bool include_location, bool srgb) {
  BasicEntries e;
  e.ifd0.emplace_back(274, Value::short_({1}));
  auto text = [](Entries& list, std::uint16_t tag, const std::optional<std::string>& t) {
    if (!t) return;
    if (auto v = ascii(*t)) list.emplace_back(tag, std::move(*v));
  };
  text(e.ifd0, 271, m.camera_make);
  text(e.ifd0, 272, m.camera_model);
  text(e.ifd0, 315, m.artist);
  text(e.ifd0, 33432, m.copyright);

  e.exif.emplace_back(36864, Value::undefined({'0', '2', '3', '2'}));
  // 1 declares sRGB and 65535 uncalibrated, which leaves the colours to the embedded profile.
  e.exif.emplace_back(40961, Value::short_({static_cast<std::uint16_t>(srgb ? 1 : 65535)}));
  e.exif.emplace_back(40962, Value::long_({width}));
  e.exif.emplace_back(40963, Value::long_({height}));
  if (m.capture_time) {
    if (auto c = civil_of(*m.capture_time); c && c->year >= 0 && c->year <= 9999) {
      const std::string date =
          fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", c->year, c->month, c->day, c->hour, c->minute, c->second);
      Value v;
      v.kind = Value::Kind::Ascii;
      v.bytes_data.assign(date.begin(), date.end());
      e.exif.emplace_back(36867, v);
      e.exif.emplace_back(36868, v);
      // Read as decimal places of the second, so 7 ms must be "007"; a bare "7" would mean 0.7 s.
      const std::string sub = fmt::format("{:03}", c->millis);
      Value s;
      s.kind = Value::Kind::Ascii;
      s.bytes_data.assign(sub.begin(), sub.end());
      e.exif.emplace_back(37521, std::move(s));
    }
  }
  text(e.exif, 36881, m.offset_time);
  if (m.exposure_time) {
    const double t = static_cast<double>(*m.exposure_time);
    if (std::isnormal(t) && t > 0) {
      if (t < 1) {
        const double r = 1 / t;
        // Within 2% of a whole reciprocal the time is written as 1/n: 0.004 s becomes 1/250. For
        // 0.3 s, r is 3.33, which lies 0.33 from 3 where 0.067 is allowed, so it becomes
        // 300000/1000000. Above r = 25 the tolerance exceeds one half, so the nearest whole number
        // is always close enough.
        if (r < 4294967295.0 && std::fabs(r - round_away(r)) < 0.02 * r) {
          e.exif.emplace_back(33434, Value::rational({{1, clamp_u32(round_away(r))}}));
        } else if (t * 1'000'000 < 4294967295.0) {
          e.exif.emplace_back(33434, Value::rational({{clamp_u32(round_away(t * 1'000'000)), 1'000'000}}));
        }
      } else if (t * 10 < 4294967295.0) {
        e.exif.emplace_back(33434, Value::rational({tenths(t)}));
      }
    }
  }
  if (m.aperture) {
    const double f = *m.aperture;
    if (f > 0 && std::isfinite(f) && f * 10 < 4294967295.0) e.exif.emplace_back(33437, Value::rational({tenths(f)}));
  }
  if (m.iso && *m.iso != 0) {
    // This field is 16 bits wide: ISO 102400 is stored as 65535, with the true value in a second,
    // 32-bit entry. Exactly 65535 gets both too, since the short field alone cannot tell it from a
    // capped value.
    e.exif.emplace_back(34855, Value::short_({static_cast<std::uint16_t>(std::min<std::uint32_t>(*m.iso, 65535))}));
    if (*m.iso >= 65535) e.exif.emplace_back(34867, Value::long_({*m.iso}));
  }
  if (m.exposure_bias) {
    const double b = *m.exposure_bias;
    if (std::isfinite(b) && std::fabs(b) <= 64) {
      const double r = std::clamp(round_away(b * 100), -2147483648.0, 2147483647.0);
      e.exif.emplace_back(37380, Value::srational({{static_cast<std::int32_t>(r), 100}}));
    }
  }
  if (m.flash_fired) e.exif.emplace_back(37385, Value::short_({static_cast<std::uint16_t>(*m.flash_fired ? 1 : 0)}));
  if (m.focal_length) {
    const double f = *m.focal_length;
    if (f > 0 && std::isfinite(f) && f * 10 < 4294967295.0) e.exif.emplace_back(37386, Value::rational({tenths(f)}));
  }
  if (m.focal_length_35) {
    const float v = *m.focal_length_35;
    if (v > 0 && v < 65535) {
      e.exif.emplace_back(41989, Value::short_({static_cast<std::uint16_t>(std::min(std::round(v), 65535.0f))}));
    }
  }
  text(e.exif, 42036, m.lens_model);

  // With e.gps left empty, build_tiff writes neither a GPS directory nor a pointer to one.
  if (include_location && m.gps) {
    const auto [lat, lon] = *m.gps;
    e.gps.emplace_back(0, Value::byte({2, 3, 0, 0}));
    Value lat_ref;
    lat_ref.kind = Value::Kind::Ascii;
    // The letter carries the sign, because dms stores magnitudes; 0 counts as north.
    lat_ref.bytes_data = {static_cast<std::uint8_t>(lat < 0 ? 'S' : 'N')};
    e.gps.emplace_back(1, lat_ref);
    e.gps.emplace_back(2, Value::rational(dms(lat)));
    Value lon_ref;
    lon_ref.kind = Value::Kind::Ascii;
    lon_ref.bytes_data = {static_cast<std::uint8_t>(lon < 0 ? 'W' : 'E')};
    e.gps.emplace_back(3, lon_ref);
    e.gps.emplace_back(4, Value::rational(dms(lon)));
  }
  return e;
}

namespace {

// Counts the bytes write_ifd will put behind the entries: values over 4 bytes, padded to even, so
// 7 counts as 8 and 4 as 0. Change the two together, or the directory offsets go wrong.
std::uint32_t data_size(const Entries& entries) {
  std::uint32_t total = 0;
  for (const auto& [_, v] : entries) {
    const std::size_t n = v.bytes().size();
    if (n > 4) total += static_cast<std::uint32_t>((n + 1) & ~std::size_t{1});
  }
  return total;
}

}  // namespace

// `start` must equal out.size() on entry, since value offsets are derived from it. Entries are
// written in the order given, so sort them first.
void write_ifd(Bytes& out, const Entries& entries, std::uint32_t start) {
  const auto n = static_cast<std::uint32_t>(entries.size());
  put16(out, static_cast<std::uint16_t>(n));
  // Entry count, 12 bytes an entry, then the next-directory offset: two entries at start 8 put the
  // data area at 8 + 2 + 24 + 4 = 38.
  std::uint32_t data_at = start + 2 + 12 * n + 4;
  Bytes data;
  for (const auto& [tag, v] : entries) {
    put16(out, tag);
    put16(out, v.type_code());
    put32(out, v.count());
    Bytes b = v.bytes();
    if (b.size() <= 4) {
      // Small values sit left-aligned in the offset field itself: Short 1 is 00 01 00 00.
      b.resize(4, 0);
      out.insert(out.end(), b.begin(), b.end());
    } else {
      put32(out, data_at + static_cast<std::uint32_t>(data.size()));
      data.insert(data.end(), b.begin(), b.end());
      if (b.size() % 2 == 1) data.push_back(0);
    }
  }
  put32(out, 0);
  out.insert(out.end(), data.begin(), data.end());
}

Bytes build_tiff(BasicEntries e) {
  // Pointer entries go in before sorting and measuring, as they take up room and must land in tag
  // order.
  if (!e.exif.empty()) e.ifd0.emplace_back(34665, Value::long_({0}));
  if (!e.gps.empty()) e.ifd0.emplace_back(34853, Value::long_({0}));
  auto by_tag = [](const Entry& a, const Entry& b) { return a.first < b.first; };
  // TIFF wants ascending tags; the stable sort keeps equal tags in the order added.
  std::stable_sort(e.ifd0.begin(), e.ifd0.end(), by_tag);
  std::stable_sort(e.exif.begin(), e.exif.end(), by_tag);
  std::stable_sort(e.gps.begin(), e.gps.end(), by_tag);
  // 14 is the 8-byte header, the 2-byte count and the 4-byte next offset. With 3 entries and 20
  // bytes of outside data, the next directory starts at 14 + 36 + 20 = 70.
  const std::uint32_t exif_at = 14 + 12 * static_cast<std::uint32_t>(e.ifd0.size()) + data_size(e.ifd0);
  const std::uint32_t gps_at =
      e.exif.empty() ? exif_at : exif_at + 6 + 12 * static_cast<std::uint32_t>(e.exif.size()) + data_size(e.exif);
  for (auto& [tag, v] : e.ifd0) {
    if (tag == 34665) v = Value::long_({exif_at});
    if (tag == 34853) v = Value::long_({gps_at});
  }
  Bytes out = {0x4D, 0x4D, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08};
  write_ifd(out, e.ifd0, 8);
  if (!e.exif.empty()) write_ifd(out, e.exif, exif_at);
  if (!e.gps.empty()) write_ifd(out, e.gps, gps_at);
  return out;
}

std::optional<Bytes> app1_segment(std::span<const std::uint8_t> tiff) {
  // The 16-bit length counts itself and the 6-byte identifier but not the marker: 65527 + 8 =
  // 65535.
  if (tiff.size() > 65527) return std::nullopt;
  Bytes seg = {0xFF, 0xE1};
  put16(seg, static_cast<std::uint16_t>(tiff.size() + 8));
  for (char c : std::string_view("Exif\0\0", 6)) seg.push_back(static_cast<std::uint8_t>(c));
  seg.insert(seg.end(), tiff.begin(), tiff.end());
  return seg;
}

std::vector<Bytes> icc_segments(std::span<const std::uint8_t> profile) {
  // 65519 + 16 = 65535, the 16 being the length field, 12-byte identifier, sequence number and
  // chunk count. A 70000-byte profile gives chunks of 65519 and 4481 bytes.
  constexpr std::size_t kChunk = 65519;
  const std::size_t chunks = (profile.size() + kChunk - 1) / kChunk;
  if (chunks == 0 || chunks > 255) return {};
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < chunks; ++i) {
    const auto part = profile.subspan(i * kChunk, std::min(kChunk, profile.size() - i * kChunk));
    Bytes seg = {0xFF, 0xE2};
    put16(seg, static_cast<std::uint16_t>(part.size() + 16));
    for (char c : std::string_view("ICC_PROFILE\0", 12)) seg.push_back(static_cast<std::uint8_t>(c));
    seg.push_back(static_cast<std::uint8_t>(i + 1));
    seg.push_back(static_cast<std::uint8_t>(chunks));
    seg.insert(seg.end(), part.begin(), part.end());
    out.push_back(std::move(seg));
  }
  return out;
}

Bytes insert_segments(std::span<const std::uint8_t> jpeg, const std::vector<Bytes>& segments) {
  if (segments.empty() || jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return Bytes(jpeg.begin(), jpeg.end());
  std::size_t at = 2;
  // The length counts itself but not the marker, so an APP0 of length 16 ends at 20. JFIF expects
  // its APP0 right after SOI, so new segments go behind it.
  if (jpeg.size() > 5 && jpeg[2] == 0xFF && jpeg[3] == 0xE0) at = 4 + ((std::size_t{jpeg[4]} << 8) | jpeg[5]);
  at = std::min(at, jpeg.size());
  Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(at));
  for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
  return out;
}

std::optional<Bytes> read_icc(std::span<const std::uint8_t> jpeg) {
  if (jpeg.size() < 6 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  struct Chunk {
    std::uint8_t seq, count;
    std::span<const std::uint8_t> data;
  };
  std::vector<Chunk> chunks;
  std::size_t pos = 2;
  while (pos + 4 <= jpeg.size()) {
    if (jpeg[pos] != 0xFF) return std::nullopt;
    const std::uint8_t marker = jpeg[pos + 1];
    if (marker == 0xFF) {
      pos += 1;
      continue;
    }
    // Entropy-coded data follows the scan header and cannot be walked as segments.
    if (marker == 0xD9 || marker == 0xDA) break;
    // These markers stand alone, with no length field to skip.
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      pos += 2;
      continue;
    }
    const std::size_t length = (std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
    // A broken length ends the walk but keeps the chunks found; the completeness check below
    // decides.
    if (length < 2 || pos + 2 + length > jpeg.size()) break;
    const auto payload = jpeg.subspan(pos + 4, length - 2);
    if (marker == 0xE2 && payload.size() > 14 &&
        std::equal(payload.begin(), payload.begin() + 12, reinterpret_cast<const std::uint8_t*>("ICC_PROFILE\0"))) {
      chunks.push_back({payload[12], payload[13], payload.subspan(14)});
    }
    pos += 2 + length;
  }
  if (chunks.empty()) return std::nullopt;
  std::stable_sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& b) { return a.seq < b.seq; });
  const std::uint8_t n = chunks.front().count;
  if (chunks.size() != n) return std::nullopt;
  Bytes out;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // After sorting, the numbers must run from 1 to n, so a gap, a duplicate or a differing count
    // gives no profile instead of a damaged one.
    if (chunks[i].seq != i + 1 || chunks[i].count != n) return std::nullopt;
    out.insert(out.end(), chunks[i].data.begin(), chunks[i].data.end());
  }
  return out;
}

}  // namespace bfx_core::exports::exif
