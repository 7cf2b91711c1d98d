/*
 * Collects camera facts such as make, model, lens, serial, capture time and gamma from a movie's
 * boxes, or from an XML sidecar beside it. `read` looks for embedded Sony XML first, then for the
 * sidecar, and either one is returned on its own; otherwise one `MakerInfo` is passed in turn
 * through the vendor readers. Those readers keep the first non-empty text they find, so the call
 * order in `read` decides which source wins, whereas gamma, gamut and source are replaced as a
 * group by the latest reader that has them. A failed box walk or payload read ends `read` with an
 * error, while malformed vendor data just leaves fields empty. `sony_rtmd` and `dji_djmd` stand
 * apart: each works from the bytes of one timed-metadata sample and shares no state with the rest.
 */
#include "video/maker.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <system_error>

#include "core/util/file.hpp"
#include "core/util/unicode.hpp"
#include "video/timecode.hpp"

namespace bfx_video::maker {

namespace util = bfx_core::util;
using boxes::BoxEntry;
using boxes::Boxes;

namespace {

std::string lossy(std::span<const std::uint8_t> bytes) {
  return util::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Tests one end of the text for a single NUL or white-space character. `length` is written only
// when the result is true, and it gives the byte count the caller must remove.
bool nul_or_space_at_end(std::string_view text, bool front, std::size_t& length) {
  if (text.empty()) return false;
  if (front) {
    if (text.front() == '\0') return length = 1, true;
    auto d = util::decode_utf8(text, 0);
    if (d.valid && util::is_white_space(d.scalar)) return length = d.length, true;
    return false;
  }
  if (text.back() == '\0') return length = 1, true;
  // Finds the start of the last character by stepping back over continuation bytes, three at most,
  // since a UTF-8 character has up to four bytes. For U+3000, stored as E3 80 80, `start` moves
  // back two bytes and the decoded length is 3.
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  auto d = util::decode_utf8(text, start);
  // The decoded character must end exactly at the end of the text; otherwise removing `d.length`
  // bytes would cut at the wrong place.
  if (d.valid && start + d.length == text.size() && util::is_white_space(d.scalar)) return length = d.length, true;
  return false;
}

// Tag clean-up: NUL and white space off both ends.
std::optional<std::string> tag_clean(std::string text) {
  // The view only shrinks over the parameter's own storage, so the result has to be copied into a
  // new string before returning. Text made up wholly of NULs and white space gives no value rather
  // than an empty string.
  std::string_view view(text);
  std::size_t n = 0;
  while (nul_or_space_at_end(view, true, n)) view.remove_prefix(n);
  while (nul_or_space_at_end(view, false, n)) view.remove_suffix(n);
  if (view.empty()) return std::nullopt;
  return std::string(view);
}

std::string_view strip_trailing_nuls(std::string_view text) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return text;
}

// Key clean-up: white space off both ends, then NULs off the end.
std::string key_clean(std::string_view text) { return std::string(strip_trailing_nuls(util::trim_white_space(text))); }

// Sets a field only while it is still empty, and never to an empty string, so a blank tag leaves
// room for a later source.
void fill_text(std::optional<std::string>& field, std::string_view text) {
  // The second trim catches spaces that were hidden behind NULs. With "X1 \0\0" the first trim
  // stops at the NUL, stripping leaves "X1 ", and the last trim gives "X1".
  const auto cleaned = util::trim_white_space(strip_trailing_nuls(util::trim_white_space(text)));
  if (!field && !cleaned.empty()) field = std::string(cleaned);
}

void fill(std::optional<std::string>& field, const std::optional<std::string>& text) {
  if (text) fill_text(field, *text);
}

// Tells whether the character ending just before `pos` is white space, with the start of the text
// counting as such. `attr_in` relies on it so that a search for one attribute does not match the
// tail of a longer attribute name.
bool preceded_by_space(std::string_view text, std::size_t pos) {
  if (pos == 0) return true;
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  auto d = util::decode_utf8(text, start);
  return d.valid && start + d.length == pos && util::is_white_space(d.scalar);
}

// Tells whether an element name really stops at `pos`. Without this, looking for `LtcChange` would
// also match `LtcChangeTable`. Text that ends right after the name does not count as a match.
bool followed_by_tag_end(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return false;
  if (text[pos] == '/' || text[pos] == '>') return true;
  auto d = util::decode_utf8(text, pos);
  return d.valid && util::is_white_space(d.scalar);
}

// Replaces the five predefined XML entities in a single pass, so output is never decoded again:
// "&amp;lt;" becomes "&lt;" and not "<". Numeric references and unknown entities are copied
// through as they stand.
std::string decode_entities(std::string_view value) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kEntities = {
      {{"&amp;", '&'}, {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}}};
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    bool replaced = false;
    if (value[i] == '&') {
      for (const auto& [name, ch] : kEntities) {
        if (value.substr(i, name.size()) == name) {
          out.push_back(ch);
          i += name.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out.push_back(value[i++]);
  }
  return out;
}

// Accepts decimal digits with one optional leading plus, which `from_chars` does not take by
// itself. The whole text must be used up, so "25p" gives none, as do empty text and a number
// beyond 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// Builds a timecode from the first `LtcChange` value, eight hex digits holding frames, seconds,
// minutes and hours in that order. A missing rate, a value of another length or a non-hex digit
// gives none.
std::optional<std::string> sony_timecode(std::string_view text) {
  auto fps_text = xml::attr(text, "LtcChangeTable", "tcFps");
  if (!fps_text) return std::nullopt;
  auto fps = parse_u32(*fps_text);
  if (!fps) return std::nullopt;
  auto value = xml::attr(text, "LtcChange", "value");
  if (!value || value->size() != 8) return std::nullopt;
  std::array<std::pair<int, int>, 4> pairs{};
  for (int i = 0; i < 4; ++i) {
    auto hi = hex_digit((*value)[static_cast<std::size_t>(2 * i)]);
    auto lo = hex_digit((*value)[static_cast<std::size_t>(2 * i + 1)]);
    if (!hi || !lo) return std::nullopt;
    pairs[static_cast<std::size_t>(i)] = {*hi, *lo};
  }
  // The masks keep the tens digit and drop the flag bits that share its nibble. "10302015" gives
  // frames 10, seconds 30, minutes 20 and hours 15; "52302015" has 5 = 4 + 1 as its first digit,
  // so it is drop-frame with 12 frames.
  const int frames = (pairs[0].first & 3) * 10 + pairs[0].second;
  const bool drop = (pairs[0].first & 4) != 0;
  const int seconds = (pairs[1].first & 7) * 10 + pairs[1].second;
  const int minutes = (pairs[2].first & 7) * 10 + pairs[2].second;
  const int hours = (pairs[3].first & 3) * 10 + pairs[3].second;
  // Drop-frame digits are already the label to show, so they are printed directly, with a
  // semicolon before the frames, and not turned into a frame count.
  if (drop) {
    char out[32];
    std::snprintf(out, sizeof out, "%02d:%02d:%02d;%02d", hours, minutes, seconds, frames);
    return std::string(out);
  }
  // Non-drop time becomes a frame count for the shared formatter. 15:20:30:10 at 25 fps is 25 *
  // 55230 + 10 = 1380760. The 64-bit factor keeps a large rate from overflowing the product.
  const std::uint64_t count = std::uint64_t{*fps} * static_cast<std::uint64_t>((hours * 60 + minutes) * 60 + seconds) +
                              static_cast<std::uint64_t>(frames);
  return container::format_timecode(count, *fps, false);
}

// Reads a big-endian number; the caller must guarantee four readable bytes. The bytes are widened
// before shifting because a plain byte would be promoted to signed int, which cannot hold every
// value shifted by 24.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A sidecar is someone else's file: a FIFO or a device named like one must
// not hold the import, nor a huge file fill memory; either reads as none.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  auto text = util::read_regular(path);
  if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// Bytes per element for TIFF field types 1 to 12, indexed by type minus one: type 3 reads entry 2
// and gives 2 bytes. Check the type's range before indexing.
constexpr std::array<std::uint8_t, 12> kTypeSizes = {1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

// A 2-byte value as 16-bit, 4 or more bytes as 32-bit, in the view's order.
std::optional<std::uint32_t> small_number(const Ifd& ifd, std::span<const std::uint8_t> value) {
  if (value.size() == 2) {
    return ifd.little_endian ? std::uint32_t{value[0]} | (std::uint32_t{value[1]} << 8)
                             : (std::uint32_t{value[0]} << 8) | value[1];
  }
  // Longer values are allowed and only their first element is read. Sizes of 0, 1 and 3 bytes fall
  // through to no value.
  if (value.size() >= 4) {
    return ifd.little_endian ? std::uint32_t{value[0]} | (std::uint32_t{value[1]} << 8) |
                                   (std::uint32_t{value[2]} << 16) | (std::uint32_t{value[3]} << 24)
                             : be32(value.data());
  }
  return std::nullopt;
}

// Writes the three gamma fields together and without a check for earlier values, so a gamut left
// by another reader cannot stay behind next to a new gamma.
void set_gamma(MakerInfo& info, std::string gamma, std::optional<std::string> gamut, std::string source) {
  info.gamma = std::move(gamma);
  info.gamut = std::move(gamut);
  info.source = std::move(source);
}

// Reads a little-endian TIFF structure whose offsets count from byte 16 of the payload, with the
// first directory right at that point. Tag 0x8769 leads to the Exif directory, and tag 0x927C
// there holds the maker note. Each missing step ends the search but keeps what has been filled so
// far.
void fujifilm(MakerInfo& info, std::span<const std::uint8_t> payload) {
  Ifd ifd{payload, 16, true};
  fill(info.make, ifd.text(0, 0x010F));
  fill(info.model, ifd.text(0, 0x0110));
  auto exif_value = ifd.value(0, 0x8769);
  if (!exif_value) return;
  auto exif = small_number(ifd, *exif_value);
  if (!exif) return;
  fill(info.lens, ifd.text(*exif, 0xA434));
  fill(info.serial, ifd.text(*exif, 0xA431));
  if (!info.captured) {
    if (auto date = ifd.text(*exif, 0x9003)) info.captured = local_time(*date);
  }
  auto note = ifd.value(*exif, 0x927C);
  if (!note || note->size() < 8 || std::string_view(reinterpret_cast<const char*>(note->data()), 8) != "FUJIFILM")
    return;
  // The maker note is a view of its own: its offsets count from the start of the note, not from
  // the base used above. Its directory offset sits at byte 8, after the eight-letter signature,
  // and the size check is what allows the result of `u32` to be dereferenced.
  Ifd maker{*note, 0, true};
  std::uint64_t dir = 0;
  if (note->size() >= 12) dir = *maker.u32(8);
  auto code_value = maker.value(dir, 0x3803);
  if (!code_value) return;
  auto code = small_number(maker, *code_value);
  // Code 0 leaves gamma unset. Of the rest only 16 and 32 have names of their own, and any other
  // value reads as F-Log2.
  if (!code || *code == 0) return;
  if (*code == 16) {
    set_gamma(info, "F-Log", "F-Gamut", "fujifilm-mvtg");
  } else if (*code == 32) {
    set_gamma(info, "HLG", "rec2020", "fujifilm-mvtg");
  } else {
    set_gamma(info, "F-Log2", "F-Gamut", "fujifilm-mvtg");
  }
}

// Walks big-endian records made of a 4-byte tag, a 2-byte type, a 2-byte count and then the data.
// An unknown type or a length past the end stops the walk, because the next record can no longer
// be located; earlier fields are kept.
void nikon(MakerInfo& info, std::span<const std::uint8_t> payload) {
  std::size_t pos = 0;
  while (payload.size() - pos >= 8) {
    const std::uint32_t tag = be32(payload.data() + pos);
    const std::uint16_t type = static_cast<std::uint16_t>((payload[pos + 4] << 8) | payload[pos + 5]);
    const std::uint16_t count = static_cast<std::uint16_t>((payload[pos + 6] << 8) | payload[pos + 7]);
    if (type < 1 || type > 12) break;
    const std::size_t length = std::size_t{kTypeSizes[type - 1]} * count;
    // Compares against the bytes left after the 8-byte header. This also keeps `pos` from passing
    // the payload size, on which the unsigned subtraction in the loop condition depends.
    if (length > payload.size() - pos - 8) break;
    auto text = tag_clean(lossy(payload.subspan(pos + 8, length)));
    switch (tag) {
      case 1:
        fill(info.make, text);
        break;
      case 2:
        fill(info.model, text);
        break;
      case 0x0110A431:
        fill(info.serial, text);
        break;
      case 0x0110A434:
        fill(info.lens, text);
        break;
      case 0x13:
      // Both tags can supply the capture time. If the first one met does not parse, `captured`
      // stays empty and the other still gets its chance.
      case 0x14:
        if (!info.captured && text) info.captured = local_time(*text);
        break;
      default:
        break;
    }
    // Steps over header and data: a type 2 record with count 20 takes 8 + 20 = 28 bytes.
    pos += 8 + length;
  }
}

constexpr std::array<std::uint8_t, 16> kCanonUuid = {0x85, 0xC0, 0xB6, 0x87, 0x82, 0x0F, 0x11, 0xE0,
                                                     0x81, 0x11, 0xF4, 0xCE, 0x46, 0x2B, 0x6A, 0x48};

// Looks in `moov` for `uuid` boxes that carry the Canon identifier and reads the TIFF blocks in
// their children. An identifier that cannot be read skips the box, but a failure on its children
// or their payloads is returned as an error.
IoResult<void> canon(const Boxes& boxes, const std::vector<BoxEntry>& moov_children, MakerInfo& info) {
  for (const auto& box : moov_children) {
    if (!box.is("uuid") || box.end - box.start <= 16) continue;
    std::array<std::uint8_t, 16> id{};
    if (!boxes.read_at(box.start, id)) continue;
    if (id != kCanonUuid) continue;
    // The first 16 bytes are the identifier just compared, so the child boxes start after them.
    auto kids = boxes.children_in(box.start + 16, box.end);
    if (!kids) return std::unexpected(kids.error());
    for (const auto& kid : *kids) {
      const bool cmt1 = kid.is("CMT1"), cmt2 = kid.is("CMT2"), cmt3 = kid.is("CMT3");
      if (!cmt1 && !cmt2 && !cmt3) continue;
      auto payload = boxes.payload(kid);
      if (!payload) return std::unexpected(payload.error());
      const auto& p = *payload;
      // A TIFF block opens with "II" for little-endian or "MM" for big-endian. The 8-byte minimum
      // also guarantees that the directory offset at byte 4 can be read, so `u32(4)` is
      // dereferenced without a test.
      if (p.size() < 8 || p[0] != p[1] || (p[0] != 'I' && p[0] != 'M')) continue;
      Ifd ifd{p, 0, p[0] == 'I'};
      const std::uint64_t dir = *ifd.u32(4);
      if (cmt1) {
        fill(info.make, ifd.text(dir, 0x010F));
        fill(info.model, ifd.text(dir, 0x0110));
      } else if (cmt2) {
        fill(info.lens, ifd.text(dir, 0xA434));
        fill(info.serial, ifd.text(dir, 0xA431));
        if (!info.captured) {
          if (auto date = ifd.text(dir, 0x9003)) info.captured = local_time(*date);
        }
      } else {
        auto value = ifd.value(dir, 0x4026);
        // 48 bytes are needed because the last number read starts at byte 44; with this check both
        // dereferences below hold a value.
        if (!value || value->size() < 48) continue;
        Ifd log{*value, 0, ifd.little_endian};
        const std::uint32_t gamma = *log.u32(44);
        const std::uint32_t gamut = *log.u32(36);
        static constexpr std::array<const char*, 3> kGammas = {"Canon Log", "Canon Log 2", "Canon Log 3"};
        // Gamma numbers start at 1, so 2 picks entry 1, "Canon Log 2". Anything outside 1 to 3
        // leaves gamma, gamut and source as they were.
        if (gamma < 1 || gamma > 3) continue;
        set_gamma(info, kGammas[gamma - 1],
                  gamut == 0   ? "BT.709"
                  : gamut == 1 ? "BT.2020"
                               : "Cinema Gamut",
                  "canon-loginfo");
      }
    }
  }
  return {};
}

// Takes the fields from XML text stored under a QuickTime key. The serial is looked up under two
// spellings, the one with a dot first. If there is a gamma but no gamut, any earlier gamut is
// cleared too.
void panasonic(MakerInfo& info, std::string_view text) {
  fill(info.make, xml::element(text, "Manufacturer"));
  fill(info.model, xml::element(text, "ModelName"));
  auto serial = xml::element(text, "SerialNo.");
  fill(info.serial, serial ? serial : xml::element(text, "SerialNo"));
  if (!info.timecode) info.timecode = xml::element(text, "StartTimecode");
  if (auto gamma = xml::element(text, "CaptureGamma")) {
    set_gamma(info, *gamma, xml::element(text, "CaptureGamut"), "panasonic-xml");
  }
}

// Joins two lists found in the same `meta` box: `keys` holds the names, and each `ilst` item
// points to a name by number. A `meta` box lacking either list is passed over.
IoResult<void> quicktime_keys(const Boxes& boxes, const BoxEntry& moov, MakerInfo& info) {
  std::vector<BoxEntry> metas;
  if (auto r = boxes.walk(moov, "meta", 0, metas); !r) return r;
  for (const auto& meta : metas) {
    auto kids = boxes.children(meta);
    if (!kids) return std::unexpected(kids.error());
    auto keys_box = std::find_if(kids->begin(), kids->end(), [](const BoxEntry& b) { return b.is("keys"); });
    auto ilst = std::find_if(kids->begin(), kids->end(), [](const BoxEntry& b) { return b.is("ilst"); });
    if (keys_box == kids->end() || ilst == kids->end()) continue;
    auto keys_payload = boxes.payload(*keys_box);
    if (!keys_payload) return std::unexpected(keys_payload.error());
    std::vector<std::string> keys;
    const auto& kp = *keys_payload;
    // Names start after 8 header bytes. Each entry has a 4-byte size that counts itself and the
    // next 4 bytes, so size 32 means a 24-byte name such as "com.apple.quicktime.make".
    for (std::size_t pos = 8; pos + 4 <= kp.size();) {
      const std::uint32_t size = be32(kp.data() + pos);
      // A size under 8 would make `size - 8` wrap around, and size 0 would never advance. The loop
      // stops there but the names read so far stay usable.
      if (size < 8 || size > kp.size() - pos) break;
      keys.push_back(lossy(std::span(kp).subspan(pos + 8, size - 8)));
      pos += size;
    }
    auto items = boxes.children(*ilst);
    if (!items) return std::unexpected(items.error());
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& item : *items) {
      // The item's four type bytes are not letters here but a big-endian number counting from 1,
      // so 1 means `keys[0]`. Zero or a number past the list has no name and is skipped.
      const std::uint32_t index = be32(reinterpret_cast<const std::uint8_t*>(item.kind.data()));
      if (index == 0 || index > keys.size()) continue;
      auto parts = boxes.children(item);
      if (!parts) return std::unexpected(parts.error());
      auto data = std::find_if(parts->begin(), parts->end(), [](const BoxEntry& b) { return b.is("data"); });
      if (data == parts->end()) continue;
      auto bytes = boxes.payload(*data);
      if (!bytes) return std::unexpected(bytes.error());
      std::span<const std::uint8_t> value(*bytes);
      // The first 8 bytes of a `data` payload precede the value itself. A shorter payload gives an
      // empty value, which the fill helpers then ignore.
      value = value.size() >= 8 ? value.subspan(8) : std::span<const std::uint8_t>();
      pairs.emplace_back(keys[index - 1], key_clean(lossy(value)));
    }
    for (const auto& [key, value] : pairs) {
      if (key == "com.apple.quicktime.make") {
        fill_text(info.make, value);
      } else if (key == "com.apple.quicktime.model") {
        fill_text(info.model, value);
      } else if (key == "com.apple.quicktime.creationdate") {
        if (!info.captured) info.captured = local_time(value);
      } else if (key == "com.panasonic.Semi-Pro.metadata.xml") {
        panasonic(info, value);
      }
    }
  }
  return {};
}

}  // namespace

// --- XML lookups ---------------------------------------------------------

namespace xml {

// Finds a double-quoted attribute inside one tag and returns it decoded and trimmed. The first
// whole-name match decides: an unclosed quote or a blank value gives none, with no search for a
// second one.
std::optional<std::string> attr_in(std::string_view tag, std::string_view attribute) {
  const std::string needle = std::string(attribute) + "=\"";
  for (std::size_t pos = tag.find(needle); pos != std::string_view::npos; pos = tag.find(needle, pos + 1)) {
    if (!preceded_by_space(tag, pos)) continue;
    const std::size_t begin = pos + needle.size();
    const std::size_t end = tag.find('"', begin);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string decoded = decode_entities(tag.substr(begin, end - begin));
    const auto trimmed = util::trim_white_space(decoded);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  return std::nullopt;
}

// Only the first element with exactly this name is examined, even if it lacks the attribute and a
// later one has it. A tag without a closing bracket is taken to run to the end of the text.
std::optional<std::string> attr(std::string_view text, std::string_view element, std::string_view attribute) {
  const std::string needle = "<" + std::string(element);
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + 1)) {
    if (!followed_by_tag_end(text, pos + needle.size())) continue;
    const std::size_t close = text.find('>', pos);
    const std::string_view tag =
        text.substr(pos, close == std::string_view::npos ? std::string_view::npos : close - pos);
    return attr_in(tag, attribute);
  }
  return std::nullopt;
}

// Matches only an opening tag with no attributes, written exactly as `<Name>`. Unlike `attr_in` it
// does not decode entities in the content. Blank content gives none.
std::optional<std::string> element(std::string_view text, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  const std::size_t begin = text.find(open);
  if (begin == std::string_view::npos) return std::nullopt;
  const std::size_t end = text.find(close, begin + open.size());
  if (end == std::string_view::npos) return std::nullopt;
  const auto inner = util::trim_white_space(text.substr(begin + open.size(), end - begin - open.size()));
  if (inner.empty()) return std::nullopt;
  return std::string(inner);
}

// Finds the tag that contains the given `name` attribute by searching outward to the brackets on
// each side, then returns its `value` attribute. The two attributes may therefore come in either
// order.
std::optional<std::string> item(std::string_view text, std::string_view name) {
  const std::string needle = "name=\"" + std::string(name) + "\"";
  const std::size_t pos = text.find(needle);
  if (pos == std::string_view::npos) return std::nullopt;
  const std::size_t open = text.rfind('<', pos);
  const std::size_t close = text.find('>', pos);
  if (open == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
  return attr_in(text.substr(open, close - open), "value");
}

}  // namespace xml

// --- IFD -----------------------------------------------------------------

std::optional<std::uint32_t> Ifd::u32(std::uint64_t pos) const {
  // The position is compared first, as otherwise the unsigned subtraction would wrap and let a
  // position past the end through.
  if (pos > data.size() || data.size() - pos < 4) return std::nullopt;
  const std::uint8_t* p = data.data() + pos;
  return little_endian ? std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                             (std::uint32_t{p[3]} << 24)
                       : be32(p);
}

// Looks up one tag in a TIFF directory and returns a view into `data`, which must outlive the
// result. Entries are 12 bytes: tag, type, element count, then the value or its offset. The first
// entry with the tag decides, so a damaged one gives none even if another follows.
std::optional<std::span<const std::uint8_t>> Ifd::value(std::uint64_t dir_offset, std::uint16_t tag) const {
  auto u16 = [&](std::uint64_t pos) -> std::optional<std::uint16_t> {
    if (pos > data.size() || data.size() - pos < 2) return std::nullopt;
    const std::uint8_t* p = data.data() + pos;
    return static_cast<std::uint16_t>(little_endian ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1]);
  };
  if (dir_offset > data.size()) return std::nullopt;
  const std::uint64_t dir = base + dir_offset;
  auto count = u16(dir);
  if (!count) return std::nullopt;
  // The count comes from the file, so at most 512 entries are searched.
  const unsigned entries = std::min<unsigned>(*count, 512);
  for (unsigned i = 0; i < entries; ++i) {
    const std::uint64_t entry = dir + 2 + 12ULL * i;
    auto entry_tag = u16(entry);
    if (!entry_tag) return std::nullopt;
    if (*entry_tag != tag) continue;
    auto type = u16(entry + 2);
    auto n = u32(entry + 4);
    if (!type || !n || *type < 1 || *type > 12) return std::nullopt;
    // The product is taken in 64 bits, since a 32-bit count times 8 would not fit in 32.
    const std::uint64_t length = std::uint64_t{kTypeSizes[*type - 1]} * *n;
    std::uint64_t at = entry + 8;
    // Up to four bytes sit inside the entry itself; longer data lies at an offset from `base`. A
    // type 3 value with count 1 has 2 bytes and is read in place, while type 2 with count 20 is
    // found through the offset.
    if (length > 4) {
      auto offset = u32(entry + 8);
      if (!offset) return std::nullopt;
      at = base + *offset;
    }
    if (at > data.size() || data.size() - at < length) return std::nullopt;
    return data.subspan(at, length);
  }
  return std::nullopt;
}

std::optional<std::string> Ifd::text(std::uint64_t dir_offset, std::uint16_t tag) const {
  auto bytes = value(dir_offset, tag);
  if (!bytes) return std::nullopt;
  return tag_clean(lossy(*bytes));
}

// --- entry points --------------------------------------------------------

std::optional<std::int64_t> local_time(std::string_view text) {
  // Only the first 19 bytes are used, so fractions or a zone after them are ignored. The result is
  // milliseconds since 1970 of the clock time as written, with no zone applied.
  if (text.size() < 19) return std::nullopt;
  if (text.size() > 19 && (static_cast<unsigned char>(text[19]) & 0xC0) == 0x80) return std::nullopt;
  const std::string_view head = text.substr(0, 19);
  auto number = [&](std::size_t at, std::size_t width) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
      if (head[i] < '0' || head[i] > '9') return std::nullopt;
      value = value * 10 + (head[i] - '0');
    }
    return value;
  };
  // Two layouts are accepted, "2024-01-02T03:04:05" and the Exif form "2024:01:02 03:04:05".
  // Separators may not be mixed between them.
  for (auto [date_sep, mid] : {std::pair{'-', 'T'}, std::pair{':', ' '}}) {
    if (head[4] != date_sep || head[7] != date_sep || head[10] != mid || head[13] != ':' || head[16] != ':') continue;
    auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2), mi = number(14, 2),
         s = number(17, 2);
    if (!y || !mo || !d || !h || !mi || !s) continue;
    const std::chrono::year_month_day date{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*mo)),
                                           std::chrono::day(static_cast<unsigned>(*d))};
    // `ok` rejects dates that do not exist, such as 30 February. Second 60 is let through for leap
    // seconds and counts as the first second of the next minute.
    if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) continue;
    const auto days = std::chrono::sys_days(date).time_since_epoch().count();
    // For "1970-01-02T00:00:01" this is (1 * 86400 + 1) * 1000 = 86401000.
    return (static_cast<std::int64_t>(days) * 86400 + *h * 3600 + *mi * 60 + *s) * 1000;
  }
  return std::nullopt;
}

