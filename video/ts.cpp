/*
 * Indexes an MPEG transport stream without copying its media: samples are recorded as slices of a
 * PES between two packet offsets. index() finds the packet size, then goes from the PAT to the PMT
 * to the chosen PIDs, joins payloads into PES packets and lets Scan cut them into samples. Only
 * after the last packet are times made relative to the first key frame and turned into tracks.
 * payload() later walks the same packets again to fetch one slice, so both must agree on
 * payload_start and the packet shape.
 */
#include "video/ts.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory>

#include "video/reader.hpp"
#include "video/sps.hpp"

namespace bfx_video::remux::ts {

namespace {

enum class Kind : std::uint8_t { H264, Hevc, Ac3 };

bool is_video_kind(Kind k) { return k != Kind::Ac3; }

// One PES being joined, header included. first and last are the file offsets of the records
// holding its first and last packet, counted from the start of the record and thus before any
// 4-byte prefix.
struct Pes {
  Bytes bytes;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// Times are unwrapped 90 kHz ticks, not yet relative to the first key frame. size is the
// length-prefixed size to be written and can differ from source.length, the size in the stream.
struct VideoSample {
  TsPayload source;
  std::int64_t dts = 0;
  std::int64_t pts = 0;
  std::uint32_t size = 0;
  bool key = false;
};

struct AudioEntry {
  // Counted in audio samples at the track's rate, not in 90 kHz ticks.
  std::int64_t time = 0;
  TsPayload source;
};

// Timestamps are 33-bit: a value more than 2^32 ticks behind the previous
// one has wrapped.
struct Unwrap {
  std::optional<std::int64_t> last;
  std::int64_t operator()(std::int64_t value) {
    // After 2^33 - 3003 a value of 0 becomes 2^33. Smaller steps back stay as they are, as
    // presentation times in decode order go back and forth with B-frames. The unwrapped value is
    // kept, so later values pass the wrap too.
    if (last) {
      while (value + (std::int64_t{1} << 32) < *last) value += std::int64_t{1} << 33;
    }
    last = value;
    return value;
  }
};

// Payload start inside the 188-byte packet.
std::size_t payload_start(const std::uint8_t* p) {
  // 188 stands for an empty payload, so callers can subtract without a special case. An adaptation
  // field of 166 bytes gives 5 + 166 = 171, leaving 17. The length byte can reach 255, hence the
  // limit, without which 188 - start would wrap around.
  if ((p[3] & 0x10) == 0) return 188;
  std::size_t start = 4;
  if (p[3] & 0x20) start = 5 + std::size_t{p[4]};
  return std::min<std::size_t>(start, 188);
}

// Counts days since 1970-01-01; a date that doesn't exist, such as 30 February, gives none.
std::optional<std::int64_t> days_from_civil(int y, unsigned m, unsigned d) {
  const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date).time_since_epoch().count();
}

// Two decimal digits in one byte: 0x59 gives 59. Ranges are checked by mdpm_time.
int bcd(std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

constexpr std::array<std::uint8_t, 20> kMdpm = {0x17, 0xEE, 0x8C, 0x60, 0xF8, 0x4D, 0x11, 0xD9, 0x8C, 0xD6,
                                                0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66, 'M',  'D',  'P',  'M'};

// The AVCHD recording time of an SEI unit, camera clock read as UTC.
std::optional<std::int64_t> mdpm_time(std::span<const std::uint8_t> unit) {
  // One NAL header byte plus the 20 marker bytes; the search below starts after that header byte.
  if (unit.size() < 21) return std::nullopt;
  auto it = std::search(unit.begin() + 1, unit.end(), kMdpm.begin(), kMdpm.end());
  if (it == unit.end()) return std::nullopt;
  std::size_t pos = static_cast<std::size_t>(it - unit.begin()) + kMdpm.size();
  if (pos >= unit.size()) return std::nullopt;
  const unsigned count = unit[pos++];
  std::optional<std::array<std::uint8_t, 4>> date, time;
  // Entries are a tag and four bytes. The size test ends the loop at a truncated entry and keeps
  // pos within the unit even when count promises more.
  for (unsigned i = 0; i < count && unit.size() - pos >= 5; ++i, pos += 5) {
    const std::array<std::uint8_t, 4> value = {unit[pos + 1], unit[pos + 2], unit[pos + 3], unit[pos + 4]};
    if (unit[pos] == 0x18) date = value;
    if (unit[pos] == 0x19) time = value;
  }
  if (!date || !time) return std::nullopt;
  // The date entry holds the year in two bytes and the month, while the day comes first in the
  // time entry, so both are needed. Values 20 24 07 in the first and 15 10 30 00 in the second
  // mean 15 July 2024, 10:30:00. The result is in milliseconds since 1970.
  const int year = bcd((*date)[1]) * 100 + bcd((*date)[2]);
  const int month = bcd((*date)[3]);
  const int day = bcd((*time)[0]);
  const int hour = bcd((*time)[1]), minute = bcd((*time)[2]), second = bcd((*time)[3]);
  if (month < 1 || day < 1) return std::nullopt;
  auto days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  if (!days || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return (*days * 86400 + hour * 3600 + minute * 60 + second) * 1000;
}

// Bit rates in kbit/s, indexed by the frame size code divided by 2, so codes 0 to 37 are covered.
constexpr std::array<std::uint32_t, 19> kAc3Rates = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                                     192, 224, 256, 320, 384, 448, 512, 576, 640};

// What the packet loop gathers. The codec configurations, the SPS facts and the recording time are
// kept from the first unit that supplies them. Each kind of timestamp has its own Unwrap, since
// mixing them would compare unrelated neighbours.
struct Scan {
  std::map<std::uint16_t, Kind> pids;
  std::optional<Codec> video;
  std::optional<Ac3> audio;
  std::optional<AvcSps> sps;
  std::optional<std::int64_t> recorded;
  Unwrap video_pts, video_dts, audio_pts;
  std::vector<VideoSample> video_samples;
  std::vector<AudioEntry> audio_entries;

  // Splits a PES payload into AC-3 frames, one sample each. The PES carries one time, so frame k
  // is placed 1536 * k samples after it. The first header that doesn't parse ends the PES, but
  // frames already found stay.
  void ac3(std::span<const std::uint8_t> pes, std::size_t start, std::int64_t pts, std::uint16_t pid,
           const Pes& packet) {
    pts = audio_pts(pts);
    std::span<const std::uint8_t> payload = pes.subspan(start);
    std::size_t off = 0;
    for (std::int64_t k = 0; payload.size() - off >= 8; ++k) {
      const std::uint8_t* f = payload.data() + off;
      if (f[0] != 0x0B || f[1] != 0x77) return;
      const unsigned frmsizecod = f[4] & 0x3F;
      // A larger code would index past the end of kAc3Rates.
      if (frmsizecod > 37) return;
      const unsigned fscod = f[4] >> 6;
      const std::uint32_t bitrate = kAc3Rates[frmsizecod >> 1];
      std::uint32_t rate = 0, words = 0;
      if (fscod == 0) {
        rate = 48000;
        words = 2 * bitrate;
      } else if (fscod == 1) {
        rate = 44100;
        // Frames at 44.1 kHz don't divide evenly, so the low bit of the code adds a word. At 128
        // kbit/s this gives 278 or 279 words, 556 or 558 bytes.
        words = bitrate * 320 / 147 + (frmsizecod & 1);
      } else if (fscod == 2) {
        rate = 32000;
        words = 3 * bitrate;
      } else {
        return;
      }
      const std::size_t frame_bytes = 2 * std::size_t{words};
      const unsigned bsid = f[5] >> 3, bsmod = f[5] & 7;
      Bits bits(payload.subspan(off + 6, std::min<std::size_t>(payload.size() - off - 6, 4)));
      auto acmod = bits.bits(3);
      if (!acmod) return;
      // Which two-bit fields precede the LFE flag depends on the channel mode. They are read just
      // to move past them; skipping a test would take the flag from the wrong bit.
      if ((*acmod & 1) && *acmod != 1 && !bits.bits(2)) return;
      if ((*acmod & 4) && !bits.bits(2)) return;
      if (*acmod == 2 && !bits.bits(2)) return;
      auto lfe = bits.bits(1);
      if (!lfe) return;
      static constexpr std::array<std::uint16_t, 8> kChannels = {2, 1, 2, 3, 3, 4, 4, 5};
      // A frame that runs past this PES is dropped and not continued in the next one. This also
      // keeps off within the payload for the subtraction in the loop condition.
      if (frame_bytes > payload.size() - off) return;
      if (!audio) {
        // Packs the AC-3 description for the MP4 sample entry into 24 bits. With 48 kHz, bsid 8,
        // stereo and 32 kbit/s it is 10 10 00 in hex.
        const std::uint32_t bits24 =
            (fscod << 22) | (bsid << 17) | (bsmod << 14) | (*acmod << 11) | (*lfe << 10) | ((frmsizecod >> 1) << 5);
        Ac3 codec;
        codec.sample_rate = rate;
        codec.channels = static_cast<std::uint16_t>(kChannels[*acmod] + *lfe);
        codec.specific = {static_cast<std::uint8_t>(bits24 >> 16), static_cast<std::uint8_t>(bits24 >> 8),
                          static_cast<std::uint8_t>(bits24)};
        audio = codec;
      }
      // Converts at the rate of the first frame found, which is also the track's timescale: 90000
      // ticks become 48000 samples at 48 kHz.
      const __int128 scaled = static_cast<__int128>(pts) * audio->sample_rate / 90000;
      AudioEntry entry;
      entry.time = static_cast<std::int64_t>(scaled) + 1536 * k;
      // The slice is counted from the start of the PES with its header, hence start + off.
      entry.source = TsPayload{pid, static_cast<std::uint32_t>(start + off), static_cast<std::uint32_t>(frame_bytes),
                               packet.first, packet.last};
      audio_entries.push_back(entry);
      off += frame_bytes;
    }
  }

  // Makes one sample of the whole PES payload, noting on the way whether it is a key frame and
  // taking the codec configuration from the first payload with an SPS.
  void video_unit(std::span<const std::uint8_t> pes, std::size_t start, std::int64_t pts,
                  std::optional<std::int64_t> dts, std::uint16_t pid, Kind kind, const Pes& packet) {
    std::span<const std::uint8_t> payload = pes.subspan(start);
    const auto units = nal_units(payload);
    const bool hevc = kind == Kind::Hevc;
    bool key = false;
    if (hevc) {
      for (auto u : units) {
        const unsigned type = (u[0] >> 1) & 0x3F;
        // HEVC types 16 to 21 are the pictures at which decoding can start.
        if (type >= 16 && type <= 21) key = true;
        if (!video && type == 33) {
          Hevc codec;
          // The VPS and PPS units are searched in this same payload, before or after the SPS. If
          // there is no VPS, that field stays empty.
          for (auto v : units) {
            if (((v[0] >> 1) & 0x3F) == 32) {
              codec.vps.assign(v.begin(), v.end());
              break;
            }
          }
          codec.sps.assign(u.begin(), u.end());
          for (auto p : units) {
            if (((p[0] >> 1) & 0x3F) == 34) codec.pps.emplace_back(p.begin(), p.end());
          }
          video = codec;
        }
      }
    } else {
      const bool has_sps = std::any_of(units.begin(), units.end(), [](auto u) { return (u[0] & 0x1F) == 7; });
      for (auto u : units) {
        const unsigned type = u[0] & 0x1F;
        if (type == 5) key = true;
        if (type == 1 && has_sps) {
          Bits bits(u.subspan(1));
          auto first_mb = bits.ue();
          auto slice_type = first_mb ? bits.ue() : std::nullopt;
          if (slice_type && *slice_type % 5 == 2) key = true;
        }
        if (!video && type == 7) {
          // Parsing may fail and leave sps empty while video is still set, so index() tests the
          // two separately.
          sps = parse_avc_sps(u);
          Avc codec;
          codec.sps.assign(u.begin(), u.end());
          for (auto p : units) {
            if ((p[0] & 0x1F) == 8) codec.pps.emplace_back(p.begin(), p.end());
          }
          video = codec;
        }
        // Tried on every SEI unit until one yields a time.
        if (type == 6 && !recorded) recorded = mdpm_time(u);
      }
    }
    VideoSample sample;
    sample.pts = video_pts(pts);
    sample.dts = dts ? video_dts(*dts) : sample.pts;
    sample.source = TsPayload{pid, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(payload.size()),
                              packet.first, packet.last};
    sample.size = length_prefixed_size(payload, hevc);
    sample.key = key;
    video_samples.push_back(sample);
  }

  void pes(std::uint16_t pid, Kind kind, const Pes& packet) {
    std::span<const std::uint8_t> b(packet.bytes);
    // 9 header bytes and 5 for the presentation time. This check is what lets the next line
    // dereference the timestamp unasked; a PES without a presentation time is ignored.
    if (b.size() < 14 || b[0] != 0 || b[1] != 0 || b[2] != 1 || (b[7] & 0x80) == 0) return;
    const std::int64_t pts = *timestamp(b.subspan(9));
    std::optional<std::int64_t> dts;
    if (b[7] >= 0xC0 && b.size() >= 19) dts = timestamp(b.subspan(14));
    // b[8] counts the header bytes after the first nine: 10 with both times, so the payload starts
    // at 19. A length beyond the PES leaves an empty payload.
    const std::size_t start = std::min<std::size_t>(9 + std::size_t{b[8]}, b.size());
    if (kind == Kind::Ac3) {
      ac3(b, start, pts, pid, packet);
    } else {
      video_unit(b, start, pts, dts, pid, kind, packet);
    }
  }

  void pat(std::span<const std::uint8_t> payload, std::optional<std::uint16_t>& pmt) {
    if (payload.empty()) return;
    // The first byte tells how many bytes to skip before the section.
    const std::size_t s = 1 + std::size_t{payload[0]};
    if (s >= payload.size() || payload.size() - s < 3 || payload[s] != 0) return;
    const std::size_t section_length = ((payload[s + 1] & 0x0F) << 8) | payload[s + 2];
    // The length counts from byte 3 and includes a 4-byte checksum, so entries end at length + 3 -
    // 4. A length of 13 gives 12, room for one entry at 8. A section that continues in another
    // packet is refused here.
    const std::size_t end = section_length == 0 ? 0 : section_length - 1;
    if (end < 8 || end > payload.size() - s) return;
    for (std::size_t e = 8; e + 4 <= end - end % 4; e += 4) {
      const std::uint16_t program = static_cast<std::uint16_t>((payload[s + e] << 8) | payload[s + e + 1]);
      // Program 0 points to network information, not to a program map. The first real program
      // wins.
      if (program == 0) continue;
      pmt = static_cast<std::uint16_t>(((payload[s + e + 2] & 0x1F) << 8) | payload[s + e + 3]);
      return;
    }
  }

  void pmt(std::span<const std::uint8_t> payload) {
    if (payload.empty()) return;
    const std::size_t s = 1 + std::size_t{payload[0]};
    if (s >= payload.size() || payload[s] != 2 || payload.size() - s < 12) return;
    const auto section = payload.subspan(s);
    const std::size_t section_length = ((section[1] & 0x0F) << 8) | section[2];
    // Unlike in pat(), a section longer than the packet is read as far as it goes.
    const std::size_t end = std::min(section_length == 0 ? 0 : section_length - 1, section.size());
    const std::size_t info = ((section[10] & 0x0F) << 8) | section[11];
    std::vector<std::pair<std::uint16_t, Kind>> listed;
    for (std::size_t e = 12 + info; e + 5 <= end;) {
      const std::uint8_t type = section[e];
      const std::uint16_t pid = static_cast<std::uint16_t>(((section[e + 1] & 0x1F) << 8) | section[e + 2]);
      const std::size_t es_info = ((section[e + 3] & 0x0F) << 8) | section[e + 4];
      if (type == 0x1B) listed.emplace_back(pid, Kind::H264);
      if (type == 0x24) listed.emplace_back(pid, Kind::Hevc);
      if (type == 0x81) listed.emplace_back(pid, Kind::Ac3);
      e += 5 + es_info;
    }
    // With pids still empty, index() goes on to try later program maps.
    if (listed.empty()) return;
    // At most two PIDs are chosen: the first listed and the first of the other kind. A list of
    // AC-3, video, video gives the audio and the first video stream.
    pids.emplace(listed[0]);
    const bool first_video = is_video_kind(listed[0].second);
    for (std::size_t i = 1; i < listed.size(); ++i) {
      if (is_video_kind(listed[i].second) != first_video) {
        pids.emplace(listed[i]);
        break;
      }
    }
  }
};

}  // namespace

// Joins 3 + 8 + 7 + 8 + 7 bits into a 33-bit value. The shifts drop the marker bits, which aren't
// checked; fewer than 5 bytes give none.
std::optional<std::int64_t> timestamp(std::span<const std::uint8_t> b) {
  if (b.size() < 5) return std::nullopt;
  return (static_cast<std::int64_t>((b[0] >> 1) & 7) << 30) | (static_cast<std::int64_t>(b[1]) << 22) |
         (static_cast<std::int64_t>(b[2] >> 1) << 15) | (static_cast<std::int64_t>(b[3]) << 7) |
         static_cast<std::int64_t>(b[4] >> 1);
}

IoResult<std::optional<PacketShape>> packet_shape(int fd) {
  std::array<std::uint8_t, 600> head{};
  auto n = pread_full(fd, 0, head);
  if (!n) return std::unexpected(n.error());
  // Three sync bytes in a row are required, as one may turn up by chance. The 192-byte layout goes
  // first, since its prefix may itself begin with 0x47. An empty result means neither layout fits,
  // while an error means that reading failed.
  if (*n >= 389 && head[4] == 0x47 && head[196] == 0x47 && head[388] == 0x47) return PacketShape{192, 4};
  if (*n >= 377 && head[0] == 0x47 && head[188] == 0x47 && head[376] == 0x47) return PacketShape{188, 0};
  return std::optional<PacketShape>();
}

VResult<Index> index(const std::filesystem::path& path) {
  auto fd = Fd::open_read(path.c_str());
  if (!fd) return std::unexpected(VideoError::io(fd.error()));
  auto shape = packet_shape(fd->get());
  if (!shape) return std::unexpected(VideoError::io(shape.error()));
  if (!*shape) return std::unexpected(VideoError::unsupported("not an MPEG transport stream"));
  const PacketShape ps = **shape;

  Scan scan;
  bool looking_for_pat = true;
  std::optional<std::uint16_t> pmt_pid;
  std::map<std::uint16_t, Pes> open;
  FileReader reader(fd->get());
  std::vector<std::uint8_t> record(ps.size);
  for (;;) {
    const std::uint64_t offset = reader.offset();
    auto n = reader.read(record);
    if (!n) return std::unexpected(VideoError::io(n.error()));
    // A partial record at the end of the file is ignored.
    if (*n < ps.size) break;
    const std::uint8_t* p = record.data() + ps.prefix;
    // Reading goes on at the fixed record size; there is no search for a new sync position.
    if (p[0] != 0x47) continue;
    const std::uint16_t pid = static_cast<std::uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
    const bool unit_start = (p[1] & 0x40) != 0;
    const std::size_t start = payload_start(p);
    const std::span<const std::uint8_t> payload(p + start, 188 - start);
    if (looking_for_pat && unit_start && pid == 0) {
      scan.pat(payload, pmt_pid);
      if (pmt_pid) looking_for_pat = false;
      continue;
    }
    // Until a program map has named the streams, media packets are passed over, so samples start
    // with the first PES after it.
    if (scan.pids.empty()) {
      if (pmt_pid && unit_start && pid == *pmt_pid) scan.pmt(payload);
      continue;
    }
    auto kind = scan.pids.find(pid);
    if (kind == scan.pids.end()) continue;
    // Nothing here relies on the PES length field: a PES is complete when the next one starts on
    // its PID. Packets that arrive before the first start are dropped.
    if (unit_start) {
      if (auto it = open.find(pid); it != open.end()) {
        scan.pes(pid, kind->second, it->second);
        open.erase(it);
      }
      Pes pes;
      pes.bytes.assign(payload.begin(), payload.end());
      pes.first = pes.last = offset;
      open.emplace(pid, std::move(pes));
    } else if (auto it = open.find(pid); it != open.end()) {
      if (it->second.bytes.size() + payload.size() > kMaxElement) {
        // A PES that never ends is damaged input: what came before stands.
        open.erase(it);
        break;
      }
      it->second.bytes.insert(it->second.bytes.end(), payload.begin(), payload.end());
      it->second.last = offset;
    }
  }
  // The last PES of each PID has no successor to close it, so it is handed on here. Without this
  // the final sample of each track would be lost.
  for (auto& [pid, pes] : open) scan.pes(pid, scan.pids.at(pid), pes);

  if (!scan.video) return std::unexpected(VideoError::unsupported("no H.264 or HEVC parameter sets in this stream"));
  if (scan.video_samples.empty()) return std::unexpected(VideoError::unsupported("no video in this stream"));

  auto& vs = scan.video_samples;
  auto first_key = std::find_if(vs.begin(), vs.end(), [](const VideoSample& s) { return s.key; });
  // Frames before the first key frame can't be decoded on their own. If there is no key frame at
  // all, everything is kept.
  if (first_key != vs.end()) vs.erase(vs.begin(), first_key);
  const std::int64_t base = vs.front().dts;
  const bool hevc = std::holds_alternative<Hevc>(*scan.video);

  Index out;
  Track video;
  video.codec = *scan.video;
  video.timescale = 90000;
  if (scan.sps) {
    video.width = scan.sps->width;
    video.height = scan.sps->height;
  }
  video.samples.reserve(vs.size());
  for (std::size_t i = 0; i < vs.size(); ++i) {
    std::int64_t duration = 0;
    // The duration is the gap to the next decode time. The last sample, or one whose successor
    // doesn't move forward, takes the gap before it, and if that fails too, 3003 ticks, one frame
    // at 29.97 per second.
    if (i + 1 < vs.size() && vs[i + 1].dts - vs[i].dts > 0) {
      duration = vs[i + 1].dts - vs[i].dts;
    } else if (i > 0 && vs[i].dts - vs[i - 1].dts > 0) {
      duration = vs[i].dts - vs[i - 1].dts;
    } else {
      duration = 3003;
    }
    Sample s;
    s.source = vs[i].source;
    s.dts = vs[i].dts - base;
    // A presentation time before the decode time counts as 0, so offsets are never negative.
    s.cts = std::max<std::int64_t>(vs[i].pts - vs[i].dts, 0);
    s.duration = static_cast<std::uint32_t>(std::min<std::int64_t>(duration, UINT32_MAX));
    s.size = vs[i].size;
    s.sync = vs[i].key;
    video.samples.push_back(std::move(s));
  }
  out.tracks.push_back(std::move(video));

  if (scan.audio) {
    Track audio;
    audio.codec = *scan.audio;
    audio.timescale = scan.audio->sample_rate;
    // Moves audio to the same zero as the video. A base of 87000 is 46400 samples at 48 kHz, so a
    // frame at 48000 lands on 1600. Frames from before the first video sample come out negative
    // and are left out.
    const auto shift = static_cast<std::int64_t>(static_cast<__int128>(base) * scan.audio->sample_rate / 90000);
    for (const auto& entry : scan.audio_entries) {
      const std::int64_t t = entry.time - shift;
      if (t < 0) continue;
      Sample s;
      s.source = entry.source;
      s.dts = t;
      s.duration = 1536;
      s.size = entry.source.length;
      s.sync = true;
      audio.samples.push_back(std::move(s));
    }
    out.facts.audio_channels = scan.audio->channels;
    out.tracks.push_back(std::move(audio));
  }

  out.facts.codec = hevc ? "hvc1" : "avc1";
  out.facts.maker.captured = scan.recorded;
  if (scan.sps) {
    static constexpr std::array<const char*, 4> kChroma = {"4:0:0", "4:2:0", "4:2:2", "4:4:4"};
    out.facts.chroma = scan.sps->chroma_format_idc < 4 ? kChroma[scan.sps->chroma_format_idc] : "4:2:0";
    out.facts.bit_depth = scan.sps->bit_depth;
    out.extra.full_range = scan.sps->full_range;
    out.extra.fps = scan.sps->frame_rate;
    // The other two values are dereferenced on the strength of this test alone, so the SPS parser
    // has to set all three together.
    if (scan.sps->colour_primaries) {
      out.extra.primaries = primaries_name(*scan.sps->colour_primaries);
      out.extra.transfer = transfer_name(*scan.sps->transfer_characteristics);
      out.extra.matrix = matrix_name(*scan.sps->matrix_coefficients);
    }
  }
  return out;
}

// first and last are record offsets as index() stored them; skip and length count bytes of the
// joined payloads of pid, PES header included. If the packets run out early, the result is shorter
// than length and no error is raised.
IoResult<Bytes> payload(int fd, std::uint64_t first, std::uint64_t last, std::uint16_t pid, std::uint32_t skip,
                        std::uint32_t length) {
  auto shape = packet_shape(fd);
  if (!shape) return std::unexpected(shape.error());
  if (!*shape) return std::unexpected(IoError::custom("not a transport stream"));
  const PacketShape ps = **shape;
  const std::uint64_t want = std::uint64_t{skip} + length;
  Bytes gathered;
  if (last < first) return gathered;
  gathered.reserve(length);
  // Read the packet span in pieces: the gathered payload, not the span's
  // size on disk, bounds what is held.
  std::uint64_t at = first;
  // last is where the final record starts, so its size is added to include it.
  const std::uint64_t end = last + ps.size;
  // At most 4096 records per read, 786432 bytes for 192-byte ones. Whole records per read keep
  // each chunk starting on a record boundary.
  const std::size_t per_read =
      static_cast<std::size_t>(std::min<std::uint64_t>(ps.size * 4096, end > first ? end - first : ps.size));
  // Uninitialised: every sample served reads through it.
  std::unique_ptr<std::uint8_t[]> chunk_buf(new std::uint8_t[per_read]);
  std::span<std::uint8_t> chunk(chunk_buf.get(), per_read);
  std::uint64_t seen = 0;
  while (at < end && seen < want) {
    const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(per_read, end - at));
    auto n = pread_full(fd, at, std::span(chunk.data(), ask));
    if (!n) return std::unexpected(n.error());
    std::size_t off = 0;
    bool short_piece = false;
    for (; off < *n; off += ps.size) {
      if (*n - off < ps.prefix + 188) {
        short_piece = true;
        break;
      }
      const std::uint8_t* p = chunk.data() + off + ps.prefix;
      if (p[0] != 0x47) continue;
      if ((((p[1] & 0x1F) << 8) | p[2]) != pid) continue;
      const std::size_t start = payload_start(p);
      // Only the wanted slice [skip, skip + length) of the joined payloads
      // is kept.
      const std::uint64_t piece_end = seen + (188 - start);
      // With skip 14 and length 300, a first packet of 184 bytes gives bytes 14 to 183, and the
      // second, covering 184 to 367, gives 184 to 313: 170 + 130 = 300.
      if (piece_end > skip && seen < want) {
        const std::uint64_t from = std::max<std::uint64_t>(seen, skip);
        const std::uint64_t to = std::min<std::uint64_t>(piece_end, want);
        gathered.insert(gathered.end(), p + start + (from - seen), p + start + (to - seen));
      }
      // Advances for skipped bytes as well, since positions refer to the joined payloads and not
      // to what was kept.
      seen = piece_end;
    }
    // Either case means the file ended inside the span, so there is nothing further to read.
    if (short_piece || *n < ask) break;
    at += ask;
  }
  return gathered;
}

}  // namespace bfx_video::remux::ts
