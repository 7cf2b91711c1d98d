/*
 * Checks the stream indexers and the MP4 writer on inputs built byte by byte, so that expected
 * numbers can be derived from the fixtures. Small helpers assemble transport packets or MXF
 * key-length-value units into a file in a TempDir; an indexer reads it, and the tests compare
 * sample times, sizes and codec data, in places fetching sample bytes again through read_source.
 * The MP4 tests start from Track values made in memory and inspect header fields at fixed offsets.
 * The remux tests near the end use encoded clips, size limits and concurrent writes.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/util/file.hpp"
#include "video/mp4.hpp"
#include "video/mxf.hpp"
#include "video/reader.hpp"
#include "video/remux.hpp"
#include "video/tests/bitwriter.hpp"
#include "video/tests/clips.hpp"
#include "video/timecode.hpp"
#include "video/ts.hpp"

namespace {

using namespace bfx_video;
using namespace bfx_video::remux;
using bfx_video_test::BitWriter;
using bfx_video_test::make_sps;
using bfx_video_test::SpsSpec;
using bfx_video_test::TempDir;
namespace t = bfx_video_test;

// --- transport stream fixtures -----------------------------------------

Bytes ts_packet(std::uint16_t pid, bool start, const Bytes& payload) {
  // The result is 188 bytes whatever the payload: 4 header bytes and 184 of payload, or a shorter
  // payload pushed to the end by an adaptation field. Payload past 184 bytes is cut off, so longer
  // data has to go through packets().
  Bytes p{0x47, static_cast<std::uint8_t>((start ? 0x40 : 0) | (pid >> 8)), static_cast<std::uint8_t>(pid)};
  if (payload.size() >= 184) {
    p.push_back(0x10);
    p.insert(p.end(), payload.begin(), payload.begin() + 184);
    return p;
  }
  p.push_back(0x30);
  // The length byte takes one of the 184 bytes, hence 183. A 17-byte payload gets a field of 166:
  // 4 + 1 + 166 + 17 = 188. With 183 payload bytes the field length is 0 and the flags byte must
  // be left out too.
  const std::size_t adaptation = 183 - payload.size();
  p.push_back(static_cast<std::uint8_t>(adaptation));
  if (adaptation > 0) {
    p.push_back(0);
    p.insert(p.end(), adaptation - 1, 0xFF);
  }
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// Cuts one PES into 184-byte pieces and sets the start flag on the first alone, because the
// scanner closes a PES when it meets the next start on the same PID. A 398-byte PES becomes pieces
// of 184, 184 and 30 bytes.
Bytes packets(std::uint16_t pid, const Bytes& pes) {
  Bytes out;
  for (std::size_t at = 0; at < pes.size(); at += 184) {
    out = t::operator+(out,
                       ts_packet(pid, at == 0, Bytes(pes.begin() + at, pes.begin() + std::min(pes.size(), at + 184))));
  }
  return out;
}

// Spreads a 33-bit time over five bytes as 3, 8, 7, 8 and 7 bits, with a marker bit of 1 ending
// the first, third and fifth byte. With prefix 2, 90000 becomes 21 00 05 BF 21 in hex;
// ts::timestamp reverses this.
Bytes timestamp_bytes(std::uint8_t prefix, std::int64_t v) {
  return {static_cast<std::uint8_t>((prefix << 4) | ((v >> 29) & 0x0E) | 1), static_cast<std::uint8_t>(v >> 22),
          static_cast<std::uint8_t>(((v >> 14) & 0xFE) | 1), static_cast<std::uint8_t>(v >> 7),
          static_cast<std::uint8_t>(((v << 1) & 0xFE) | 1)};
}

// Without a decode time the header is 9 + 5 = 14 bytes, with one 9 + 10 = 19, and the payload
// follows directly. The stream id stays 0xE0 for audio as well, since the scanner tells streams
// apart by PID.
Bytes pes(const Bytes& payload, std::int64_t pts, std::optional<std::int64_t> dts = std::nullopt) {
  Bytes h{
      0, 0, 1, 0xE0, 0, 0, 0x80, static_cast<std::uint8_t>(dts ? 0xC0 : 0x80), static_cast<std::uint8_t>(dts ? 10 : 5)};
  h = t::operator+(h, timestamp_bytes(dts ? 3 : 2, pts));
  if (dts) h = t::operator+(h, timestamp_bytes(1, *dts));
  return t::operator+(h, payload);
}

// The leading zero is the pointer field: the section starts right after it. A section must fit in
// one packet here, because ts_packet drops the rest.
Bytes psi(std::uint16_t pid, const Bytes& section) { return ts_packet(pid, true, t::operator+(Bytes{0}, section)); }

// One program, number 1, whose map is on PID 0x100, the PID pmt() writes to. Length 13 counts 5
// header bytes, 4 for the entry and 4 for a checksum, left at zero because the scanner doesn't
// check it.
Bytes pat() { return psi(0, Bytes{0x00, 0xB0, 13, 0, 1, 0xC1, 0, 0, 0, 1, 0xE1, 0x00, 0, 0, 0, 0}); }
Bytes pmt(std::initializer_list<std::pair<std::uint8_t, std::uint16_t>> streams) {
  // The length covers the 9 bytes after the length field, 5 for each stream and the 4 checksum
  // bytes; two streams give 23. It has to follow the list, or the scanner would miss entries or
  // read the checksum as one.
  Bytes s{0x02, 0xB0, static_cast<std::uint8_t>(9 + 5 * streams.size() + 4), 0, 1, 0xC1, 0, 0, 0xE1, 0x00, 0xF0, 0};
  for (auto [type, pid] : streams) {
    s.insert(s.end(), {type, static_cast<std::uint8_t>(0xE0 | (pid >> 8)), static_cast<std::uint8_t>(pid), 0xF0, 0});
  }
  s.insert(s.end(), {0, 0, 0, 0});
  return psi(0x100, s);
}

Bytes annexb(std::initializer_list<Bytes> units) {
  Bytes out;
  for (const auto& u : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

const Bytes kSps = make_sps(SpsSpec{});
const Bytes kPps{0x68, 0xCE, 0x3C, 0x80};

// Writes just the first slice header fields: first macroblock, slice type, parameter set id, frame
// number, the IDR id when there is one, and the low bits of the picture order count. H.264 takes
// the widths of the frame number and the order count from the SPS, so 4 and 6 must agree with the
// SPS in use. Types 7, 5 and 6 stand for I, P and B.
Bytes slice(std::uint8_t header, std::uint32_t slice_type, bool idr, std::uint32_t poc_lsb) {
  BitWriter w;
  w.ue(0).ue(slice_type).ue(0).u(4, 0);
  if (idr) w.ue(0);
  w.u(6, poc_lsb).u(8, 0xA5);
  return w.nal(header);
}

Bytes ac3_frames(int count) {
  // 48 kHz, 32 kbit/s: 128-byte frames; bsid 8, stereo (acmod 2), no LFE.
  Bytes out;
  for (int i = 0; i < count; ++i) {
    // Frame size code 0 at 48 kHz means 64 words, so the frame has to be resized to exactly 128
    // bytes: the scanner looks for the next sync word at that distance.
    Bytes f{0x0B, 0x77, 0, 0, 0x00, 0x40, 0b010'00'0'00};
    f.resize(128, 0x11);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

TEST(TransportStream, TimestampsCrossTheWrap) {
  TempDir dir;
  // The clock has 33 bits, so times run up to wrap - 1 and start again at 0.
  const std::int64_t wrap = std::int64_t{1} << 33;
  Bytes file = t::operator+(pat(), pmt({{0x1B, 0x101}}));
  const Bytes key = annexb({Bytes{0x09, 0xF0}, kSps, kPps, slice(0x65, 7, true, 0)});
  const Bytes p = annexb({slice(0x41, 5, false, 2)});
  file = t::operator+(file, packets(0x101, pes(p, 100)));  // before the first key frame: dropped
  // The key frame sits 3003 ticks before the wrap and the next two frames at 0 and 3003.
  // Unwrapping turns them into wrap and wrap + 3003, which is 3003 and 6006 after the key frame.
  file = t::operator+(file, packets(0x101, pes(key, wrap - 3003)));
  file = t::operator+(file, packets(0x101, pes(p, 0)));
  file = t::operator+(file, packets(0x101, pes(p, 3003)));
  const auto path = dir.write("w.mts", file);
  auto index = ts::index(path);
  ASSERT_TRUE(index) << index.error().text();
  const auto& v = index->tracks.at(0);
  ASSERT_EQ(v.samples.size(), 3u);
  EXPECT_EQ(v.samples[0].dts, 0);
  EXPECT_EQ(v.samples[1].dts, 3003);
  EXPECT_EQ(v.samples[2].dts, 6006);
  EXPECT_TRUE(v.samples[0].sync);
  EXPECT_FALSE(v.samples[1].sync);
  // The last sample has no successor to measure against and takes over the gap before it.
  EXPECT_EQ(v.samples[2].duration, 3003u);
  EXPECT_EQ(v.timescale, 90000u);
  EXPECT_EQ(v.width, 1920u);
  // The recorded size is that of the length-prefixed form, whereas read_source below hands back
  // the Annex B bytes with their start codes.
  EXPECT_EQ(v.samples[0].size, length_prefixed_size(key, false));
  EXPECT_EQ(std::get<Avc>(v.codec).sps, kSps);
  EXPECT_EQ(index->facts.codec, "avc1");
  EXPECT_EQ(index->facts.chroma, "4:2:0");
  // The sample's bytes come back from its packets.
  auto fd = Fd::open_read(path.c_str());
  auto bytes = read_source(fd->get(), v.samples[0].source);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, key);
}

TEST(TransportStream, Ac3FramesAndStreamChoice) {
  TempDir dir;
  // The map lists audio first, then two video streams. The scanner takes the first stream and the
  // first one of the other kind, so 0x102 and 0x101 are used and 0x103 is ignored; video still
  // comes first in the tracks.
  Bytes file = t::operator+(pat(), pmt({{0x81, 0x102}, {0x1B, 0x101}, {0x1B, 0x103}}));
  const Bytes key = annexb({kSps, kPps, slice(0x65, 7, true, 0)});
  file = t::operator+(file, packets(0x101, pes(key, 90000, 87000)));
  file = t::operator+(file, packets(0x102, pes(ac3_frames(3), 90000)));
  // The second byte should be 0x77 for a sync word. With 0x78 the whole PES yields no frame, which
  // is why the audio track stays at three samples.
  file = t::operator+(file, packets(0x102, pes(t::operator+(Bytes{0x0B, 0x78}, Bytes(200, 0)), 96000)));
  file = t::operator+(file, packets(0x103, pes(key, 90000)));
  auto index = ts::index(dir.write("a.m2ts", file));
  ASSERT_TRUE(index) << index.error().text();
  ASSERT_EQ(index->tracks.size(), 2u);
  EXPECT_EQ(index->tracks[0].samples.size(), 1u);
  // Presentation minus decode time: 90000 - 87000.
  EXPECT_EQ(index->tracks[0].samples[0].cts, 3000);
  const auto& a = index->tracks[1];
  ASSERT_EQ(a.samples.size(), 3u);
  // Base is the video decode time 87000: 90000 ticks is 1600 audio units on.
  EXPECT_EQ(a.samples[0].dts, 1600);
  // An AC-3 frame holds 1536 samples, so frames sharing one PES timestamp follow each other at
  // that distance.
  EXPECT_EQ(a.samples[1].dts, 1600 + 1536);
  EXPECT_EQ(a.samples[2].dts, 1600 + 3072);
  EXPECT_EQ(a.samples[0].size, 128u);
  const auto& ac3 = std::get<Ac3>(a.codec);
  EXPECT_EQ(ac3.sample_rate, 48000u);
  EXPECT_EQ(ac3.channels, 2);
  EXPECT_EQ(a.timescale, 48000u);
  EXPECT_EQ(index->facts.audio_channels, 2u);
}

TEST(TransportStream, ShapesTimestampAndRefusals) {
  // The largest 33-bit value has every time bit set and so shows that none is lost on the way
  // through both functions.
  EXPECT_EQ(ts::timestamp(timestamp_bytes(2, (std::int64_t{1} << 33) - 1)), (std::int64_t{1} << 33) - 1);
  EXPECT_FALSE(ts::timestamp(Bytes{1, 2, 3, 4}));
  TempDir dir;
  Bytes m2ts;
  for (int i = 0; i < 3; ++i) m2ts = t::operator+(m2ts, t::operator+(Bytes{0, 0, 0, 0}, ts_packet(0x1FFF, false, {})));
  // A sync byte value inside the 4-byte prefix must not make the file look like 188-byte packets.
  m2ts[0] = 0x47;
  auto fd = Fd::open_read(dir.write("s.m2ts", m2ts).c_str());
  auto shape = ts::packet_shape(fd->get());
  ASSERT_TRUE(shape && *shape);
  EXPECT_EQ((*shape)->size, 192u);
  // Three sync bytes at distance 188 settle the shape; 380 bytes are enough, as the last one is at
  // 376.
  Bytes short_file(380, 0);
  short_file[0] = short_file[188] = short_file[376] = 0x47;
  auto fd2 = Fd::open_read(dir.write("p.ts", short_file).c_str());
  EXPECT_EQ((*ts::packet_shape(fd2->get()))->size, 188u);
  // Stream type 0x02 is none of the types the scanner picks, so no PID gets selected and no
  // parameter sets are found. The null packet at the end supplies the third sync byte that
  // packet_shape needs.
  auto mpeg2 = ts::index(
      dir.write("m.mts", t::operator+(t::operator+(pat(), pmt({{0x02, 0x101}})), ts_packet(0x1FFF, false, {}))));
  ASSERT_FALSE(mpeg2);
  EXPECT_EQ(mpeg2.error().text(), "no H.264 or HEVC parameter sets in this stream");
}

// --- MXF fixtures ---------------------------------------------------------

Bytes klv(std::initializer_list<std::uint8_t> key, const Bytes& value) {
  // 0x83 announces a length in the next three bytes, whatever the value's size, so a value must
  // stay below 16 MiB. An element of 5760 bytes is written as 83 00 16 80.
  Bytes out(key);
  out.insert(out.end(), {0x83, static_cast<std::uint8_t>(value.size() >> 16),
                         static_cast<std::uint8_t>(value.size() >> 8), static_cast<std::uint8_t>(value.size())});
  return t::operator+(out, value);
}
Bytes picture(const Bytes& value) {
  return klv({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x01}, value);
}
// The last key byte is the element number, by which the index test tells its eight mono channels
// apart.
Bytes sound(std::uint8_t element, const Bytes& value) {
  return klv({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x16, 0x01, 0x03, element},
             value);
}
Bytes set(std::uint8_t kind, const Bytes& items) {
  return klv({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, kind, 0x00}, items);
}
// A two-byte tag and a two-byte length precede the value, which limits an item to 65535 bytes.
Bytes item(std::uint16_t tag, const Bytes& value) {
  return t::operator+(t::operator+(t::be16(tag), t::be16(static_cast<std::uint16_t>(value.size()))), value);
}

TEST(MxfIndex, BFrameOffsetsAndDescriptorFacts) {
  TempDir dir;
  Bytes label(16, 0x06);
  label[12] = 0x01;
  label[13] = 0x01;
  label[14] = 0x06;
  label[15] = 0x04;
  Bytes file =
      set(0x28, t::operator+(t::operator+(item(0x3210, label), item(0x3302, t::be32(2))), item(0x3308, t::be32(1))));
  // The rate is given in a single byte. Taken as the high byte of a 16-bit number, 0x19 is 6400,
  // the rate in the expected timecode below; a start of 0 then prints as 00:00:00:00.
  file = t::operator+(file, set(0x14, t::operator+(item(0x1502, Bytes{0x19}), item(0x1501, t::be64(0)))));
  file = t::operator+(file, set(0x36, item(0x4405, Bytes{0x07, 0xC6, 12, 31, 23, 0, 0, 0})));  // 1990
  file = t::operator+(file, set(0x48, t::operator+(item(0x3D01, t::be32(24)), item(0x3D07, t::be32(1)))));
  // Decode order I P B B with picture order counts 0 6 2 4.
  const Bytes frames[] = {annexb({kSps, kPps, slice(0x65, 7, true, 0)}), annexb({slice(0x41, 5, false, 6)}),
                          annexb({slice(0x01, 6, false, 2)}), annexb({slice(0x01, 6, false, 4)})};
  for (const auto& f : frames) {
    // Each element carries 1920 samples of 3 bytes, at 48 kHz the sound of one frame at 25 per
    // second. Its bytes all equal its element number, so the order after joining can be read off
    // the data.
    file = t::operator+(file, picture(f));
    // Eight mono 24-bit elements, arriving 2, 1, 3 ... 8.
    for (std::uint8_t e : {2, 1, 3, 4, 5, 6, 7, 8}) file = t::operator+(file, sound(e, Bytes(1920 * 3, e)));
  }
  auto index = mxf::index(dir.write("b.mxf", file));
  ASSERT_TRUE(index) << index.error().text();
  const auto& v = index->tracks.at(0);
  ASSERT_EQ(v.samples.size(), 4u);
  // Display order by picture order count is I B B P, so the decoded frames 0 to 3 show at
  // positions 0, 3, 1 and 2. Position minus decode index gives 0, 2, -1, -1; moving everything by
  // 1 keeps the offsets from going negative and gives 1, 3, 0, 0.
  const std::int64_t want[] = {1, 3, 0, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v.samples[i].cts, want[i]) << i;
    EXPECT_EQ(v.samples[i].dts, i);
    EXPECT_EQ(v.samples[i].duration, 1u);
  }
  EXPECT_EQ(v.timescale, 25u);
  EXPECT_TRUE(v.samples[0].sync);
  const auto& m = index->facts.maker;
  EXPECT_EQ(m.gamma, "s-log3");
  EXPECT_EQ(m.gamut, "s-gamut3");
  EXPECT_EQ(m.source, "mxf-descriptor");
  // The descriptor's transfer label is reported as the maker's gamma and not a second time as a
  // generic transfer name.
  EXPECT_FALSE(index->extra.transfer);
  EXPECT_EQ(index->facts.chroma, "4:2:2");
  EXPECT_EQ(index->facts.timecode, container::format_timecode(0, 6400, false));
  EXPECT_FALSE(index->facts.created_ms);
  EXPECT_EQ(index->facts.audio_channels, 8u);
  EXPECT_EQ(index->extra.fps, 25.0);
  ASSERT_EQ(index->tracks.size(), 2u);
  const auto& a = index->tracks[1];
  // Eight channels are reported in the facts, but the written track is 16-bit stereo: 1920 frames
  // of 2 channels and 2 bytes. The source still lists the spans of all eight elements.
  EXPECT_EQ(std::get<Pcm>(a.codec).channels, 2);
  ASSERT_EQ(a.samples.size(), 4u);
  EXPECT_EQ(a.samples[0].chunk_frames, 1920u);
  EXPECT_EQ(a.samples[0].size, 1920u * 4);
  const auto& pieces = std::get<PcmPieces>(a.samples[0].source);
  EXPECT_EQ(pieces.bytes_per_sample, 3);
  ASSERT_EQ(pieces.spans.size(), 8u);
  auto fd = Fd::open_read((dir.path() / "b.mxf").c_str());
  auto raw = read_source(fd->get(), a.samples[0].source);
  ASSERT_TRUE(raw);
  // Element 2 arrived first, yet the joined bytes begin with element 1: spans are ordered by
  // element number. One element is 1920 * 3 bytes long, so element 2 starts there.
  EXPECT_EQ((*raw)[0], 1);
  EXPECT_EQ((*raw)[1920 * 3], 2);
}

TEST(MxfIndex, RefusalsAndDamagedElements) {
  TempDir dir;
  auto none = mxf::index(dir.write("n.mxf", Bytes(64, 0)));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "this MXF holds no H.264 or HEVC video");
  // An element claiming 2^40 bytes ends the scan; the frame before stands.
  Bytes file = picture(annexb({kSps, kPps, slice(0x65, 7, true, 0)}));
  // 0x86 announces six length bytes, here 1 followed by five zeros.
  file = t::operator+(file, Bytes{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01,
                                  0x15, 0x01, 0x05, 0x01, 0x86, 0x01, 0,    0,    0,    0,    0});
  auto big = mxf::index(dir.write("big.mxf", file));
  ASSERT_TRUE(big) << big.error().text();
  EXPECT_EQ(big->tracks[0].samples.size(), 1u);
}

// --- MP4 header -------------------------------------------------------------

std::optional<std::size_t> find_box(const Bytes& b, std::string_view kind, std::size_t from = 0) {
  // Looks for the four characters at any offset and doesn't walk the box tree, so callers narrow
  // the search with from. Starting 4 bytes on skips a size field: given a box's payload start, the
  // first possible hit is its first child. Too short a buffer gives none.
  for (std::size_t i = from + 4; i + 4 <= b.size(); ++i) {
    if (std::string_view(reinterpret_cast<const char*>(&b[i]), 4) == kind) return i + 4;  // payload start
  }
  return std::nullopt;
}
// Reads big-endian, as MP4 stores its numbers. There is no bounds check: at + 4 must lie within b.
std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  return (b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// Frames last one tick each and decode time equals the index, so at the default timescale sample
// 250 is at 10 s. key_every must not be 0; with 1 every frame is a key frame. All samples share
// one 10-byte span, as layout is tested on sizes and not on contents.
Track video_track(int count, int key_every, std::uint32_t timescale = 25) {
  Track v;
  v.codec = Avc{kSps, {kPps}};
  v.timescale = timescale;
  v.width = 1920;
  v.height = 1080;
  for (int i = 0; i < count; ++i) {
    Sample s;
    // Built in place: GCC 12 at -O1 takes the copy of a braced list into the
    // variant for a free of a pointer inside it (-Wfree-nonheap-object).
    std::get<Pieces>(s.source = Pieces{}).spans.push_back(Span{0, 10});
    s.dts = i;
    s.duration = 1;
    s.size = 10;
    s.sync = i % key_every == 0;
    v.samples.push_back(s);
  }
  return v;
}

TEST(Mp4Header, PcmTablesAndDelayedAudio) {
  Track v = video_track(3, 1);
  Track a;
  a.codec = Pcm{48000, 2};
  a.timescale = 48000;
  a.delay = 24000;
  std::int64_t dts = 0;
  for (std::uint32_t frames : {1920u, 1920u, 960u}) {
    Sample s;
    s.source = PcmPieces{2, {PcmSpan{0, frames * 4, 2}}};
    s.dts = dts;
    s.duration = frames;
    s.chunk_frames = frames;
    s.size = frames * 4;
    s.sync = true;
    a.samples.push_back(s);
    dts += frames;
  }
  const auto movie = mp4::Movie::layout({v, a});
  const Bytes& h = movie.header;
  EXPECT_EQ(movie.offsets.front(), h.size());
  // offsets ends with the position after the last byte: three video samples of 10 bytes, then 4800
  // stereo 16-bit frames of 4 bytes.
  EXPECT_EQ(movie.offsets.back(), h.size() + 30 + 4800 * 4);
  const auto mdat = find_box(h, "mdat");
  ASSERT_TRUE(mdat);
  // The box uses the 64-bit size that follows the type; this is its low half. It includes the 16
  // header bytes.
  EXPECT_EQ(u32_at(h, *mdat + 4), 16u + 30 + 4800 * 4);
  EXPECT_FALSE(find_box(h, "stss"));  // every video sample is a key frame
  EXPECT_FALSE(find_box(h, "ctts"));
  const auto sowt = find_box(h, "sowt");
  ASSERT_TRUE(sowt);
  // Searching on from the sowt entry skips the video track's tables of the same names.
  const auto stts = find_box(h, "stts", *sowt);
  EXPECT_EQ(u32_at(h, *stts + 4), 1u);
  // For PCM one table sample is one audio frame, so 1920 + 1920 + 960 frames collapse into a
  // single run of 4800 with a step of 1.
  EXPECT_EQ(u32_at(h, *stts + 8), 4800u);
  EXPECT_EQ(u32_at(h, *stts + 12), 1u);
  const auto stsc = find_box(h, "stsc", *sowt);
  // Entries of 12 bytes hold first chunk, samples per chunk and description index. Chunks 1 and 2
  // share an entry with 1920; the second entry begins at chunk 3 with 960.
  EXPECT_EQ(u32_at(h, *stsc + 4), 2u);
  EXPECT_EQ(u32_at(h, *stsc + 8), 1u);
  EXPECT_EQ(u32_at(h, *stsc + 12), 1920u);
  EXPECT_EQ(u32_at(h, *stsc + 20), 3u);
  EXPECT_EQ(u32_at(h, *stsc + 24), 960u);
  const auto stsz = find_box(h, "stsz", *sowt);
  EXPECT_EQ(u32_at(h, *stsz + 4), 4u);
  EXPECT_EQ(u32_at(h, *stsz + 8), 4800u);
  // The audio's edit list starts with a 500 ms empty edit.
  const auto smhd = find_box(h, "smhd");
  std::size_t audio_trak = 0;
  // Keeps the last trak that starts before smhd, which is the audio one since smhd lies inside it.
  for (std::size_t at = 0; (at = find_box(h, "trak", at).value_or(0)) && at < *smhd;) audio_trak = at;
  const auto elst = find_box(h, "elst", audio_trak);
  EXPECT_EQ(u32_at(h, *elst + 4), 2u);
  // A delay of 24000 at 48000 per second is 500 ms. Edit fields are 64 bits wide, so +12 is the
  // low half of the duration and +16 the high half of media time -1, which marks an empty edit.
  EXPECT_EQ(u32_at(h, *elst + 12), 500u);
  EXPECT_EQ(u32_at(h, *elst + 16), 0xFFFFFFFFu);
}

TEST(Mp4Header, AvcConfigurationTail) {
  SpsSpec high;
  high.profile = 122;
  high.chroma = 2;
  high.depth_minus8 = 2;
  Track v = video_track(2, 2);
  v.codec = Avc{make_sps(high), {kPps}};
  v.samples[1].cts = 2;
  const auto h = mp4::Movie::layout({v}).header;
  const auto avcc = find_box(h, "avcC");
  ASSERT_TRUE(avcc);
  const std::size_t end = *avcc + 6 + 2 + make_sps(high).size() + 1 + 2 + kPps.size();
  // From profile 122 on this test expects four more bytes after the last PPS: 0xFC with chroma 2,
  // 0xF8 with luma depth 2, the same for chroma depth, and a count of 0 SPS extensions.
  EXPECT_EQ(Bytes(h.begin() + end, h.begin() + end + 4), (Bytes{0xFE, 0xFA, 0xFA, 0x00}));
  EXPECT_TRUE(find_box(h, "ctts"));
  EXPECT_TRUE(find_box(h, "stss"));
  Track main = video_track(2, 1);
  SpsSpec m;
  m.profile = 77;
  main.codec = Avc{make_sps(m), {kPps}};
  const auto mh = mp4::Movie::layout({main}).header;
  const auto mavcc = find_box(mh, "avcC");
  // The box size field lies 8 bytes before the payload. For profile 77 it leaves no room for the
  // four extra bytes.
  EXPECT_EQ(u32_at(mh, *mavcc - 8), 8u + 6 + 2 + make_sps(m).size() + 1 + 2 + kPps.size());
}

TEST(Mp4Cut, TenToTwelveSecondsFromTheKeyFrameBefore) {
  const Track v = video_track(400, 12);
  const auto cut = mp4::cut({v}, 10000, 12000);
  ASSERT_EQ(cut.size(), 1u);
  const auto& c = cut[0];
  ASSERT_FALSE(c.samples.empty());
  // 10 s is sample 250 and 12 s is sample 300, which is left out. The last key frame at or before
  // 250 is 240, so 240 to 299 are kept.
  EXPECT_EQ(c.samples.size(), 300u - 240);
  EXPECT_EQ(c.samples.front().dts, 0);
  EXPECT_TRUE(c.samples.front().sync);
  ASSERT_TRUE(c.range);
  // Playback skips the 10 frames between the key frame and the requested start, then shows 50
  // ticks, 2 s.
  EXPECT_EQ(c.range->first, 10);
  EXPECT_EQ(c.range->second, 50);
  const auto h = mp4::Movie::layout(cut).header;
  const auto elst = find_box(h, "elst");
  EXPECT_EQ(u32_at(h, *elst + 12), 2000u);  // duration, ms
  EXPECT_EQ(u32_at(h, *elst + 20), 10u);    // media time
  const auto reversed = mp4::cut({v}, 5000, 4000);
  // An end before the start shrinks the range to one tick instead of failing.
  EXPECT_EQ(reversed[0].range->second, 1);
  EXPECT_EQ(reversed[0].samples.size(), 5u);  // key frame 120 up to the start, 125
  // A range ending before the first kept sample keeps exactly one.
  Track late = video_track(10, 1);
  for (auto& s : late.samples) s.dts += 100;
  const auto early = mp4::cut({late}, 0, 10);
  EXPECT_EQ(early[0].samples.size(), 1u);
  EXPECT_TRUE(mp4::cut({}, 0, 10).empty());
}

TEST(RemuxFacts, RoundingOfDurationAndRate) {
  // 11124 / 90000 is 123.6 ms, so truncating would give 123.
  EXPECT_EQ(span_ms(11124, 90000), 124);  // 0.1236 s
  EXPECT_EQ(nearest_thousandth(29.97002997), 29.97);
  EXPECT_EQ(nearest_thousandth(23.9765), 23.977);
}

TEST(RemuxKeyFrames, TimesFallOnKeyFrames) {
  TempDir dir;
  // A group size of 50 at 25 frames per second, with scene cut detection off, puts key frames
  // exactly 2 s apart.
  const auto clip = t::make_clip(dir, "k.m2ts", "-c:v libx264 -g 50 -keyint_min 50 -sc_threshold 0 -an",
                                 "testsrc2=size=160x120:rate=25", "", 10);
  auto r = remuxed(clip);
  ASSERT_TRUE(r) << r.error().text();
  const std::int64_t times[] = {0, 4000, 8000, 5999};
  auto got = (*r)->write_key_frames(dir.path() / "keys.mov", times);
  ASSERT_TRUE(got) << got.error().text();
  // 5999 falls back to the key frame at 4000, although one at 6000 is nearer. That frame is then
  // written twice, so four requests give four frames.
  EXPECT_EQ(*got, (std::vector<std::int64_t>{0, 4000, 8000, 4000}));
  const t::CommandRun count = t::run("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " +
                                     t::quote(dir.path() / "keys.mov"));
  EXPECT_EQ(count.out, "4\n");
}

}  // namespace

namespace {

TEST(RemuxLimits, SamplesLargerThanTheCapAreRefused) {
  TempDir dir;
  const auto path = dir.write("s.bin", Bytes(64, 1));
  auto fd = Fd::open_read(path.c_str());
  // Each span fits under the 256 MiB cap, but their sum of 300 MiB doesn't. The file has 64 bytes,
  // so the error text also shows that the size is refused before reading past the end.
  const Source pieces = Pieces{{Span{0, 200u << 20}, Span{0, 100u << 20}}};
  auto big = read_source(fd->get(), pieces);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "a sample of this clip is too large");
  const Source ts_source = TsPayload{0x101, 0, 300u << 20, 0, 0};
  EXPECT_FALSE(read_source(fd->get(), ts_source));
  // Starting at 32, 64 bytes would end at 96 in a 64-byte file.
  auto short_read = read_source(fd->get(), Source{Pieces{{Span{32, 64}}}});
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error().text(), "unexpected end of file");
}

TEST(RemuxWrite, ConcurrentWritersOfOneNameEachFinish) {
  TempDir dir;
  const auto clip = t::make_clip(dir, "w.m2ts", "-c:v libx264 -g 12 -c:a ac3", "testsrc2=size=160x120:rate=25",
                                 "sine=sample_rate=48000", 1);
  auto r = remuxed(clip);
  ASSERT_TRUE(r) << r.error().text();
  const auto out = dir.path() / "same.mov";
  std::vector<std::thread> writers;
  std::atomic<int> ok{0};
  // The threads share one remux object and one destination, so write must cope with running in
  // parallel on both.
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([&] {
      if ((*r)->write(out, (*r)->tracks())) ++ok;
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_EQ(t::read_file(out).size(), (*r)->length());
  // Once all writers are done, no file with a temporary name may remain next to the result.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(bfx_core::util::temporary_owner(e.path().filename().native())) << e.path();
  }
  // A folder that does not exist fails with the system's error and leaves nothing.
  auto missing = (*r)->write(dir.path() / "no" / "x.mov", (*r)->tracks());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), VideoError::Kind::Io);
}

}  // namespace