// Maps Sony metadata XML to a fresh `MakerInfo`. `source` names where the gamma came from, so it
// stays empty if no gamma was found even when other fields are set.
MakerInfo sony_xml(std::string_view text, std::string_view source) {
  MakerInfo info;
  info.gamma = xml::item(text, "CaptureGammaEquation");
  info.gamut = xml::item(text, "CaptureColorPrimaries");
  info.make = xml::attr(text, "Device", "manufacturer");
  info.model = xml::attr(text, "Device", "modelName");
  info.serial = xml::attr(text, "Device", "serialNo");
  info.lens = xml::attr(text, "Lens", "modelName");
  if (!info.lens) info.lens = xml::item(text, "LensAttributes");
  if (auto date = xml::attr(text, "CreationDate", "value")) info.captured = local_time(*date);
  if (info.gamma) info.source = std::string(source);
  info.timecode = sony_timecode(text);
  return info;
}

// Looks in the movie's folder for its stem plus "M01.XML", so C0001.MP4 leads to C0001M01.XML. The
// folder is listed, not probed by name, because ASCII case may differ. A path without a folder
// part or a folder that cannot be listed gives none.
std::optional<std::filesystem::path> sony_sidecar(const std::filesystem::path& path) {
  if (!path.has_filename()) return std::nullopt;
  const std::filesystem::path folder = path.parent_path();
  if (folder.empty()) return std::nullopt;
  const std::string expected = util::to_valid_utf8(path.stem().native()) + "M01.XML";
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    if (util::equal_ascii_case(it->path().filename().native(), expected)) return it->path();
  }
  return std::nullopt;
}

