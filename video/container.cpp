/*
 * Walks the box tree of a clip and condenses it into one ContainerFacts record, or hands over the
 * facts of a remux when the path is a remuxed clip. The reader finds moov, takes the creation time
 * from mvhd, then sends a track by its handler type to a helper that descends to the sample table
 * and decodes the first sample entry. Helper results are nested: an outer error ends the whole
 * read, while an inner empty optional means the clip lacks that fact and the scan goes on. Samples
 * of meta tracks are gathered in the track loop but used after the maker reader has run, and then
 * only if it left gamma empty.
 */
#include "video/container.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/unicode.hpp"
#include "video/boxes.hpp"
#include "video/maker.hpp"
#include "video/remux.hpp"
#include "video/sps.hpp"

namespace bfx_video::container {

namespace {

using boxes::BoxEntry;
using boxes::Boxes;
using Bytes = std::vector<std::uint8_t>;

// Big-endian, as box fields are stored. The shifted bytes are widened first, so a top byte of 0x80
// or more never reaches a sign bit. The caller must have checked that four bytes are there.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
// High word first; needs eight readable bytes.
std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

// Indexed by chroma_format_idc, 0 to 3; the index must be checked before the lookup.
constexpr std::array<const char*, 4> kChroma = {"4:0:0", "4:2:0", "4:2:2", "4:4:4"};

// Copies the entry out, so the result stays valid after the list is gone. Among duplicates the
// earliest in the list wins.
std::optional<BoxEntry> first_of(const std::vector<BoxEntry>& list, std::string_view kind) {
  auto it = std::find_if(list.begin(), list.end(), [&](const BoxEntry& b) { return b.is(kind); });
  if (it == list.end()) return std::nullopt;
  return *it;
}

// Goes down one level per name and returns the children of stbl. A missing level gives an empty
// optional, not an error.
IoResult<std::optional<std::vector<BoxEntry>>> sample_table(const Boxes& boxes, const BoxEntry& trak) {
  std::optional<BoxEntry> at = trak;
  for (const char* kind : {"mdia", "minf", "stbl"}) {
    auto kids = boxes.children(*at);
    if (!kids) return std::unexpected(kids.error());
    at = first_of(*kids, kind);
    if (!at) return std::optional<std::vector<BoxEntry>>();
  }
  auto kids = boxes.children(*at);
  if (!kids) return std::unexpected(kids.error());
  return std::optional(std::move(*kids));
}

// The first entry of an stsd: its four-character code and the bytes after the entry's own 8-byte
// header. The payload offsets used by the track readers count from there.
struct Entry {
  std::string code;
  Bytes payload;
};

// The stsd payload holds 4 bytes of version and flags, a 4-byte entry count, then the entries. So
// the first entry's size sits at 8, its code at 12 and its body at 16. The count is not consulted.
IoResult<std::optional<Entry>> first_entry(const Boxes& boxes, const std::vector<BoxEntry>& stbl) {
  auto stsd = first_of(stbl, "stsd");
  if (!stsd) return std::optional<Entry>();
  auto payload = boxes.payload(*stsd);
  if (!payload) return std::unexpected(payload.error());
  const Bytes& p = *payload;
  if (p.size() < 16) return std::optional<Entry>();
  Entry entry;
  entry.code.assign(p.begin() + 12, p.begin() + 16);
  const std::uint64_t size = be32(p.data() + 8);
  // A size below 8 cannot even cover the entry's header; the code is still reported, with an empty
  // payload.
  if (size >= 8) {
    // The size counts from offset 8, so the entry ends at size + 8, cut to what was read. A size
    // of 100 in a 200-byte payload gives end 108 and a 92-byte entry payload. The sum is 64-bit,
    // so a size near the 32-bit limit does not wrap.
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(p.size(), size + 8));
    if (end > 16) entry.payload.assign(p.begin() + 16, p.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return std::optional(std::move(entry));
}

IoResult<std::optional<std::vector<BoxEntry>>> table_of(const Boxes& boxes, const BoxEntry& trak) {
  return sample_table(boxes, trak);
}

// Chroma format and bit depth from an avcC record, by three routes: a profile outside the high
// list is taken as 4:2:0 at 8 bits; a high profile uses the bytes after the parameter sets when at
// least two are left; otherwise the first SPS is parsed. A list that breaks off inside a length
// field gives nothing.
std::optional<std::pair<std::uint8_t, std::uint8_t>> avcc(std::span<const std::uint8_t> p) {
  if (p.size() < 6) return std::nullopt;
  const unsigned profile = p[1];
  // The low five bits hold the SPS count; the upper three are reserved.
  const unsigned sps_count = p[5] & 31;
  std::size_t pos = 6;
  std::optional<std::span<const std::uint8_t>> first_sps;
  for (unsigned i = 0; i < sps_count; ++i) {
    // pos never passes the end, because every advance over a parameter set is clamped, so this
    // subtraction cannot wrap.
    if (p.size() - pos < 2) return std::nullopt;
    const std::size_t len = (p[pos] << 8) | p[pos + 1];
    pos += 2;
    // Keeps the first SPS that lies whole in the record. A truncated one is not kept, and the
    // clamp below then puts pos at the end.
    if (len <= p.size() - pos && !first_sps) first_sps = p.subspan(pos, len);
    pos += std::min(len, p.size() - pos);
  }
  if (pos >= p.size()) return std::nullopt;
  const unsigned pps_count = p[pos++];
  for (unsigned i = 0; i < pps_count; ++i) {
    if (p.size() - pos < 2) return std::nullopt;
    const std::size_t len = (p[pos] << 8) | p[pos + 1];
    pos += 2;
    pos += std::min(len, p.size() - pos);
  }
  static constexpr std::array<unsigned, 10> kHigh = {44, 83, 86, 100, 110, 118, 122, 128, 144, 244};
  if (std::find(kHigh.begin(), kHigh.end(), profile) == kHigh.end()) return std::pair<std::uint8_t, std::uint8_t>{1, 8};
  // Chroma format is in the low two bits of one byte, bit depth minus 8 in the low three of the
  // next. That value is at most 7, so or-ing with 8 adds 8: bytes 0xFD 0xFA give 1 and 10, which
  // is 4:2:0 at 10 bits.
  if (p.size() - pos >= 2) {
    return std::pair<std::uint8_t, std::uint8_t>{static_cast<std::uint8_t>(p[pos] & 3),
                                                 static_cast<std::uint8_t>((p[pos + 1] & 7) | 8)};
  }
  if (first_sps) return sps_chroma_depth(*first_sps);
  return std::nullopt;
}

// Sets the codec as soon as a sample entry is found, then searches the entry's child boxes for
// chroma and depth. A track without a sample entry leaves the codec unset, so a later video track
// still gets its turn.
IoResult<void> video_entry(const Boxes& boxes, const BoxEntry& trak, ContainerFacts& facts) {
  auto stbl = table_of(boxes, trak);
  if (!stbl) return std::unexpected(stbl.error());
  if (!*stbl) return {};
  auto entry = first_entry(boxes, **stbl);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return {};
  const std::string code(bfx_core::util::trim_white_space(bfx_core::util::to_valid_utf8((*entry)->code)));
  facts.codec = code;
  const Bytes& p = (*entry)->payload;
  // Child boxes follow 78 bytes of fixed fields. The size test comes first because p.size() - 8
  // would wrap on a shorter payload.
  for (std::size_t pos = 78; p.size() >= 8 && pos <= p.size() - 8;) {
    const std::uint32_t size = be32(p.data() + pos);
    // A size of 0 would stall the walk, one under 8 would wrap size - 8, and one beyond the
    // payload would read past it.
    if (size < 8 || size > p.size() - pos) break;
    const std::string_view kind(reinterpret_cast<const char*>(p.data() + pos + 4), 4);
    const std::span<const std::uint8_t> body(p.data() + pos + 8, size - 8);
    std::optional<std::pair<std::uint8_t, std::uint8_t>> found;
    // Same packing as the avcC bytes: chroma format at 16, bit depth minus 8 at 17.
    if (kind == "hvcC" && body.size() >= 18) {
      found = std::pair<std::uint8_t, std::uint8_t>{static_cast<std::uint8_t>(body[16] & 3),
                                                    static_cast<std::uint8_t>((body[17] & 7) | 8)};
    } else if (kind == "avcC") {
      found = avcc(body);
    }
    if (found) {
      // A value parsed from an SPS can be above 3 and then names no format: chroma stays empty
      // while the depth is kept. A later configuration box overwrites an earlier one.
      facts.chroma = found->first < 4 ? std::optional<std::string>(kChroma[found->first]) : std::nullopt;
      facts.bit_depth = found->second;
    }
    pos += size;
  }
  // Reached with no chroma format named by a configuration box; the entry code alone then settles
  // both facts. An ap code outside the two lists leaves them as they are.
  if (!facts.chroma && code.starts_with("ap")) {
    if (code == "ap4h" || code == "ap4x") {
      facts.chroma = "4:4:4";
      facts.bit_depth = 12;
    } else if (code == "apch" || code == "apcn" || code == "apco" || code == "apcs") {
      facts.chroma = "4:2:2";
      facts.bit_depth = 10;
    }
  }
  return {};
}

// The body of the first box of `kind` among the boxes from `pos` on, looking
// inside a QuickTime "wave" box too; the walk stops at a box that does not fit.
std::optional<std::span<const std::uint8_t>> nested_box(std::span<const std::uint8_t> p, std::size_t pos,
                                                        std::string_view kind, int depth = 0) {
  while (p.size() >= 8 && pos <= p.size() - 8) {
    const std::uint32_t size = be32(p.data() + pos);
    if (size < 8 || size > p.size() - pos) break;
    const std::string_view type(reinterpret_cast<const char*>(p.data() + pos + 4), 4);
    const auto body = p.subspan(pos + 8, size - 8);
    if (type == kind) return body;
    // depth limits the descent to one level: a wave inside a wave is passed over like an unknown
    // box. When the inner search finds nothing, the walk goes on behind the wave.
    if (type == "wave" && depth == 0) {
      if (auto inside = nested_box(body, 0, kind, depth + 1)) return inside;
    }
    pos += size;
  }
  return std::nullopt;
}

// The channel count an MPEG-4 audio decoder configuration (the
// AudioSpecificConfig in an "esds" box) names. Writers put 2 in the sample
// entry's own field whatever the sound holds, so a mono AAC clip is only
// known as mono from here. None when the configuration cannot be read or
// leaves the layout to a program config element.
std::optional<std::uint32_t> esds_channels(std::span<const std::uint8_t> esds) {
  std::size_t pos = 4;  // version and flags
  // A descriptor's tag, then its length in up to four bytes of seven bits.
  const auto descriptor = [&](std::uint8_t tag) -> bool {
    if (pos >= esds.size() || esds[pos] != tag) return false;
    ++pos;
    // Only the width of the length matters, its value is dropped; later reads are bounded by the
    // esds itself. 05 02 and 05 80 80 80 02 both leave pos on the first byte of the body.
    for (int i = 0; i < 4; ++i) {
      if (pos >= esds.size()) return false;
      if ((esds[pos++] & 0x80) == 0) return true;
    }
    return true;
  };
  if (!descriptor(0x03) || esds.size() - pos < 3) return std::nullopt;
  const std::uint8_t flags = esds[pos + 2];
  pos += 3;                    // ES_ID and the flags
  if (flags & 0x80) pos += 2;  // dependsOn_ES_ID
  if (flags & 0x40) {          // URL
    if (pos >= esds.size()) return std::nullopt;
    pos += 1 + std::size_t{esds[pos]};
  }
  if (flags & 0x20) pos += 2;  // OCR_ES_Id
  // The optional fields can push pos past the end, so that is tested before anything is subtracted
  // from the size.
  if (pos > esds.size() || !descriptor(0x04) || esds.size() - pos < 13) return std::nullopt;
  const std::uint8_t object_type = esds[pos];
  // MPEG-4 audio, or the three MPEG-2 AAC profiles, which carry the same configuration.
  if (object_type != 0x40 && object_type != 0x66 && object_type != 0x67 && object_type != 0x68) return std::nullopt;
  // The decoder configuration's fixed fields: object type, stream type, buffer size and two bit
  // rates, 1 + 1 + 3 + 4 + 4 bytes.
  pos += 13;
  if (!descriptor(0x05)) return std::nullopt;
  const auto config = esds.subspan(pos);
  std::uint64_t at = 0;
  // Reads n bits, highest first, and moves the shared position; running out of bytes gives an
  // empty result.
  const auto bits = [&](unsigned n) -> std::optional<std::uint32_t> {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i, ++at) {
      if (at / 8 >= config.size()) return std::nullopt;
      v = (v << 1) | ((config[at / 8] >> (7 - at % 8)) & 1);
    }
    return v;
  };
  auto object = bits(5);
  // 31 is an escape: the real object type follows in six bits. Its value is not used, but it must
  // be read so that the next fields line up.
  if (object && *object == 31) object = bits(6);
  auto frequency = bits(4);
  if (!object || !frequency) return std::nullopt;
  // Index 15 means an explicit 24-bit rate follows, which has to be passed over in the same way.
  if (*frequency == 15 && !bits(24)) return std::nullopt;
  // Bytes 12 08 read as object type 2, frequency index 4 and layout 1, so the sound is mono.
  const auto layout = bits(4);
  if (!layout) return std::nullopt;
  // Channel configurations 1 to 6 count their channels; 7 and 12 to 14 name
  // 7.1, 11 6.1 and 13 22.2; 0 and the reserved values give nothing.
  static constexpr std::array<std::uint32_t, 16> kChannels = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 7, 8, 24, 8, 0};
  const std::uint32_t count = kChannels[*layout];
  if (count == 0) return std::nullopt;
  return count;
}

// The esds configuration wins where it can be read. The entry's own field is the fallback and must
// lie in 1 to 64.
IoResult<std::optional<std::uint32_t>> audio_channels(const Boxes& boxes, const BoxEntry& trak) {
  auto stbl = table_of(boxes, trak);
  if (!stbl) return std::unexpected(stbl.error());
  if (!*stbl) return std::optional<std::uint32_t>();
  auto entry = first_entry(boxes, **stbl);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry || (*entry)->payload.size() < 10) return std::optional<std::uint32_t>();
  const Bytes& p = (*entry)->payload;
  const unsigned version = (p[8] << 8) | p[9];
  std::uint32_t count = 0;
  // Version 2 has its channel count as 32 bits at offset 40; the other versions have 16 bits at
  // 16.
  if (version == 2) {
    if (p.size() < 44) return std::optional<std::uint32_t>();
    count = be32(p.data() + 40);
  } else {
    if (p.size() < 18) return std::optional<std::uint32_t>();
    count = static_cast<std::uint32_t>((p[16] << 8) | p[17]);
  }
  if ((*entry)->code == "mp4a") {
    // The boxes after the sound description: 28 bytes of fields in version 0,
    // 16 more in version 1, 64 in all in version 2.
    const std::size_t fields = version == 2 ? 64 : version == 1 ? 44 : 28;
    if (auto esds = nested_box(p, fields, "esds")) {
      if (auto configured = esds_channels(*esds)) return std::optional(*configured);
    }
  }
  if (count < 1 || count > 64) return std::optional<std::uint32_t>();
  return std::optional(count);
}

