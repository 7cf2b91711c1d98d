// Replays deterministic mutations of real and hand-made clips through every
// reader: damaged input must give an error or a result, never a crash, a
// hang or an allocation sized by the file's own numbers.
#include <gtest/gtest.h>

#include <random>

#include "video/container.hpp"
#include "video/maker.hpp"
#include "video/payload.hpp"
#include "video/remux.hpp"
#include "video/sps.hpp"
#include "video/tests/bitwriter.hpp"
#include "video/tests/clips.hpp"

namespace {

using namespace bfx_video;
using namespace bfx_video_test;

// Applies one to eight random edits, each working on the result of the one before. No edit can
// empty the buffer, because the truncating case keeps at + 1 bytes, so the modulo by b.size()
// never divides by zero.
Bytes mutate(const Bytes& seed, std::mt19937& rng) {
  Bytes b = seed;
  if (b.empty()) return b;
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = rng() % b.size();
    switch (rng() % 6) {
      case 0:
        b[at] ^= static_cast<std::uint8_t>(1U << (rng() % 8));
        break;
      case 1:
        b[at] = static_cast<std::uint8_t>(rng());
        break;
      // Writes 7F FF FF FF, which read as a big-endian 32-bit number is 2147483647. Fewer bytes
      // are written when the position is within the last three.
      case 2:  // a big length or size field
        for (std::size_t i = at; i < std::min(b.size(), at + 4); ++i) b[i] = i == at ? 0x7F : 0xFF;
        break;
      case 3:
        b.resize(at + 1);
        break;
      case 4:
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng()));
        break;
      // Overwrites up to 64 bytes with others from the same buffer. Limiting by the larger of the
      // two offsets keeps both ranges inside: with 100 bytes, from 90 and at 10, n is 10.
      default: {
        const std::size_t from = rng() % b.size();
        const std::size_t n = std::min<std::size_t>(64, b.size() - std::max(from, at));
        std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(from), n, b.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
  }
  return b;
}

Bytes head(const std::filesystem::path& path, std::size_t n) {
  Bytes b = read_file(path);
  if (b.size() > n) b.resize(n);
  return b;
}

// Most results are thrown away because returning at all is what is tested. The one thing asserted
// is that a refused clip explains itself with a non-empty text.
void exercise_clip(const std::filesystem::path& path) {
  (void)container::read(path);
  auto r = remux::Remux::open(path);
  if (!r) {
    EXPECT_FALSE(r.error().text().empty());
    return;
  }
  std::vector<std::uint8_t> buf(1 << 20);
  // The reported length may come from damaged fields, so at most about 4 MiB is read. The loop
  // also ends on an error or a zero-byte read, which would otherwise repeat for ever at the same
  // offset.
  const std::uint64_t end = std::min<std::uint64_t>(r->length(), 4 << 20);
  for (std::uint64_t at = 0; at < end;) {
    auto n = r->read_at(at, buf);
    if (!n || *n == 0) break;
    at += *n;
  }
  (void)r->audio_peaks(16);
}

TEST(FuzzReplay, StreamIndexesRemuxAndContainerReader) {
  TempDir dir;
  const auto m2ts = make_clip(dir, "s.m2ts", "-c:v libx264 -g 6 -bf 2 -c:a ac3", "testsrc2=size=96x64:rate=25",
                              "sine=sample_rate=48000", 1);
  const auto mxf = make_clip(dir, "s.mxf", "-c:v libx264 -g 6 -bf 2 -c:a pcm_s24le", "testsrc2=size=96x64:rate=25",
                             "sine=sample_rate=48000", 1);
  const auto mov = make_clip(dir, "s.mov", "-c:v libx264 -timecode 00:00:01:00 -c:a aac", "testsrc2=size=96x64:rate=25",
                             "sine=sample_rate=48000", 1);
  struct Seed {
    const char* ext;
    Bytes bytes;
  };
  // The m2ts head is 48 whole packets of 192 bytes. The mov is kept whole because ffmpeg writes
  // its moov box after the media data unless told otherwise, and a head could lose it.
  const Seed seeds[] = {{"m2ts", head(m2ts, 48 * 192)}, {"mxf", head(mxf, 96 * 1024)}, {"mov", read_file(mov)}};
  std::mt19937 rng(20240501);
  int n = 0;
  for (const auto& seed : seeds) {
    for (int i = 0; i < 150; ++i) {
      // The counter n runs on across the seeds, so the 450 files have different names, and each is
      // removed before the next is written to keep the folder small.
      const auto path = dir.write("f" + std::to_string(n++) + "." + seed.ext, mutate(seed.bytes, rng));
      exercise_clip(path);
      std::filesystem::remove(path);
    }
  }
}

TEST(FuzzReplay, ByteReaders) {
  std::mt19937 rng(7);
  SpsSpec spec;
  spec.profile = 100;
  spec.vui = true;
  spec.colour = true;
  spec.timing = true;
  // The third seed is split into two literals because a hex escape takes every hex digit after it:
  // joined, the d of dvtm would become part of \x13.
  const Bytes seeds[] = {make_sps(spec), Bytes{0x06, 0x0E, 0x2B, 0x34, 2,    0x53, 1, 1, 0x0C, 2, 1, 1, 1,
                                               1,    0,    0,    0x08, 0x32, 0x10, 0, 4, 1,    1, 6, 4},
                         str("\x12\x0a\x22\x02\x08\x13"
                             "dvtm_oq101"),
                         Bytes{0, 0, 1, 0x67, 0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x65}};
  for (int i = 0; i < 4000; ++i) {
    const Bytes b = mutate(seeds[static_cast<std::size_t>(i) % 4], rng);
    (void)remux::parse_avc_sps(b);
    (void)container::sps_chroma_depth(b);
    (void)maker::sony_rtmd(b);
    (void)maker::dji_djmd(b);
    (void)remux::length_prefixed(b, i % 2 == 0);
    // The first span starts out covering the whole buffer, while the second takes a random number
    // up to 63, which can be more than a truncated buffer holds.
    const remux::PcmSpan spans[] = {{0, static_cast<std::uint32_t>(b.size()), static_cast<std::uint16_t>(rng() % 9)},
                                    {0, static_cast<std::uint32_t>(rng() % 64), 1}};
    (void)remux::pcm_s16(b, spans, static_cast<std::uint8_t>(rng() % 5), static_cast<std::uint16_t>(rng() % 9));
    const std::string text(b.begin(), b.end());
    (void)maker::sony_xml(text, "sony-xml");
    (void)maker::local_time(text);
  }
}

}  // namespace