std::optional<MakerInfo> sidecar_only(const std::filesystem::path& path) {
  auto sidecar = sony_sidecar(path);
  if (!sidecar) return std::nullopt;
  auto text = read_text_file(*sidecar);
  // The name alone does not prove the content: without this marker the file is ignored, and `read`
  // goes on to the vendor tags.
  if (!text || text->find("NonRealTimeMeta") == std::string::npos) return std::nullopt;
  return sony_xml(*text, "sony-xml-sidecar");
}

IoResult<MakerInfo> read(const Boxes& boxes, const std::vector<BoxEntry>& top, const BoxEntry& moov,
                         const std::filesystem::path& path) {
  // Top-level `meta` boxes are searched before `moov`, so their XML wins when both hold some.
  std::vector<BoxEntry> roots;
  for (const auto& box : top) {
    if (box.is("meta")) roots.push_back(box);
  }
  roots.push_back(moov);
  for (const auto& root : roots) {
    std::vector<BoxEntry> found;
    if (auto r = boxes.walk(root, "xml ", 0, found); !r) return std::unexpected(r.error());
    for (const auto& box : found) {
      auto payload = boxes.payload(box);
      if (!payload) return std::unexpected(payload.error());
      std::span<const std::uint8_t> bytes(*payload);
      // The XML text starts after the first 4 bytes of the payload; a shorter payload counts as
      // empty text.
      const std::string text = bytes.size() < 4 ? std::string() : lossy(bytes.subspan(4));
      if (text.find("NonRealTimeMeta") != std::string::npos) return sony_xml(text, "sony-xml");
    }
  }
  if (auto side = sidecar_only(path)) return *side;

  MakerInfo info;
  auto moov_children = boxes.children(moov);
  if (!moov_children) return std::unexpected(moov_children.error());
  auto udta =
      std::find_if(moov_children->begin(), moov_children->end(), [](const BoxEntry& b) { return b.is("udta"); });
  if (udta != moov_children->end()) {
    auto tags = boxes.children(*udta);
    if (!tags) return std::unexpected(tags.error());
    for (const auto& tag : *tags) {
      if (tag.is("MVTG")) {
        auto payload = boxes.payload(tag);
        if (!payload) return std::unexpected(payload.error());
        fujifilm(info, *payload);
      } else if (tag.is("NCDT")) {
        auto kids = boxes.children(tag);
        if (!kids) return std::unexpected(kids.error());
        auto nctg = std::find_if(kids->begin(), kids->end(), [](const BoxEntry& b) { return b.is("NCTG"); });
        if (nctg == kids->end()) continue;
        auto payload = boxes.payload(*nctg);
        if (!payload) return std::unexpected(payload.error());
        nikon(info, *payload);
      }
    }
  }
  // These two run after the `udta` tags, so they fill only the identity fields still empty, yet a
  // gamma they find replaces one set earlier.
  if (auto r = canon(boxes, *moov_children, info); !r) return std::unexpected(r.error());
  if (auto r = quicktime_keys(boxes, moov, info); !r) return std::unexpected(r.error());
  return info;
}