// The first chunk offset: "stco" when present (even a short one), else "co64".
IoResult<std::optional<std::uint64_t>> first_chunk(const Boxes& boxes, const std::vector<BoxEntry>& stbl) {
  if (auto stco = first_of(stbl, "stco")) {
    auto p = boxes.payload(*stco);
    if (!p) return std::unexpected(p.error());
    if (p->size() < 12) return std::optional<std::uint64_t>();
    // Offset 8 skips version, flags and the entry count. A table too short for one entry gives
    // nothing.
    return std::optional<std::uint64_t>(be32(p->data() + 8));
  }
  if (auto co64 = first_of(stbl, "co64")) {
    auto p = boxes.payload(*co64);
    if (!p) return std::unexpected(p.error());
    if (p->size() < 16) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(be64(p->data() + 8));
  }
  return std::optional<std::uint64_t>();
}

// The frame counter is the track's first sample, four bytes at the first chunk offset; the rate
// and the drop flag come from the sample entry.
IoResult<std::optional<std::string>> timecode(const Boxes& boxes, const BoxEntry& trak) {
  auto stbl = table_of(boxes, trak);
  if (!stbl) return std::unexpected(stbl.error());
  if (!*stbl) return std::optional<std::string>();
  auto entry = first_entry(boxes, **stbl);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry || (*entry)->code != "tmcd" || (*entry)->payload.size() < 25) return std::optional<std::string>();
  const Bytes& p = (*entry)->payload;
  const bool drop = (be32(p.data() + 12) & 1) != 0;
  const std::uint32_t fps = p[24];
  auto offset = first_chunk(boxes, **stbl);
  if (!offset) return std::unexpected(offset.error());
  if (!*offset) return std::optional<std::string>();
  std::array<std::uint8_t, 4> counter{};
  // A counter that cannot be read only drops the timecode; unlike the box reads above, this
  // failure is not passed on.
  if (!boxes.read_at(**offset, counter)) return std::optional<std::string>();
  return format_timecode(be32(counter.data()), fps, drop);
}

