/*
 * Scans an MXF file once and turns what it finds into video and sound samples that point back into
 * the file by offset. index() reads key, length and value in turn: picture values go to
 * State::frame, metadata sets to State::set, and sound values are only noted by position. Read
 * errors are returned, but damage or an early end just stops the scan, and what was gathered by
 * then is used. Only after the scan are frames dropped, presentation order worked out and the
 * metadata merged.
 */
#include "video/mxf.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <numeric>

#include "video/reader.hpp"
#include "video/sps.hpp"
#include "video/timecode.hpp"

namespace bfx_video::remux::mxf {

namespace {

// The first four bytes also serve alone: index() stops at a key that does not begin with them.
constexpr std::array<std::uint8_t, 12> kEssence = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02,
                                                   0x01, 0x01, 0x0D, 0x01, 0x03, 0x01};
constexpr std::array<std::uint8_t, 13> kSet = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01,
                                               0x01, 0x0D, 0x01, 0x01, 0x01, 0x01};

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// offset and length locate the raw value in the file, while size is what it takes once rewritten
// with length prefixes.
struct FrameEntry {
  std::uint64_t offset = 0;
  std::int64_t order = 0;
  std::uint32_t length = 0;
  std::uint32_t size = 0;
  // Playback can start at a key frame. refresh also opens a new segment for ordering, so each
  // refresh frame is a key frame, but not the reverse.
  bool key = false;
  bool refresh = false;
};

struct SoundEntry {
  std::uint64_t offset = 0;
  std::uint8_t element = 0;
  std::uint32_t length = 0;
};

struct Timecode {
  std::uint64_t start = 0;
  std::uint32_t base = 0;
  bool drop = false;
};

// Everything the scan gathers. buckets[i] holds the sound found after frame i and before the next
// picture, so both vectors must grow and shrink together.
struct State {
  std::optional<Codec> video;
  std::optional<AvcSps> sps;
  std::vector<FrameEntry> frames;
  std::vector<std::vector<SoundEntry>> buckets;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> edit_rate;
  std::uint32_t stored_width = 0, stored_height = 0;
  std::optional<std::uint8_t> depth;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> subsampling;
  std::optional<std::uint32_t> transfer_label;
  std::optional<std::uint8_t> quantization;
  std::optional<std::uint32_t> sampling_rate;
  std::optional<std::uint16_t> channels;
  std::optional<Timecode> timecode;
  std::optional<std::int64_t> created;
  // Count of the last H.264 reference picture, split into high and low part, from which the next
  // full count is derived.
  std::int64_t prev_msb = 0, prev_lsb = 0;