// --- timed metadata ------------------------------------------------------

namespace {

// Links a transfer-curve code to its gamma name and the gamut to assume when the sample names
// none. A null gamut means the curve alone does not settle it.
struct CurveWords {
  std::uint32_t code;
  const char* gamma;
  const char* gamut;
};
constexpr std::array<CurveWords, 5> kCurves = {{{0x01010508, "s-log2", "s-gamut"},
                                                {0x01010604, "s-log3", "s-gamut3"},
                                                {0x01010605, "s-log3-cine", "s-gamut3-cine"},
                                                {0x01010705, "s-cinetone", nullptr},
                                                {0x010B0000, "rec2100-hlg", "rec2020"}}};

std::optional<std::string> primaries_word(std::uint32_t code) {
  switch (code) {
    case 0x01030103:
      return "s-gamut";
    case 0x01030104:
      return "s-gamut3";
    case 0x01030105:
      return "s-gamut3-cine";
    default:
      return std::nullopt;
  }
}

// A base-128 number of at most 10 bytes.
std::optional<std::uint64_t> varint(std::span<const std::uint8_t> data, std::size_t& pos) {
  // Each byte adds seven bits, lowest first, and its high bit says that more follow: AC 02 gives
  // 44 + 2 * 128 = 300. `pos` moves past the bytes read, also on failure.
  std::uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos >= data.size()) return std::nullopt;
    const std::uint8_t b = data[pos++];
    // The tenth byte is shifted by 63, so only its lowest bit still fits into the 64-bit value.
    if (i < 10) value |= (std::uint64_t{b} & 0x7F) << std::min(7 * i, 63);
    if ((b & 0x80) == 0) return value;
  }
  return std::nullopt;
}

