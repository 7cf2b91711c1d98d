/*
 * Builds the front part of a QuickTime file, up to the point where the media bytes start.
 * Movie::layout puts the samples of all tracks in decode order and calls header twice, first to
 * measure it and then with the real file offsets. header writes one trak per track from nested
 * byte buffers and ends with an open mdat, so the sample bytes must follow in exactly movie.order.
 * cut makes shorter tracks that can go through the same layout.
 */
#include "video/mp4.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "video/sps.hpp"

namespace bfx_video::remux::mp4 {

namespace {

// Big-endian byte writer with chained calls. Each width is built from the narrower one and higher
// bits are dropped silently: u16(0x1234) appends 0x12, 0x34.
struct W {
  Bytes b;
  W& u8(std::uint64_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  W& u16(std::uint64_t v) { return u8(v >> 8).u8(v); }
  W& u32(std::uint64_t v) { return u16(v >> 16).u16(v); }
  W& u64(std::uint64_t v) { return u32(v >> 32).u32(v); }
  W& zeros(std::size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  W& raw(std::span<const std::uint8_t> bytes) {
    b.insert(b.end(), bytes.begin(), bytes.end());
    return *this;
  }
  W& text(std::string_view t) {
    b.insert(b.end(), t.begin(), t.end());
    return *this;
  }
  // Identity matrix: the first two ones are 16.16 fixed point, the last is 2.30, hence 0x40000000.
  W& matrix() { return u32(0x00010000).u32(0).u32(0).u32(0).u32(0x00010000).u32(0).u32(0).u32(0).u32(0x40000000); }
};

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes box(std::string_view kind, const Bytes& payload) { return boxed(kind, {payload}); }
Bytes fbox(std::string_view kind, std::uint8_t version, std::uint32_t flags, const Bytes& payload) {
  return full(kind, version, flags, {payload});
}

bool audio(const Track& t) { return !is_video(t.codec); }

// A timescale of 0 counts as 1, which keeps the divisions by it valid.
std::uint32_t scale(const Track& t) { return t.timescale == 0 ? 1 : t.timescale; }

// (start, duration) in track units.
std::pair<std::int64_t, std::int64_t> extent(const Track& t) {
  // A range set by cut wins over the samples, which may include lead-in from an earlier key frame.
  if (t.range) return *t.range;
  if (t.samples.empty()) return {0, 0};
  std::int64_t start = std::numeric_limits<std::int64_t>::max();
  std::int64_t end = std::numeric_limits<std::int64_t>::min();
  // Uses presentation times, which need not rise in decode order. With duration 1 and (dts, cts)
  // of (0,1), (1,2), (2,0), the result is start 1, duration 3.
  for (const auto& s : t.samples) {
    start = std::min(start, s.dts + s.cts);
    end = std::max(end, s.dts + s.cts + static_cast<std::int64_t>(s.duration));
  }
  return {start, end - start};
}

std::uint64_t to_ms(std::int64_t units, const Track& t) {
  // The product is taken in 128 bits so it cannot overflow, and the result rounds down: 3003 units
  // at 90000 give 33 ms.
  const __int128 v = static_cast<__int128>(std::max<std::int64_t>(units, 0)) * 1000 / scale(t);
  return static_cast<std::uint64_t>(v);
}

Bytes avcc(const Avc& c) {
  W w;
  const auto& sps = c.sps;
  // SPS byte 0 is the NAL header; profile, compatibility and level follow it. A short SPS falls
  // back to 100, 0 and 40.
  w.u8(1).u8(sps.size() > 1 ? sps[1] : 100).u8(sps.size() > 2 ? sps[2] : 0).u8(sps.size() > 3 ? sps[3] : 40);
  // 0xFF declares four-byte NAL lengths, so samples must carry such prefixes; 0xE1 announces one
  // SPS.
  w.u8(0xFF).u8(0xE1).u16(sps.size()).raw(sps).u8(c.pps.size());
  for (const auto& p : c.pps) w.u16(p.size()).raw(p);
  if (sps.size() >= 2) {
    const unsigned profile = sps[1];
    // These profiles carry extra chroma and depth fields. If the SPS cannot be parsed they are
    // left out; a depth of 10 is stored as 0xFA.
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244) {
      if (auto parsed = parse_avc_sps(sps)) {
        const std::uint8_t depth = static_cast<std::uint8_t>(0xF8 | ((parsed->bit_depth - 8) & 7));
        w.u8(0xFC | (parsed->chroma_format_idc & 3)).u8(depth).u8(depth).u8(0);
      }
    }
  }
  return box("avcC", w.b);
}

Bytes hvcc(const Hevc& c) {
  W w;
  w.u8(1);
  if (c.sps.size() >= 15) {
    // These 12 bytes are taken as profile, tier, compatibility and level, behind the two-byte NAL
    // header and one further byte.
    w.raw(std::span(c.sps).subspan(3, 12));
  } else {
    w.zeros(12);
  }
  // The low bits of 0x0F declare four-byte NAL lengths; 0x03 counts the VPS, SPS and PPS arrays
  // below.
  w.u8(0xF0).u8(0x00).u8(0xFC).u8(0xFD).u8(0xF8).u8(0xF8).u8(0x00).u8(0x00).u8(0x0F).u8(0x03);
  w.u8(0xA0).u16(1).u16(c.vps.size()).raw(c.vps);
  w.u8(0xA1).u16(1).u16(c.sps.size()).raw(c.sps);
  w.u8(0xA2).u16(c.pps.size());
  for (const auto& p : c.pps) w.u16(p.size()).raw(p);
  return box("hvcC", w.b);
}

Bytes sample_entry(const Track& t) {
  if (is_video(t.codec)) {
    W w;
    w.zeros(6).u16(1).zeros(16).u16(t.width & 0xFFFF).u16(t.height & 0xFFFF).u32(0x00480000).u32(0x00480000);
    w.u32(0).u16(1).zeros(32).u16(0x0018).u16(0xFFFF);
    if (const auto* avc = std::get_if<Avc>(&t.codec)) {
      w.raw(avcc(*avc));
      return box("avc1", w.b);
    }
    w.raw(hvcc(std::get<Hevc>(t.codec)));
    return box("hvc1", w.b);
  }
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  if (const auto* ac3 = std::get_if<Ac3>(&t.codec)) {
    rate = ac3->sample_rate;
    channels = ac3->channels;
  } else {
    rate = std::get<Pcm>(t.codec).sample_rate;
    channels = std::get<Pcm>(t.codec).channels;
  }
  W w;
  // The rate is 16.16 fixed point, so its whole part must fit 16 bits: 48000 becomes 0xBB800000,
  // and higher rates are capped at 65535.
  w.zeros(6).u16(1).zeros(8).u16(channels).u16(16).zeros(4).u32(std::uint64_t{std::min<std::uint32_t>(rate, 65535)}
                                                                << 16);
  if (const auto* ac3 = std::get_if<Ac3>(&t.codec)) {
    w.raw(box("dac3", Bytes(ac3->specific.begin(), ac3->specific.end())));
    return box("ac-3", w.b);
  }
  return box("sowt", w.b);
}

// Packs equal neighbours as (count, value) pairs after the number of pairs: 40, 40, 33 becomes 2,
// (2,40), (1,33).
template <class Value>
Bytes run_lengths(const std::vector<Value>& values) {
  std::vector<std::pair<std::uint32_t, Value>> runs;
  for (const auto& v : values) {
    if (!runs.empty() && runs.back().second == v) {
      ++runs.back().first;
    } else {
      runs.emplace_back(1, v);
    }
  }
  W w;
  w.u32(runs.size());
  for (const auto& [count, v] : runs) w.u32(count).u32(static_cast<std::uint32_t>(v));
  return w.b;
}

// samples holds indices into t.samples and offsets the matching file positions, in the same order.
// The edit list and durations come from the whole track, the sample tables from these indices.
Bytes trak(const Track& t, std::uint32_t index, const std::vector<std::uint32_t>& samples,
           const std::vector<std::uint64_t>& offsets) {
  const bool is_audio = audio(t);
  const auto [start, duration] = extent(t);
  const std::uint64_t duration_ms = to_ms(duration, t);

  W tkhd;
  tkhd.u64(0).u64(0).u32(index + 1).u32(0).u64(duration_ms).zeros(8).u16(0).u16(0).u16(is_audio ? 0x0100 : 0).u16(0);
  tkhd.matrix();
  if (is_audio) {
    tkhd.u32(0).u32(0);
  } else {
    tkhd.u32((t.width & 0xFFFF) << 16).u32((t.height & 0xFFFF) << 16);
  }

  W elst;
  const bool delayed = t.delay && *t.delay > 0;
  // A positive delay adds an empty edit, marked by media time -1, before the real one: 9000 units
  // at 90000 hold the track back 100 ms.
  elst.u32(delayed ? 2 : 1);
  if (delayed) {
    const __int128 ms = static_cast<__int128>(*t.delay) * 1000 / scale(t);
    elst.u64(static_cast<std::uint64_t>(ms)).u64(static_cast<std::uint64_t>(-1)).u32(0x00010000);
  }
  // The media time counts from the track's first decode time, which the
  // sample table cannot carry: a track whose samples begin later than the
  // clip (a transport stream's sound, timed from the first picture's decode
  // time) already has that offset in its delay, so it is not skipped again.
  std::int64_t first_decode = 0;
  if (!t.samples.empty()) {
    first_decode = std::numeric_limits<std::int64_t>::max();
    for (const auto& s : t.samples) first_decode = std::min(first_decode, s.dts);
  }
  std::int64_t media_time = 0;
  if (__builtin_sub_overflow(start, first_decode, &media_time)) media_time = 0;
  // For a cut track with first decode time 0 and range start 1800, media time is 1800: the lead-in
  // is decoded but not shown.
  elst.u64(duration_ms).u64(static_cast<std::uint64_t>(std::max<std::int64_t>(media_time, 0))).u32(0x00010000);

  std::uint64_t media_duration = 0;
  for (const auto& s : t.samples) media_duration += s.duration;
  W mdhd;
  mdhd.u64(0).u64(0).u32(t.timescale).u64(media_duration).u16(0x55C4).u16(0);
  W hdlr;
  hdlr.u32(0).text(is_audio ? "soun" : "vide").zeros(12).u8(0);

  const Bytes media_header = is_audio ? fbox("smhd", 0, 0, Bytes(4, 0)) : fbox("vmhd", 0, 1, Bytes(8, 0));
  const Bytes dinf = box("dinf", fbox("dref", 0, 0, concat({W().u32(1).b, fbox("url ", 0, 1, {})})));

  Bytes stbl_payload = fbox("stsd", 0, 0, concat({W().u32(1).b, sample_entry(t)}));
  if (std::holds_alternative<Pcm>(t.codec)) {
    std::uint64_t total = 0;
    std::vector<std::uint32_t> frames;
    // A PCM Sample is a whole chunk of chunk_frames audio frames, while the tables count single
    // frames, each lasting one unit.
    for (auto i : samples) {
      frames.push_back(t.samples[i].chunk_frames);
      total += t.samples[i].chunk_frames;
    }
    stbl_payload = concat({stbl_payload, fbox("stts", 0, 0, W().u32(1).u32(total).u32(1).b)});
    W stsc;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    // A new entry is needed only where the chunk length changes: 1920, 1920, 960 gives (1,1920),
    // (3,960), with chunks numbered from 1.
    for (std::size_t k = 0; k < frames.size(); ++k) {
      if (entries.empty() || entries.back().second != frames[k]) entries.emplace_back(k + 1, frames[k]);
    }
    stsc.u32(entries.size());
    for (const auto& [chunk, n] : entries) stsc.u32(chunk).u32(n).u32(1);
    const auto channels = std::get<Pcm>(t.codec).channels;
    stbl_payload =
        concat({stbl_payload, fbox("stsc", 0, 0, stsc.b), fbox("stsz", 0, 0, W().u32(2ULL * channels).u32(total).b)});
  } else {
    std::vector<std::uint32_t> durations;
    std::vector<std::int64_t> offsets_cts;
    bool any_cts = false, any_not_sync = false;
    for (auto i : samples) {
      durations.push_back(t.samples[i].duration);
      offsets_cts.push_back(t.samples[i].cts);
      any_cts = any_cts || t.samples[i].cts != 0;
      any_not_sync = any_not_sync || !t.samples[i].sync;
    }
    stbl_payload = concat({stbl_payload, fbox("stts", 0, 0, run_lengths(durations))});
    if (any_cts) {
      std::vector<std::uint32_t> low;
      // Version 1 of ctts reads signed offsets, so a negative cts survives this cast as two's
      // complement.
      for (auto c : offsets_cts) low.push_back(static_cast<std::uint32_t>(c));
      stbl_payload = concat({stbl_payload, fbox("ctts", 1, 0, run_lengths(low))});
    }
    // Without an stss box every sample counts as a sync sample, so it is written only when one is
    // not.
    if (any_not_sync) {
      W stss;
      std::vector<std::uint32_t> syncs;
      for (std::size_t k = 0; k < samples.size(); ++k) {
        // Numbers are one-based positions among the written samples, not indices into t.samples.
        if (t.samples[samples[k]].sync) syncs.push_back(static_cast<std::uint32_t>(k + 1));
      }
      stss.u32(syncs.size());
      for (auto s : syncs) stss.u32(s);
      stbl_payload = concat({stbl_payload, fbox("stss", 0, 0, stss.b)});
    }
    W stsz;
    stsz.u32(0).u32(samples.size());
    for (auto i : samples) stsz.u32(t.samples[i].size);
    // One sample per chunk throughout, which is why co64 can hold one offset per sample.
    stbl_payload =
        concat({stbl_payload, fbox("stsc", 0, 0, W().u32(1).u32(1).u32(1).u32(1).b), fbox("stsz", 0, 0, stsz.b)});
  }
  W co64;
  // Offsets take 64 bits whatever their value, so the header keeps its length between layout's two
  // passes.
  co64.u32(offsets.size());
  for (auto o : offsets) co64.u64(o);
  stbl_payload = concat({stbl_payload, fbox("co64", 0, 0, co64.b)});

  const Bytes minf = box("minf", concat({media_header, dinf, box("stbl", stbl_payload)}));
  const Bytes mdia = box("mdia", concat({fbox("mdhd", 1, 0, mdhd.b), fbox("hdlr", 0, 0, hdlr.b), minf}));
  return box("trak", concat({fbox("tkhd", 1, 7, tkhd.b), box("edts", fbox("elst", 1, 0, elst.b)), mdia}));
}

}  // namespace

// The length includes its own eight bytes and has 32 bits. kind must have four characters, or the
// fields after it shift.
Bytes boxed(std::string_view kind, std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::uint64_t length = 8;
  for (auto p : parts) length += p.size();
  W w;
  w.u32(static_cast<std::uint32_t>(length)).text(kind.substr(0, 4));
  for (auto p : parts) w.raw(p);
  return w.b;
}

Bytes full(std::string_view kind, std::uint8_t version, std::uint32_t flags,
           std::initializer_list<std::span<const std::uint8_t>> parts) {
  W head;
  head.u32((std::uint32_t{version} << 24) | (flags & 0xFFFFFF));
  Bytes joined = head.b;
  for (auto p : parts) joined.insert(joined.end(), p.begin(), p.end());
  return boxed(kind, {joined});
}

Bytes header(const std::vector<Track>& tracks, std::span<const std::pair<std::uint32_t, std::uint32_t>> order,
             std::span<const std::uint64_t> offsets) {
  // layout passes one offset more than there are samples, the end of the file; the shorter length
  // leaves it out.
  const std::size_t n = std::min(order.size(), offsets.size());
  std::vector<std::vector<std::uint32_t>> per_track(tracks.size());
  std::vector<std::vector<std::uint64_t>> per_offsets(tracks.size());
  std::uint64_t data = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const auto [t, s] = order[k];
    // Pairs that point outside the tracks are skipped and add nothing to the mdat length.
    if (t >= tracks.size() || s >= tracks[t].samples.size()) continue;
    per_track[t].push_back(s);
    per_offsets[t].push_back(offsets[k]);
    data += tracks[t].samples[s].size;
  }
  std::uint64_t movie_ms = 0;
  for (const auto& t : tracks) movie_ms = std::max(movie_ms, to_ms(extent(t).second, t));