  void frame(std::uint64_t offset, std::span<const std::uint8_t> value) {
    const auto units = nal_units(value);
    // The first picture with a sequence parameter set fixes the codec for the whole clip. Reading
    // u[0] needs no check because nal_units drops empty units.
    if (!video) {
      auto sps_unit = std::find_if(units.begin(), units.end(), [](auto u) { return (u[0] & 0x1F) == 7; });
      auto hevc_sps = std::find_if(units.begin(), units.end(), [](auto u) { return ((u[0] >> 1) & 0x3F) == 33; });
      if (sps_unit != units.end()) {
        sps = parse_avc_sps(*sps_unit);
        Avc codec;
        codec.sps.assign(sps_unit->begin(), sps_unit->end());
        for (auto u : units) {
          if ((u[0] & 0x1F) == 8) codec.pps.emplace_back(u.begin(), u.end());
        }
        video = codec;
      } else if (hevc_sps != units.end()) {
        Hevc codec;
        for (auto u : units) {
          if (((u[0] >> 1) & 0x3F) == 32) {
            codec.vps.assign(u.begin(), u.end());
            break;
          }
        }
        codec.sps.assign(hevc_sps->begin(), hevc_sps->end());
        for (auto u : units) {
          if (((u[0] >> 1) & 0x3F) == 34) codec.pps.emplace_back(u.begin(), u.end());
        }
        video = codec;
      }
    }
    const std::int64_t n = static_cast<std::int64_t>(frames.size());
    const bool hevc = video && std::holds_alternative<Hevc>(*video);
    FrameEntry entry;
    entry.offset = offset;
    entry.length = static_cast<std::uint32_t>(value.size());
    entry.size = length_prefixed_size(value, hevc);
    if (hevc) {
      entry.key = std::any_of(units.begin(), units.end(), [](auto u) {
        const unsigned t = (u[0] >> 1) & 0x3F;
        return t >= 16 && t <= 21;
      });
      entry.refresh = entry.key;
      // HEVC picture order is not read: frames stay in decode order, and their cts comes out as 0.
      entry.order = n;
    } else {
      auto slice = std::find_if(units.begin(), units.end(), [](auto u) {
        const unsigned t = u[0] & 0x1F;
        return t == 1 || t == 5;
      });
      entry.order = 2 * n;
      if (slice != units.end()) {
        const unsigned type = (*slice)[0] & 0x1F;
        entry.refresh = type == 5;
        entry.key = type == 5;
        if (sps) {
          Bits bits(slice->subspan(1));
          // Turns false at the first field that is cut short. The fields have no fixed positions,
          // so each read depends on the ones before it, and nothing after a failed one would mean
          // anything.
          bool full = true;
          bool i_slice = false;
          std::optional<std::uint32_t> lsb;
          auto first_mb = bits.ue();
          auto slice_type = bits.ue();
          auto pps_id = bits.ue();
          full = first_mb && slice_type && pps_id;
          if (full && slice_type) i_slice = *slice_type % 5 == 2;
          if (full && sps->separate_colour_plane) full = bits.bits(2).has_value();
          if (full) full = bits.bits(sps->log2_max_frame_num).has_value();
          if (full && !sps->frame_mbs_only) {
            auto field = bits.bits(1);
            full = field.has_value();
            if (full && *field == 1) full = bits.bits(1).has_value();
          }
          if (full && type == 5) full = bits.ue().has_value();
          if (full && sps->pic_order_cnt_type == 0) {
            lsb = bits.bits(sps->log2_max_pic_order_cnt_lsb);
            full = lsb.has_value();
          }
          if (full && sps->pic_order_cnt_type == 0 && sps->log2_max_pic_order_cnt_lsb <= 32) {
            // An IDR picture restarts the count, so nothing carries over from before it.
            if (type == 5) prev_msb = prev_lsb = 0;
            const std::int64_t max_lsb = std::int64_t{1} << sps->log2_max_pic_order_cnt_lsb;
            const std::int64_t l = *lsb;
            // The slice carries only the low part of the count, so a jump of about half the range
            // is taken as a wrap. With 4 bits the range is 16: after a low part of 14 and prev_msb
            // 0, a 2 is 12 lower, which is at least 8, so msb becomes 16 and the order 18.
            std::int64_t msb = prev_msb;
            if (l < prev_lsb && prev_lsb - l >= max_lsb / 2) {
              msb = prev_msb + max_lsb;
            } else if (l > prev_lsb && l - prev_lsb > max_lsb / 2) {
              msb = prev_msb - max_lsb;
            }
            entry.order = msb + l;
            // Only pictures used for reference become the base for the next count, as H.264
            // demands.
            if (((*slice)[0] & 0x60) != 0) {
              prev_msb = msb;
              prev_lsb = l;
            }
          }
          if (type == 1 && full && i_slice &&
              std::any_of(units.begin(), units.end(), [](auto u) { return (u[0] & 0x1F) == 7; })) {
            entry.key = true;
          }
        }
      }
    }
    frames.push_back(entry);
    buckets.emplace_back();
  }