// One protobuf field as the walk meets it: a varint's value, or a
// length-delimited field's bytes (fixed-width fields are skipped).
struct Field {
  std::uint64_t number;
  std::optional<std::uint64_t> value;
  std::optional<std::span<const std::uint8_t>> bytes;
};

// Walks the fields of a run until `take` accepts one; stops at the first
// damaged field.
template <typename T, typename Take>
std::optional<T> find_field(std::span<const std::uint8_t> data, Take take) {
  std::size_t pos = 0;
  while (pos < data.size()) {
    auto key = varint(data, pos);
    if (!key) return std::nullopt;
    // The key packs the field number above three bits of wire type: 0x12 is 18, so field 2 with
    // type 2, length-delimited.
    Field field{*key >> 3, std::nullopt, std::nullopt};
    switch (*key & 7) {
      case 0:
        field.value = varint(data, pos);
        if (!field.value) return std::nullopt;
        break;
      case 1:
        if (data.size() - pos < 8) return std::nullopt;
        pos += 8;
        // This continues the field loop, not the switch, so `take` never sees a fixed-width field.
        continue;
      case 5:
        if (data.size() - pos < 4) return std::nullopt;
        pos += 4;
        continue;
      case 2: {
        auto length = varint(data, pos);
        // The length is checked in 64 bits against what is left before being narrowed to `size_t`.
        // The subtraction cannot wrap, as `varint` never moves `pos` past the end.
        if (!length || *length > data.size() - pos) return std::nullopt;
        field.bytes = data.subspan(pos, static_cast<std::size_t>(*length));
        pos += static_cast<std::size_t>(*length);
        break;
      }
      default:
        return std::nullopt;
    }
    if (auto found = take(field)) return found;
  }
  return std::nullopt;
}