// The code travels with the bytes because it decides which maker decoder is used on them.
struct TimedSample {
  std::string code;
  Bytes bytes;
};

IoResult<std::optional<TimedSample>> first_sample(const Boxes& boxes, const BoxEntry& trak) {
  auto stbl = table_of(boxes, trak);
  if (!stbl) return std::unexpected(stbl.error());
  if (!*stbl) return std::optional<TimedSample>();
  auto entry = first_entry(boxes, **stbl);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry || ((*entry)->code != "djmd" && (*entry)->code != "rtmd")) return std::optional<TimedSample>();
  auto stsz = first_of(**stbl, "stsz");
  if (!stsz) return std::optional<TimedSample>();
  auto sizes = boxes.payload(*stsz);
  if (!sizes) return std::unexpected(sizes.error());
  if (sizes->size() < 8) return std::optional<TimedSample>();
  // A non-zero value is one size shared by all samples. Zero means that a size per sample follows
  // the sample count, which puts the first at 12.
  std::uint32_t size = be32(sizes->data() + 4);
  if (size == 0) {
    if (sizes->size() < 16) return std::optional<TimedSample>();
    size = be32(sizes->data() + 12);
  }
  auto offset = first_chunk(boxes, **stbl);
  if (!offset) return std::unexpected(offset.error());
  if (!*offset) return std::optional<TimedSample>();
  TimedSample sample;
  sample.code = (*entry)->code;
  // At most 1 MiB is taken, so a huge size field cannot force a huge allocation.
  sample.bytes.resize(std::min<std::uint32_t>(size, 1U << 20));
  if (!boxes.read_at(**offset, sample.bytes)) return std::optional<TimedSample>();
  return std::optional(std::move(sample));
}