  // Walks a list of items, each a two-byte tag, a two-byte length and the value. kind and
  // qualifier decide which tags count, and unknown tags are passed over. An item that runs past
  // the end stops the walk, but what was read before it stays.
  void set(std::uint8_t kind, std::uint8_t qualifier, std::span<const std::uint8_t> value) {
    // Only sound descriptors may set the sound fields, and they may not set the edit rate, because
    // the video timescale is taken from it.
    const bool sound_descriptor = qualifier == 0 && (kind == 0x42 || kind == 0x47 || kind == 0x48);
    std::size_t pos = 0;
    while (value.size() - pos >= 4) {
      const std::uint16_t tag = static_cast<std::uint16_t>((value[pos] << 8) | value[pos + 1]);
      const std::size_t len = static_cast<std::size_t>((value[pos + 2] << 8) | value[pos + 3]);
      if (len > value.size() - pos - 4) break;
      const auto v = value.subspan(pos + 4, len);
      pos += 4 + len;
      if (kind == 0x14 && qualifier == 0) {
        if (tag == 0x1501 || tag == 0x1502 || tag == 0x1503) {
          if (!timecode) timecode = Timecode{};
          if (tag == 0x1501) {
            std::uint64_t start = 0;
            if (v.size() >= 8) start = (std::uint64_t{be32(v.data())} << 32) | be32(v.data() + 4);
            timecode->start = start;
          } else if (tag == 0x1502) {
            timecode->base = (v.size() > 0 ? std::uint32_t{v[0]} << 8 : 0) | (v.size() > 1 ? v[1] : 0);
          } else {
            timecode->drop = !v.empty() && v[0] != 0;
          }
          continue;
        }
        if (tag == 0x3D01 || tag == 0x3D03 || tag == 0x3D07) continue;
      }
      if (kind == 0x36 && qualifier == 0 && tag == 0x4405) {
        // The first valid date wins; an invalid one leaves room for a later set.
        if (!created && v.size() >= 8) created = creation_time(v);
        continue;
      }
      if (tag == 0x3D01 || tag == 0x3D03 || tag == 0x3D07) {
        if (!sound_descriptor) continue;
        if (tag == 0x3D01 && !quantization && v.size() >= 4) quantization = v[3];
        if (tag == 0x3D03 && !sampling_rate && v.size() >= 8) {
          const std::uint32_t num = be32(v.data());
          const std::uint32_t den = be32(v.data() + 4);
          sampling_rate = num / (den == 0 ? 1 : den);
        }
        if (tag == 0x3D07 && !channels && v.size() >= 4) channels = static_cast<std::uint16_t>(be32(v.data()));
        continue;
      }
      switch (tag) {
        case 0x3001:
          if (!edit_rate && !sound_descriptor && v.size() >= 8) edit_rate = {be32(v.data()), be32(v.data() + 4)};
          break;
        case 0x3203:
          stored_width = v.size() >= 4 ? be32(v.data()) : 0;
          break;
        case 0x3202:
          stored_height = v.size() >= 4 ? be32(v.data()) : 0;
          break;
        case 0x3301:
          depth = v.size() >= 4 ? std::optional<std::uint8_t>(v[3]) : std::nullopt;
          break;
        case 0x3302: {
          // The two factors arrive as separate items, so each keeps the other's value, or 1 if it
          // has not come yet: 2 alone gives {2, 1}, which index() reports as 4:2:2.
          const std::uint32_t h = v.size() >= 4 ? be32(v.data()) : 1;
          subsampling = {h, subsampling ? subsampling->second : 1};
          break;
        }
        case 0x3308: {
          const std::uint32_t vv = v.size() >= 4 ? be32(v.data()) : 1;
          subsampling = {subsampling ? subsampling->first : 1, vv};
          break;
        }
        case 0x3210:
          if (v.size() == 16) transfer_label = be32(v.data() + 12);
          break;
        default:
          break;
      }
    }
  }

  // Milliseconds since 1970, or nothing if the fields form no valid date and time or the year is
  // before 1991. Needs eight bytes, which set() has checked.
  static std::optional<std::int64_t> creation_time(std::span<const std::uint8_t> v) {
    const int year = (v[0] << 8) | v[1];
    const unsigned month = v[2], day = v[3], hour = v[4], minute = v[5], second = v[6], quarter = v[7];
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    // quarter counts steps of 4 ms, so 249 is 996 ms. From 250 on it fills a whole second, which
    // is accepted only when second is 59.
    if (!(quarter < 250 || second == 59)) return std::nullopt;
    if (year < 1991) return std::nullopt;
    const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    return (days * 86400 + hour * 3600 + minute * 60 + second) * 1000 + std::int64_t{quarter} * 4;
  }
};