// The first length-delimited field of that number inside the run, or none.
std::optional<std::span<const std::uint8_t>> field_run(std::span<const std::uint8_t> data, std::uint64_t number) {
  // A field with the right number but a varint value has empty `bytes`, so the walk carries on
  // past it. The returned span points into `data`.
  return find_field<std::span<const std::uint8_t>>(
      data, [&](const Field& f) { return f.number == number ? f.bytes : std::nullopt; });
}

// Returns the first varint stored under that number. A length-delimited field with the same number
// is passed over.
std::optional<std::uint64_t> field_varint(std::span<const std::uint8_t> data, std::uint64_t number) {
  return find_field<std::uint64_t>(data, [&](const Field& f) { return f.number == number ? f.value : std::nullopt; });
}

bool contains(std::span<const std::uint8_t> data, std::string_view marker) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  return text.find(marker) != std::string_view::npos;
}

}  // namespace

// Scans a sample for KLV sets, each a 16-byte key, a length and a value, and answers from the
// first set that holds a known curve. A bad length ends the search, since the following set cannot
// be located.
std::optional<TrackGamma> sony_rtmd(std::span<const std::uint8_t> sample) {
  const std::size_t n = sample.size();
  std::size_t pos = 0;
  while (pos + 16 < n) {
    if (!(sample[pos] == 0x06 && sample[pos + 1] == 0x0E && sample[pos + 2] == 0x2B && sample[pos + 3] == 0x34)) {
      // Moves one byte at a time until the four opening key bytes are found, so data between sets
      // does no harm.
      ++pos;
      continue;
    }
    std::size_t p = pos + 16;
    std::uint64_t length = sample[p++];
    // Below 0x80 the byte is the length itself. Otherwise its low seven bits say how many
    // big-endian length bytes follow: 83 00 01 00 means three bytes and a length of 256. More than
    // eight would not fit in `length`.
    if (length >= 0x80) {
      const unsigned count = length & 0x7F;
      if (count < 1 || count > 8 || count > n - p) return std::nullopt;
      length = 0;
      for (unsigned i = 0; i < count; ++i) length = (length << 8) | sample[p++];
    }
    if (length > n - p) return std::nullopt;
    const std::size_t value_end = p + static_cast<std::size_t>(length);
    if (length >= 4) {
      const CurveWords* curve = nullptr;
      std::optional<std::string> primaries;
      bool saw_primaries = false;
      std::size_t q = p;
      // Inside the value, items have a 2-byte tag and a 2-byte length. An item running past the
      // set ends this inner walk, but what was found before it still counts.
      while (value_end - q >= 4) {
        const std::uint16_t tag = static_cast<std::uint16_t>((sample[q] << 8) | sample[q + 1]);
        const std::size_t len = static_cast<std::size_t>((sample[q + 2] << 8) | sample[q + 3]);
        if (len > value_end - q - 4) break;
        if (len >= 4 && (tag == 0x3210 || tag == 0x3219)) {
          // The code is the last four bytes of the item, so for a 16-byte label it is bytes 12 to
          // 15.
          const std::uint32_t code = be32(sample.data() + q + 4 + len - 4);
          if (tag == 0x3210) {
            // A repeated curve tag replaces the earlier one, and an unknown code clears it, so the
            // last such item in the set decides.
            curve = nullptr;
            for (const auto& c : kCurves) {
              if (c.code == code) curve = &c;
            }
          } else {
            primaries = primaries_word(code);
            saw_primaries = primaries.has_value();
          }
        }
        q += 4 + len;
      }
      if (curve) {
        TrackGamma answer{curve->gamma, std::nullopt, "sony-rtmd"};
        // Primaries named in the sample take precedence over the curve's usual gamut. An unlisted
        // primaries code counts as not seen, so the table's gamut is used, if it has one.
        if (saw_primaries) {
          answer.gamut = primaries;
        } else if (curve->gamut) {
          answer.gamut = std::string(curve->gamut);
        }
        return answer;
      }
    }
    // Jumps behind the whole value, so key bytes that happen to occur inside it are not taken for
    // a new set.
    pos = value_end;
  }
  return std::nullopt;
}