// Keeps an I/O error as it is and folds the other kinds into their text, because IoResult can
// carry nothing else.
IoError as_io(const VideoError& error) {
  if (error.kind() == VideoError::Kind::Io) return error.io_error();
  return IoError::custom(error.text());
}

}  // namespace

// Skips the NAL header byte and 24 bits of profile, constraints and level, then reads the
// Exp-Golomb fields in stream order: the set's id, chroma format, luma depth. This is the layout
// of the high profiles, and avcc calls it only for those.
std::optional<std::pair<std::uint8_t, std::uint8_t>> sps_chroma_depth(std::span<const std::uint8_t> nal) {
  if (nal.empty()) return std::nullopt;
  remux::Bits bits(nal.subspan(1));
  if (!bits.bits(24)) return std::nullopt;
  if (!bits.ue()) return std::nullopt;
  auto chroma = bits.ue();
  if (!chroma) return std::nullopt;
  // 4:4:4 has one extra flag bit before the depth; left unread, it would shift the depth field.
  if (*chroma == 3 && !bits.bits(1)) return std::nullopt;
  auto depth = bits.ue();
  // Both results must fit a byte. The depth is stored minus 8, so 2 means 10 bits; the test on the
  // bare value holds even where adding 8 would wrap.
  if (!depth || *chroma >= 256 || *depth + 8 >= 256 || *depth >= 256) return std::nullopt;
  return std::pair<std::uint8_t, std::uint8_t>{static_cast<std::uint8_t>(*chroma),
                                               static_cast<std::uint8_t>(*depth + 8)};
}