  W ftyp;
  ftyp.text("qt  ").u32(0x00000200).text("qt  ");
  W mvhd;
  mvhd.u64(0).u64(0).u32(1000).u64(movie_ms).u32(0x00010000).u16(0x0100).zeros(10).matrix().zeros(24);
  mvhd.u32(tracks.size() + 1);
  Bytes moov_payload = fbox("mvhd", 1, 0, mvhd.b);
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    moov_payload = concat({moov_payload, trak(tracks[i], static_cast<std::uint32_t>(i), per_track[i], per_offsets[i])});
  }
  W mdat;
  // A length of 1 means the real 64-bit length follows the name; it counts these 16 header bytes
  // plus the media.
  mdat.u32(1).text("mdat").u64(16 + data);
  return concat({box("ftyp", ftyp.b), box("moov", moov_payload), mdat.b});
}

Movie Movie::layout(const std::vector<Track>& tracks) {
  std::vector<std::tuple<double, std::uint32_t, std::uint32_t>> entries;
  for (std::uint32_t t = 0; t < tracks.size(); ++t) {
    const double ts = static_cast<double>(scale(tracks[t]));
    for (std::uint32_t s = 0; s < tracks[t].samples.size(); ++s) {
      entries.emplace_back(static_cast<double>(tracks[t].samples[s].dts) / ts, t, s);
    }
  }
  // Times are compared in seconds because timescales differ; ties go by track, then sample, so the
  // order is fully determined.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const int c = std::get<0>(a) < std::get<0>(b) ? -1 : std::get<0>(b) < std::get<0>(a) ? 1 : 0;
    if (c != 0) return c < 0;
    return std::tie(std::get<1>(a), std::get<2>(a)) < std::tie(std::get<1>(b), std::get<2>(b));
  });
  Movie movie;
  movie.order.reserve(entries.size());
  for (const auto& [time, t, s] : entries) movie.order.emplace_back(t, s);
  std::vector<std::uint64_t> zero(movie.order.size(), 0);
  const std::uint64_t length = mp4::header(tracks, movie.order, zero).size();
  movie.offsets.reserve(movie.order.size() + 1);
  std::uint64_t at = length;
  for (const auto& [t, s] : movie.order) {
    // With a header of 1000 bytes and sizes 300 and 200, the offsets are 1000, 1300 and finally
    // 1500.
    movie.offsets.push_back(at);
    at += tracks[t].samples[s].size;
  }
  movie.offsets.push_back(at);
  movie.header = mp4::header(tracks, movie.order, movie.offsets);
  return movie;
}