// The marker text in the sample picks the route of protobuf field numbers to the colour profile.
// For the first marker that is field 2, then field 4 inside it, then varint 1 inside that. Samples
// with neither marker give none.
std::optional<TrackGamma> dji_djmd(std::span<const std::uint8_t> sample) {
  std::array<std::uint64_t, 3> path{};
  if (contains(sample, "dvtm_oq101")) {
    path = {2, 4, 1};
  } else if (contains(sample, "dvtm_wa530")) {
    path = {2, 2, 4};
  } else {
    return std::nullopt;
  }
  auto outer = field_run(sample, path[0]);
  if (!outer) return std::nullopt;
  auto inner = field_run(*outer, path[1]);
  if (!inner) return std::nullopt;
  auto profile = field_varint(*inner, path[2]);
  if (!profile) return std::nullopt;
  // This default applies to a profile number that is present but not listed below. If the field
  // itself is missing, the function has already returned none.
  const char* gamma = "D-Cinelike";
  switch (*profile) {
    case 2:
      gamma = "D-Log";
      break;
    case 9:
      gamma = "HLG";
      break;
    case 19:
      gamma = "D-Log M";
      break;
    case 22:
      gamma = "D-Log2";
      break;
    default:
      break;
  }
  return TrackGamma{gamma, std::nullopt, "dji-djmd"};
}

}  // namespace bfx_video::maker
