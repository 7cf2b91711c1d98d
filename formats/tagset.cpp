/*
 * Gathers a chosen set of TIFF, EXIF and GPS tags into three maps and turns them into one metadata
 * record. Filling comes first, from a whole TIFF structure, from directories already walked or
 * from a single one; a tag already present is not overwritten, so the order of filling decides
 * which value wins. The conversion then reads the maps through lookups that accept a missing tag,
 * and leaves a member absent when its value is missing or out of range. The maker note is only
 * remembered as a position and byte order while filling, and is parsed later if the serial or the
 * lens is still unknown.
 */
#include "formats/tagset.hpp"

#include <unicode/uchar.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/util/unicode.hpp"
#include "formats/makernote.hpp"

namespace bfx_formats::tagset {

namespace {

using tiff::Value;

// Filter for the Ifd0 and Exif maps. A tag missing here is dropped by add_ifd, so a new lookup in
// to_metadata needs its number added as well.
constexpr std::array<std::uint16_t, 37> kKeptTags = {
    256,   257,   271,   272,   274,   305,   306,   315,   33432, 33434, 33437, 34855, 34867,
    36867, 36868, 36880, 36881, 36882, 37377, 37378, 37380, 37383, 37385, 37386, 37520, 37521,
    37522, 40962, 40963, 41987, 41989, 42033, 42034, 42035, 42036, 50706, 50735};

bool kept(MapKind kind, std::uint16_t tag) {
  // GPS directories number their tags separately, so they have their own range: latitude
  // reference, latitude, longitude reference, longitude.
  if (kind == MapKind::Gps) return tag >= 1 && tag <= 4;
  return std::find(kKeptTags.begin(), kKeptTags.end(), tag) != kKeptTags.end();
}

// The pointer refers into the map and is valid as long as that entry stays there.
const Value* in(const TagMap& map, std::uint16_t tag) {
  auto it = map.find(tag);
  return it == map.end() ? nullptr : &it->second;
}

// These three take the null of a failed lookup and pass it on as an absent value, so callers can
// nest them around get without a check.
std::optional<std::string> text_of(const Value* v) { return v ? v->text() : std::nullopt; }
std::optional<double> float_of(const Value* v, std::size_t index = 0) { return v ? v->float_at(index) : std::nullopt; }
std::optional<std::uint64_t> uint_of(const Value* v) { return v ? v->first_uint() : std::nullopt; }

std::optional<std::pair<std::uint32_t, std::uint32_t>> dims(const Value* w, const Value* h) {
  auto width = uint_of(w);
  auto height = uint_of(h);
  // Both sides must be present and fit 32 bits without being zero; one bad side discards the pair.
  if (!width || !height || *width < 1 || *width > UINT32_MAX || *height < 1 || *height > UINT32_MAX) {
    return std::nullopt;
  }
  return std::pair{static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height)};
}

bool ascii_digits(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return false;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}
// Does no checking of its own: ascii_digits must have accepted the same range before.
int number(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// Leading digits of the sub-second text, at most three, as milliseconds.
std::int64_t sub_second_ms(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::string digits;
  for (char c : *text) {
    if (c < '0' || c > '9' || digits.size() == 3) break;
    digits.push_back(c);
  }
  if (digits.empty()) return 0;
  // Padding on the right keeps the digits a fraction: "5" is 500 ms, "07" is 70 ms and "1234" is
  // cut to 123 ms.
  digits.resize(3, '0');
  return std::stoi(digits);
}

// Checks the shape only: "+09:00" passes, "+0900" and "Z" do not.
bool valid_offset(std::string_view s) {
  return s.size() == 6 && (s[0] == '+' || s[0] == '-') && ascii_digits(s, 1, 2) && s[3] == ':' && ascii_digits(s, 4, 2);
}

// One decimal, then a trailing ".0" removed.
std::string one_decimal(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", v);
  std::string out(buffer);
  if (out.size() >= 2 && out.ends_with(".0")) out.resize(out.size() - 2);
  return out;
}

std::optional<double> positive(std::optional<double> v) {
  // Zero, negative numbers and NaN all count as absent, since NaN fails the comparison.
  if (v && *v > 0) return v;
  return std::nullopt;
}

// Degrees, minutes and seconds as decimal degrees.
std::optional<double> coordinate(const Value* v) {
  auto degrees = float_of(v, 0);
  if (!degrees) return std::nullopt;
  // Missing minutes or seconds count as zero, but degrees are required. A NaN or infinity in any
  // part spoils the sum and is caught below.
  double sum = *degrees + float_of(v, 1).value_or(0) / 60.0 + float_of(v, 2).value_or(0) / 3600.0;
  if (!std::isfinite(sum)) return std::nullopt;
  return sum;
}

bool is_alphanumeric(char32_t c) {
  // Covers letters of any script, and the categories below add digits, letter-like numerals such
  // as Roman ones, and others such as fractions.
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(static_cast<UChar32>(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

}  // namespace

bool has_alphanumeric(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    auto d = bfx_core::util::decode_utf8(text, pos);
    if (d.valid && is_alphanumeric(d.scalar)) return true;
    // Invalid bytes are stepped over, not treated as the end of the text; the loop relies on the
    // decoder giving a length above zero for them.
    pos += d.length;
  }
  return false;
}

// Rejects filler such as "----", "0000" and the empty text. "0.0" passes, because the point is not
// a zero digit.
bool is_meaningful(std::string_view text) {
  if (!has_alphanumeric(text)) return false;
  return text.find_first_not_of('0') != std::string_view::npos;
}

std::optional<std::int64_t> parse_datetime(std::string_view s) {
  // Makes the fixed separator positions up to index 13 readable. The minutes need 16 characters,
  // which ascii_digits checks itself.
  if (s.size() < 14) return std::nullopt;
  if ((s[4] != ':' && s[4] != '-') || (s[7] != ':' && s[7] != '-') || (s[10] != 'T' && s[10] != ' ') || s[13] != ':') {
    return std::nullopt;
  }
  if (!ascii_digits(s, 0, 4) || !ascii_digits(s, 5, 2) || !ascii_digits(s, 8, 2) || !ascii_digits(s, 11, 2) ||
      !ascii_digits(s, 14, 2)) {
    return std::nullopt;
  }
  const int year = number(s, 0, 4), month = number(s, 5, 2), day = number(s, 8, 2);
  const int hour = number(s, 11, 2), minute = number(s, 14, 2);
  int second = 0;
  if (s.size() > 16 && s[16] == ':') {
    if (!ascii_digits(s, 17, 2)) return std::nullopt;
    // A leap second of 60 is lowered to 59, so the result stays within the stated minute. Text
    // after the seconds is ignored.
    second = std::min(number(s, 17, 2), 59);
  }
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // Refuses an unset clock such as "0000:00:00 00:00:00" and impossible dates such as 30 February.
  if (year < 1 || !date.ok() || hour > 23 || minute > 59) return std::nullopt;
  const std::int64_t days = sys_days(date).time_since_epoch().count();
  // For "1970:01:02 00:01:05" there is 1 day, so 86400 + 60 + 5 = 86465 seconds, returned as
  // 86465000.
  return ((days * 86400) + hour * 3600 + minute * 60 + second) * 1000;
}

std::optional<std::string> format_lens_spec(const Value& value) {
  auto min_focal = positive(value.float_at(0));
  if (!min_focal) return std::nullopt;
  // A missing or zero maximum means a fixed focal length, so 50 alone gives "50mm". The aperture
  // pair below works the same way: 18, 55, 3.5, 5.6 gives "18-55mm f/3.5-5.6".
  const double max_focal = positive(value.float_at(1)).value_or(*min_focal);
  std::string out = one_decimal(*min_focal);
  // A smaller difference would mostly vanish when rounded to one decimal, so the two ends are
  // shown as one number.
  if (std::fabs(max_focal - *min_focal) >= 0.05) out += "-" + one_decimal(max_focal);
  out += "mm";
  if (auto widest = positive(value.float_at(2))) {
    const double narrowest = positive(value.float_at(3)).value_or(*widest);
    out += " f/" + one_decimal(*widest);
    if (std::fabs(narrowest - *widest) >= 0.05) out += "-" + one_decimal(narrowest);
  }
  return out;
}

// A header that does not parse is an ordinary outcome and gives an empty set, but a read failure
// must not look like an image without tags. Errors from the walk are passed on as they come.
FormatResult<TagSet> TagSet::from_tiff(const ByteSource& source) {
  TagSet set;
  auto header = tiff::parse_header(source);
  if (!header) {
    if (header.error().is_io()) return fail(std::move(header.error()));
    return set;
  }
  tiff::Tiff reader{&source, header->big_endian};
  auto walked = tiff::walk(reader, header->first_ifd);
  if (!walked) return fail(std::move(walked.error()));
  auto added = set.add_walked(*walked, reader);
  if (!added) return fail(std::move(added.error()));
  return set;
}

// Takes the first Exif and the first GPS directory and skips later ones. Several Ifd0 directories
// merge into one map, the earlier values winning; other kinds are ignored.
FormatStatus TagSet::add_walked(const std::vector<tiff::Walked>& walked, const tiff::Tiff& reader) {
  bool exif_seen = false, gps_seen = false;
  for (const auto& w : walked) {
    MapKind kind;
    switch (w.kind.type) {
      case tiff::IfdKind::Type::Ifd0:
        kind = MapKind::Ifd0;
        break;
      case tiff::IfdKind::Type::Exif:
        if (exif_seen) continue;
        exif_seen = true;
        kind = MapKind::Exif;
        break;
      case tiff::IfdKind::Type::Gps:
        if (gps_seen) continue;
        gps_seen = true;
        kind = MapKind::Gps;
        break;
      default:
        continue;
    }
    auto added = add_ifd(reader, w.ifd.entries, kind);
    if (!added) return added;
  }
  return {};
}

FormatStatus TagSet::add_ifd(const tiff::Tiff& reader, const std::vector<tiff::IfdEntry>& entries, MapKind kind) {
  TagMap& map = kind == MapKind::Ifd0 ? ifd0 : kind == MapKind::Exif ? exif : gps;
  for (const auto& e : entries) {
    if (kind != MapKind::Gps && e.tag == 37500 && !maker_note) {
      auto size = tiff::type_size(e.type);
      // TIFF stores values of up to 4 bytes inside the entry itself, so only a larger one has an
      // offset in that field. An unknown type has no size and is skipped too.
      if (!size || *size * e.count < 5) continue;
      maker_note = std::pair<std::uint64_t, std::uint64_t>{reader.raw_value(e), e.count};
      // The order must be kept with the offset, since the reader is gone by the time the note is
      // parsed.
      maker_note_order = reader.big_endian ? kBigEndian : kLittleEndian;
      continue;
    }
    // Duplicates are dropped before their value is read, so they cost no access to the source.
    if (!kept(kind, e.tag) || map.contains(e.tag)) continue;
    auto value = reader.value_soft(e);
    if (!value) return fail(std::move(value.error()));
    // A value that is empty without an error is left out, so a later directory can still supply
    // the tag.
    if (*value) map.emplace(e.tag, std::move(**value));
  }
  return {};
}

// Header or directory problems other than Io leave the set unchanged and count as success. Next
// and nested directories are not followed.
FormatStatus TagSet::add_tiff_ifd0(const ByteSource& source, MapKind kind) {
  auto header = tiff::parse_header(source);
  if (!header) {
    if (header.error().is_io()) return fail(std::move(header.error()));
    return {};
  }
  tiff::Tiff reader{&source, header->big_endian};
  auto ifd = reader.read_ifd(header->first_ifd);
  if (!ifd) {
    if (ifd.error().is_io()) return fail(std::move(ifd.error()));
    return {};
  }
  return add_ifd(reader, ifd->entries, kind);
}

// The second map is a fallback for files that put a tag in the other directory: 33434 is sought in
// exif and then ifd0, 271 the other way round. GPS tags are never found here, as their numbers
// mean something else.
const Value* TagSet::get(std::uint16_t tag) const {
  const TagMap& first = tag >= 0x8000 ? exif : ifd0;
  const TagMap& second = tag >= 0x8000 ? ifd0 : exif;
  if (const Value* v = in(first, tag)) return v;
  return in(second, tag);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> TagSet::pixel_dims() const {
  return dims(get(40962), get(40963));
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> TagSet::ifd0_dims() const {
  // Reads ifd0 directly, because a size found in the Exif map would not describe the main
  // directory.
  return dims(in(ifd0, 256), in(ifd0, 257));
}

// Leaves width and height unset; the sizes are available from pixel_dims and ifd0_dims.
Metadata TagSet::to_metadata() const {
  Metadata m;
  // Capture time: the first triple whose date-time parses.
  constexpr std::array<std::array<std::uint16_t, 3>, 3> kTriples = {
      {{36867, 37521, 36881}, {36868, 37522, 36882}, {306, 37520, 36880}}};
  // Each row holds date-time, sub-second and offset tags for one event: original, digitised, then
  // modified. Taking all three from one row keeps the fraction and offset of one event from being
  // joined to the time of another.
  for (const auto& triple : kTriples) {
    auto text = text_of(get(triple[0]));
    if (!text) continue;
    auto ms = parse_datetime(*text);
    if (!ms) continue;
    m.capture_time = *ms + sub_second_ms(text_of(get(triple[1])));
    auto offset = text_of(get(triple[2]));
    if (offset && valid_offset(*offset)) m.offset_time = *offset;
    break;
  }
  m.camera_make = text_of(get(271));
  m.camera_model = text_of(get(272));
  m.camera_serial = text_of(get(42033));
  if (!m.camera_serial) m.camera_serial = text_of(get(50735));

  auto lens_model = text_of(get(42036));
  // The make is put in front unless the model already begins with it in any case: "ABC" and "50mm"
  // give "ABC 50mm", while "abc 50mm" stays as it is. A filler model falls through to the numeric
  // lens specification.
  if (lens_model && is_meaningful(*lens_model)) {
    auto lens_make = text_of(get(42035));
    if (lens_make && is_meaningful(*lens_make) &&
        !bytes::ascii_lower(*lens_model).starts_with(bytes::ascii_lower(*lens_make))) {
      m.lens_model = *lens_make + " " + *lens_model;
    } else {
      m.lens_model = lens_model;
    }
  } else if (const Value* lens_value = get(42034)) {
    m.lens_model = format_lens_spec(*lens_value);
  }

  auto iso = uint_of(get(34855));
  if (iso && *iso > UINT32_MAX) {
    // out of range: ISO stays absent, the second tag is not consulted
  } else {
    // 65535 is the ceiling of a 16-bit ISO tag, so it marks a speed that did not fit. With 34855
    // at 65535 and 34867 at 102400 the result is 102400.
    if (!iso || *iso == 0 || *iso == 65535) iso = uint_of(get(34867));
    if (iso && *iso != 0 && *iso != 65535 && *iso <= UINT32_MAX) m.iso = static_cast<std::uint32_t>(*iso);
  }

  // The plain f-number is preferred. If it is positive but 1024 or more, the aperture stays absent
  // and the APEX value is not tried.
  if (auto f = positive(float_of(get(33437)))) {
    if (*f < 1024) m.aperture = static_cast<float>(*f);
  } else if (auto av = float_of(get(37378)); av && std::fabs(*av) < 64) {
    // APEX aperture to f-number: the value 4 gives 2 to the power 2, so f/4. The limit of 64 keeps
    // the power in a sensible range and also rejects NaN.
    const double n = std::pow(2.0, *av * 0.5);
    if (n > 0 && n < 1024) m.aperture = static_cast<float>(n);
  }
  if (auto t = positive(float_of(get(33434)))) {
    if (*t < 1000000) m.exposure_time = static_cast<float>(*t);
  } else if (auto tv = float_of(get(37377)); tv && std::fabs(*tv) < 64) {
    // APEX shutter value to seconds: 7 gives 1/128 s, and -2 gives 4 s.
    const double seconds = std::pow(2.0, -*tv);
    if (seconds > 0 && seconds < 1000000) m.exposure_time = static_cast<float>(seconds);
  }
  if (auto f = float_of(get(37386)); f && *f > 0 && *f < 100000) m.focal_length = static_cast<float>(*f);
  // Zero stands for an unknown focal length in this tag, so it is left out.
  if (auto f = uint_of(get(41989)); f && *f >= 1 && *f <= 99999) m.focal_length_35 = static_cast<float>(*f);
  // Unlike the focal lengths, zero and negative values are valid here.
  if (auto b = float_of(get(37380)); b && std::fabs(*b) <= 64) m.exposure_bias = static_cast<float>(*b);
  // Bit 0 alone says whether the flash fired: 25 gives true, 24 gives false. The other bits
  // describe mode and return light.
  if (auto flash = uint_of(get(37385))) m.flash_fired = (*flash & 1) != 0;
  if (auto mode = uint_of(get(37383))) {
    switch (*mode) {
      case 1:
        m.metering_mode = "Average";
        break;
      case 2:
        m.metering_mode = "Center-weighted average";
        break;
      case 3:
        m.metering_mode = "Spot";
        break;
      case 4:
        m.metering_mode = "Multi-spot";
        break;
      case 5:
        m.metering_mode = "Multi-segment";
        break;
      case 6:
        m.metering_mode = "Partial";
        break;
      case 255:
        m.metering_mode = "Other";
        break;
      // Zero, which means unknown, and unlisted codes leave the mode absent.
      default:
        break;
    }
  }
  if (auto wb = uint_of(get(41987))) {
    if (*wb == 0) m.white_balance = "Auto";
    if (*wb == 1) m.white_balance = "Manual";
  }
  if (!gps.empty()) {
    auto lat = coordinate(in(gps, 2));
    auto lon = coordinate(in(gps, 4));
    if (lat && lon) {
      auto lat_ref = text_of(in(gps, 1));
      auto lon_ref = text_of(in(gps, 3));
      // South and west become negative: 33, 51, 36 with "S" gives -33.86. Without a reference the
      // sign stays as stored. Calling front relies on text values never being empty.
      if (lat_ref && (lat_ref->front() == 'S' || lat_ref->front() == 's')) *lat = -*lat;
      if (lon_ref && (lon_ref->front() == 'W' || lon_ref->front() == 'w')) *lon = -*lon;
      // Exactly 0, 0 is taken as a receiver without a position, not as a real place.
      if (!(*lat == 0 && *lon == 0) && std::fabs(*lat) <= 90 && std::fabs(*lon) <= 180) m.gps = {*lat, *lon};
    }
  }
  m.artist = text_of(get(315));
  m.copyright = text_of(get(33432));
  m.software = text_of(get(305));
  if (auto o = uint_of(get(274)); o && *o >= 1 && *o <= 8) m.orientation = static_cast<std::uint16_t>(*o);
  return m;
}

FormatResult<Metadata> TagSet::to_metadata_with_maker_note(const ByteSource& source) const {
  Metadata m = to_metadata();
  // Parsing is skipped when it could add nothing; otherwise it fills only the gaps, so values from
  // standard tags win over the note.
  if (m.camera_serial && m.lens_model) return m;
  if (!maker_note || maker_note_order == kNoOrder) return m;
  auto note =
      makernote::parse(source, maker_note->first, maker_note->second, maker_note_order, m.camera_make, m.camera_model);
  // A failing parse fails the whole call, although the record from the tags is already complete.
  if (!note) return fail(std::move(note.error()));
  if (!m.camera_serial) m.camera_serial = std::move(note->serial);
  if (!m.lens_model) m.lens_model = std::move(note->lens);
  return m;
}

FormatResult<std::pair<TagSet, Metadata>> embedded_tiff_metadata(const ByteSource& source, std::uint64_t offset,
                                                                 std::uint64_t length) {
  // The window puts the TIFF header at offset 0, which the offsets inside the structure count
  // from. Both calls need this same window, and the maker note offset in the returned set is also
  // relative to it, not to source.
  Window window = Window::clamped(source, offset, length);
  auto set = TagSet::from_tiff(window);
  if (!set) return fail(std::move(set.error()));
  auto metadata = set->to_metadata_with_maker_note(window);
  if (!metadata) return fail(std::move(metadata.error()));
  return std::pair<TagSet, Metadata>{std::move(*set), std::move(*metadata)};
}

}  // namespace bfx_formats::tagset