// Times count from the earliest picture or sound shown in the first track, and this origin applies
// to all tracks so they stay in step.
std::vector<Track> cut(const std::vector<Track>& tracks, std::int64_t from_ms, std::int64_t to_ms) {
  std::vector<Track> out;
  if (tracks.empty()) return out;
  double origin = 0;
  if (!tracks[0].samples.empty()) {
    std::int64_t first = std::numeric_limits<std::int64_t>::max();
    for (const auto& s : tracks[0].samples) first = std::min(first, s.dts + s.cts);
    origin = static_cast<double>(first) / static_cast<double>(scale(tracks[0]));
  }
  const std::int64_t range_ms = std::max<std::int64_t>(to_ms - from_ms, 1);
  for (const auto& track : tracks) {
    const std::int64_t m = scale(track);
    const double product = static_cast<double>(m) * origin;
    std::int64_t origin_units = 0;
    // Converting NaN or an out-of-range double to an integer is undefined, so such values become 0
    // or the nearest limit.
    if (std::isnan(product)) {
      origin_units = 0;
    } else if (product >= 9.2233720368547758e18) {
      origin_units = std::numeric_limits<std::int64_t>::max();
    } else if (product <= -9.2233720368547758e18) {
      origin_units = std::numeric_limits<std::int64_t>::min();
    } else {
      origin_units = static_cast<std::int64_t>(product);
    }
    const std::int64_t start = origin_units + static_cast<std::int64_t>(static_cast<__int128>(from_ms) * m / 1000);
    const std::int64_t length = static_cast<std::int64_t>(static_cast<__int128>(range_ms) * m / 1000);
    const std::int64_t end = start + length;
    Track cut_track;
    cut_track.codec = track.codec;
    cut_track.timescale = track.timescale;
    cut_track.width = track.width;
    cut_track.height = track.height;
    const auto& s = track.samples;
    // An empty track is kept, so track indices stay the same as in the input.
    if (s.empty()) {
      cut_track.range = std::pair<std::int64_t, std::int64_t>{0, std::max<std::int64_t>(length, 1)};
      out.push_back(std::move(cut_track));
      continue;
    }
    const bool video = is_video(track.codec);
    std::optional<std::size_t> first, last;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const std::int64_t t = video ? s[i].dts + s[i].cts : s[i].dts;
      // Video must begin at a sync sample to be decodable, so it may start well before the cut;
      // sound takes the last sample at or before it.
      if (t <= start && (!video || s[i].sync)) first = i;
      // Keeps the last match in decode order, so samples before it stay even if shown after the
      // end, as others may need them.
      if (t < end) last = i;
    }
    const std::size_t f = first.value_or(0);
    // Keeps at least one sample, even when none begins before the end.
    const std::size_t l = std::min(std::max(f, last.value_or(f)), s.size() - 1);
    const std::int64_t base = s[f].dts;
    for (std::size_t i = f; i <= l; ++i) {
      Sample copy = s[i];
      copy.dts -= base;
      cut_track.samples.push_back(std::move(copy));
    }
    // Start is relative to the first kept sample's decode time. If that is 90000 and the cut
    // starts at 91800, the range starts at 1800 and trak skips that lead-in.
    cut_track.range = std::pair<std::int64_t, std::int64_t>{std::max<std::int64_t>(start - base, 0),
                                                            std::max<std::int64_t>(length, 1)};
    out.push_back(std::move(cut_track));
  }
  return out;
}

}  // namespace bfx_video::remux::mp4