std::optional<std::int64_t> created(std::span<const std::uint8_t> p) {
  if (p.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // Version 1 headers store the time in 64 bits, the others in 32, both from offset 4.
  if (p[0] == 1) {
    if (p.size() < 12) return std::nullopt;
    value = be64(p.data() + 4);
  } else {
    if (p.size() < 8) return std::nullopt;
    value = be32(p.data() + 4);
  }
  // A value smaller than the constant wraps and turns negative in the cast, so the next test
  // rejects it. The smallest accepted value is 2713996801, which gives 631152001 s.
  const std::int64_t s = static_cast<std::int64_t>(value - 2082844800ULL);
  if (s < 631152001) return std::nullopt;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(s) * 1000);
}

IoResult<ContainerFacts> read(const std::filesystem::path& path) {
  if (remux::is_remuxed(path)) {
    auto r = remuxed(path);
    if (!r) return std::unexpected(as_io(r.error()));
    return (*r)->container();
  }
  auto opened = Boxes::open(path);
  if (!opened) return std::unexpected(opened.error());
  const Boxes& boxes = *opened;
  ContainerFacts facts;
  auto top = boxes.children_in(0, boxes.size());
  if (!top) return std::unexpected(top.error());
  auto moov = first_of(*top, "moov");
  // No moov is an answer, not an error; the maker reader is not run then.
  if (!moov) return facts;
  auto kids = boxes.children(*moov);
  if (!kids) return std::unexpected(kids.error());
  if (auto mvhd = first_of(*kids, "mvhd")) {
    auto payload = boxes.payload(*mvhd);
    if (!payload) return std::unexpected(payload.error());
    facts.created_ms = created(*payload);
  }
  std::vector<TimedSample> timed;
  // Tracks are visited in list order. The first sound, timecode or video track that yields its
  // fact wins, and one that yields nothing leaves the place to a later one.
  for (const auto& trak : *kids) {
    if (!trak.is("trak")) continue;
    auto trak_kids = boxes.children(trak);
    if (!trak_kids) return std::unexpected(trak_kids.error());
    auto mdia = first_of(*trak_kids, "mdia");
    if (!mdia) continue;
    auto mdia_kids = boxes.children(*mdia);
    if (!mdia_kids) return std::unexpected(mdia_kids.error());
    auto hdlr = first_of(*mdia_kids, "hdlr");
    if (!hdlr) continue;
    auto handler = boxes.payload(*hdlr);
    if (!handler) return std::unexpected(handler.error());
    if (handler->size() < 12) continue;
    // The handler type follows 4 bytes of version and flags and 4 further bytes.
    const std::string_view type(reinterpret_cast<const char*>(handler->data() + 8), 4);
    if (type == "meta") {
      auto sample = first_sample(boxes, trak);
      if (!sample) return std::unexpected(sample.error());
      if (*sample) timed.push_back(std::move(**sample));
    } else if (type == "soun") {
      if (facts.audio_channels) continue;
      auto channels = audio_channels(boxes, trak);
      if (!channels) return std::unexpected(channels.error());
      facts.audio_channels = *channels;
    } else if (type == "tmcd") {
      if (facts.timecode) continue;
      auto text = timecode(boxes, trak);
      if (!text) return std::unexpected(text.error());
      facts.timecode = *text;
    } else if (type == "vide") {
      if (facts.codec) continue;
      if (auto r = video_entry(boxes, trak, facts); !r) return std::unexpected(r.error());
    }
  }
  auto maker_info = maker::read(boxes, *top, *moov, path);
  if (!maker_info) return std::unexpected(maker_info.error());
  facts.maker = std::move(*maker_info);
  // Gamma alone decides: when it is set the samples are ignored, even if gamut or source are
  // empty. The first sample that decodes fills all three fields together, so they never mix two
  // origins.
  if (!facts.maker.gamma) {
    for (const auto& sample : timed) {
      auto found = sample.code == "rtmd" ? maker::sony_rtmd(sample.bytes) : maker::dji_djmd(sample.bytes);
      if (!found) continue;
      facts.maker.gamma = found->gamma;
      facts.maker.gamut = found->gamut;
      facts.maker.source = found->source;
      break;
    }
  }
  return facts;
}

}  // namespace bfx_video::container