// A null word means the label says nothing on that point. gamut is looked at only when gamma is
// set.
struct LabelWords {
  std::uint32_t code;
  const char* gamma;
  const char* gamut;
  const char* transfer;
};
constexpr std::array<LabelWords, 6> kLabels = {{{0x01010508, "s-log2", "s-gamut", nullptr},
                                                {0x01010604, "s-log3", "s-gamut3", nullptr},
                                                {0x01010605, "s-log3-cine", "s-gamut3-cine", nullptr},
                                                {0x01010705, "s-cinetone", nullptr, nullptr},
                                                {0x010B0000, "rec2100-hlg", "rec2020", "ITU_R_2100_HLG"},
                                                {0x010A0000, nullptr, nullptr, "SMPTE_ST_2084_PQ"}}};

}  // namespace

VResult<Index> index(const std::filesystem::path& path) {
  auto fd = Fd::open_read(path.c_str());
  if (!fd) return std::unexpected(VideoError::io(fd.error()));
  FileReader reader(fd->get());
  State st;
  std::vector<std::uint8_t> value;
  for (;;) {
    std::array<std::uint8_t, 16> key{};
    auto n = reader.read(key);
    if (!n) return std::unexpected(VideoError::io(n.error()));
    if (*n < key.size()) break;
    // Without the common prefix the reader is no longer at the start of a key, and going on would
    // take data for lengths.
    if (!std::equal(kEssence.begin(), kEssence.begin() + 4, key.begin())) break;
    std::uint8_t first = 0;
    n = reader.read(std::span(&first, 1));
    if (!n) return std::unexpected(VideoError::io(n.error()));
    if (*n < 1) break;
    std::uint64_t length = first;
    // Lengths under 0x80 stand for themselves; otherwise the low seven bits count the big-endian
    // bytes that follow, so 83 01 00 00 gives 65536. A count of 0 or above 8 ends the scan.
    if (first >= 0x80) {
      const unsigned count = first & 0x7F;
      if (count < 1 || count > 8) break;
      std::array<std::uint8_t, 8> bytes{};
      n = reader.read(std::span(bytes.data(), count));
      if (!n) return std::unexpected(VideoError::io(n.error()));
      if (*n < count) break;
      length = 0;
      for (unsigned i = 0; i < count; ++i) length = (length << 8) | bytes[i];
    }
    const std::uint64_t value_offset = reader.offset();
    const bool essence = std::equal(kEssence.begin(), kEssence.end(), key.begin());
    const bool picture = essence && key[12] == 0x15;
    const bool sound = essence && key[12] == 0x16 && (key[14] == 0x01 || key[14] == 0x03);
    const bool set = std::equal(kSet.begin(), kSet.end(), key.begin()) && length <= 0xFFFFF;
    if (picture || set) {
      // An element larger than any real frame is damaged input: the scan
      // ends as it does for a file that ends early.
      if (length > kMaxElement) break;
      value.resize(static_cast<std::size_t>(length));
      n = reader.read(value);
      if (!n) return std::unexpected(VideoError::io(n.error()));
      if (*n < value.size()) break;
      if (picture) {
        st.frame(value_offset, value);
      } else {
        st.set(key[14], key[15], value);
      }
      continue;
    }
    if (sound && length > kMaxElement) break;
    // Sound before the first picture has no frame to belong to and is left out.
    if (sound && !st.buckets.empty()) {
      st.buckets.back().push_back(
          SoundEntry{value_offset, key[15], static_cast<std::uint32_t>(std::min<std::uint64_t>(length, UINT32_MAX))});
    }
    auto skipped = reader.skip(length);
    if (!skipped) return std::unexpected(VideoError::io(skipped.error()));
    if (!*skipped) break;
  }

  if (!st.video) return std::unexpected(VideoError::unsupported("this MXF holds no H.264 or HEVC video"));
  const bool hevc = std::holds_alternative<Hevc>(*st.video);

  // Playback cannot start before the first key frame, so earlier frames go, and their buckets with
  // them to keep both vectors in step. With no key frame at all, everything stays.
  auto first_key = std::find_if(st.frames.begin(), st.frames.end(), [](const FrameEntry& f) { return f.key; });
  const std::size_t dropped =
      first_key == st.frames.end() ? 0 : static_cast<std::size_t>(first_key - st.frames.begin());
  st.frames.erase(st.frames.begin(), st.frames.begin() + static_cast<std::ptrdiff_t>(dropped));
  st.buckets.erase(st.buckets.begin(),
                   st.buckets.begin() + static_cast<std::ptrdiff_t>(std::min(dropped, st.buckets.size())));

  std::pair<std::uint32_t, std::uint32_t> rate{25, 1};
  if (st.edit_rate && st.edit_rate->first != 0 && st.edit_rate->second != 0) rate = *st.edit_rate;

  // Presentation order: within each segment (from a refresh frame) by the
  // picture order count, ties kept in decode order.
  const std::size_t count = st.frames.size();
  std::vector<std::size_t> position(count);
  for (std::size_t seg = 0; seg < count;) {
    std::size_t end = seg + 1;
    while (end < count && !st.frames[end].refresh) ++end;
    std::vector<std::size_t> idx(end - seg);
    std::iota(idx.begin(), idx.end(), seg);
    std::stable_sort(idx.begin(), idx.end(),
                     [&](std::size_t a, std::size_t b) { return st.frames[a].order < st.frames[b].order; });
    for (std::size_t k = 0; k < idx.size(); ++k) position[idx[k]] = seg + k;
    seg = end;
  }
  // g is the largest number of places by which a frame is shown earlier than it is decoded;
  // delaying all frames by it keeps cts from going negative. Orders 0, 6, 2, 4 give positions 0,
  // 3, 1, 2, so g is 1 and the cts values are 1, 3, 0, 0 frames.
  std::int64_t g = 0;
  for (std::size_t i = 0; i < count; ++i) {
    g = std::max(g, static_cast<std::int64_t>(i) - static_cast<std::int64_t>(position[i]));
  }

  Index out;
  Track video;
  video.codec = *st.video;
  // One frame lasts rate.second ticks, so a rate of 30000/1001 stays exact: frame 2 decodes at
  // 2002.
  video.timescale = rate.first;
  if (st.sps) {
    video.width = st.sps->width;
    video.height = st.sps->height;
  }
  // The size from the metadata serves when no parsed parameter set gave one, as with HEVC.
  if (video.width == 0 && st.stored_width != 0 && st.stored_height != 0) {
    video.width = st.stored_width;
    video.height = st.stored_height;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const auto& f = st.frames[i];
    Sample s;
    s.source = Pieces{{Span{f.offset, f.length}}};
    s.dts = static_cast<std::int64_t>(i) * rate.second;
    s.cts = std::max<std::int64_t>(
        (static_cast<std::int64_t>(position[i]) + g - static_cast<std::int64_t>(i)) * rate.second, 0);
    s.duration = rate.second;
    s.size = f.size;
    s.sync = f.key;
    video.samples.push_back(std::move(s));
  }
  out.tracks.push_back(std::move(video));

  // The first kept frame sets the sound layout for the clip; without sound there, no sound track
  // is made.
  if (!st.buckets.empty() && !st.buckets.front().empty()) {
    // Whole bytes, at least 2: a quantization of 16 or 20 gives 2, 24 gives 3 and 32 gives 4.
    // Without one, 3 is assumed.
    const std::uint32_t bytes_per_sample =
        !st.quantization ? 3 : (*st.quantization / 8 >= 3 ? *st.quantization / 8 : 2);
    const std::uint32_t sample_rate = st.sampling_rate.value_or(48000);
    const std::size_t first_entries = st.buckets.front().size();
    // Two or more elements carry one channel each. A single element carries as many as the
    // descriptor says, or two if it says nothing.
    std::uint32_t per_element = 2;
    if (first_entries >= 2) {
      per_element = 1;
    } else if (st.channels) {
      per_element = *st.channels >= 2 ? *st.channels : 1;
    }
    // The track has at most two channels; pcm_s16 fills them from the first spans.
    const auto output = static_cast<std::uint16_t>(std::min<std::uint64_t>(first_entries * per_element, 2));
    Track audio;
    audio.codec = Pcm{sample_rate, output};
    audio.timescale = sample_rate;
    std::int64_t time = 0;
    for (auto& bucket : st.buckets) {
      if (bucket.empty()) continue;
      // Span order decides which channel is which, so it must not depend on how the elements lie
      // in the file.
      std::stable_sort(bucket.begin(), bucket.end(),
                       [](const SoundEntry& a, const SoundEntry& b) { return a.element < b.element; });
      const std::uint64_t divisor = std::uint64_t{per_element} * bytes_per_sample;
      if (divisor > bucket.front().length) continue;
      // The first element gives the length for the whole bucket. 11520 bytes with two channels of
      // 3 bytes make 1920 frames, and 7680 bytes of output.
      const std::uint64_t frames = bucket.front().length / divisor;
      PcmPieces pieces;
      pieces.bytes_per_sample = static_cast<std::uint8_t>(bytes_per_sample);
      for (const auto& e : bucket) {
        pieces.spans.push_back(PcmSpan{e.offset, e.length, static_cast<std::uint16_t>(per_element)});
      }
      Sample s;
      s.source = std::move(pieces);
      s.dts = time;
      s.duration = static_cast<std::uint32_t>(frames);
      s.chunk_frames = static_cast<std::uint32_t>(frames);
      s.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames * 2 * output, UINT32_MAX));
      s.sync = true;
      time += static_cast<std::int64_t>(frames);
      audio.samples.push_back(std::move(s));
    }
    if (!audio.samples.empty()) out.tracks.push_back(std::move(audio));
  }

  out.extra.fps = static_cast<double>(rate.first) / static_cast<double>(rate.second);
  std::optional<std::string> label_transfer;
  if (st.transfer_label) {
    for (const auto& l : kLabels) {
      if (l.code != *st.transfer_label) continue;
      if (l.gamma) {
        out.facts.maker.gamma = l.gamma;
        if (l.gamut) out.facts.maker.gamut = l.gamut;
        out.facts.maker.source = "mxf-descriptor";
      }
      if (l.transfer) label_transfer = l.transfer;
    }
  }
  // The container's label goes before the transfer value in the parameter set.
  if (label_transfer) {
    out.extra.transfer = label_transfer;
  } else if (st.sps && st.sps->transfer_characteristics) {
    out.extra.transfer = transfer_name(*st.sps->transfer_characteristics);
  }
  if (st.sps && st.sps->colour_primaries) {
    out.extra.primaries = primaries_name(*st.sps->colour_primaries);
    out.extra.matrix = matrix_name(*st.sps->matrix_coefficients);
  }
  if (st.sps) out.extra.full_range = st.sps->full_range;

  out.facts.created_ms = st.created;
  out.facts.codec = hevc ? "hvc1" : "avc1";
  if (st.subsampling) {
    const auto [h, v] = *st.subsampling;
    if (h == 1 && v == 1) out.facts.chroma = "4:4:4";
    if (h == 2 && v == 1) out.facts.chroma = "4:2:2";
    if (h == 2 && v == 2) out.facts.chroma = "4:2:0";
  }
  if (!out.facts.chroma && st.sps) {
    if (st.sps->chroma_format_idc == 1) out.facts.chroma = "4:2:0";
    if (st.sps->chroma_format_idc == 2) out.facts.chroma = "4:2:2";
    if (st.sps->chroma_format_idc == 3) out.facts.chroma = "4:4:4";
  }
  // 0 stands for unknown and leaves the fact unset.
  const std::uint8_t depth = st.depth ? *st.depth : (st.sps ? st.sps->bit_depth : 0);
  if (depth != 0) out.facts.bit_depth = depth;
  if (st.timecode)
    out.facts.timecode = container::format_timecode(st.timecode->start, st.timecode->base, st.timecode->drop);
  if (!st.buckets.empty() && !st.buckets.front().empty()) {
    out.facts.audio_channels = static_cast<std::uint32_t>(st.buckets.front().size() * (st.channels ? *st.channels : 1));
  }
  return out;
}

}  // namespace bfx_video::remux::mxf
