/*
 * Checks the bit reader, the SPS parser, the colour names and the NAL, PCM and timecode helpers on
 * bytes held in memory, with no clip or outside command. Input is written out by hand or built
 * with BitWriter and make_sps, so the expected values can be worked out on paper. Refused input
 * shows as an empty result, with no error text to compare.
 */
#include "video/sps.hpp"

#include <gtest/gtest.h>

#include "video/payload.hpp"
#include "video/tests/bitwriter.hpp"
#include "video/tests/fixtures.hpp"
#include "video/timecode.hpp"

namespace {

using namespace bfx_video::remux;
using bfx_video_test::Bytes;
using bfx_video_test::make_sps;
using bfx_video_test::SpsSpec;

TEST(Bits, DropsEmulationPreventionAfterTwoZerosOnly) {
  // The first 03 follows two zeros and goes; the second follows only one and stays. Of the last
  // two, the first goes and the other stays, because the count of zeros starts again after a
  // dropped byte.
  Bits a(Bytes{0x00, 0x00, 0x03, 0x01, 0x00, 0x03, 0x00, 0x00, 0x03, 0x03});
  EXPECT_EQ(a.data(), (Bytes{0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x03}));
}

TEST(Bits, ReadsFieldsAndExpGolombCodes) {
  Bits b(Bytes{0b1010'0110, 0b0100'0000});
  EXPECT_EQ(b.bits(0), 0u);
  EXPECT_EQ(b.bits(1), 1u);
  EXPECT_EQ(b.ue(), 1u);  // 010
  EXPECT_EQ(b.ue(), 2u);  // 011
  EXPECT_EQ(b.bits(4), 0b0010u);
}

TEST(Bits, ExpGolombValuesAndLimits) {
  bfx_video_test::BitWriter w;
  // 65534 is written with 15 leading zeros. Signed values are numbered 0, 1, -1, 2, -2 and so on,
  // so -3 is code 6 and 4 is code 7.
  w.ue(0).ue(1).ue(7).ue(65534).se(-3).se(4);
  Bits b(w.rbsp());
  EXPECT_EQ(b.ue(), 0u);
  EXPECT_EQ(b.ue(), 1u);
  EXPECT_EQ(b.ue(), 7u);
  EXPECT_EQ(b.ue(), 65534u);
  EXPECT_EQ(b.se(), -3);
  EXPECT_EQ(b.se(), 4);
  Bits zeros(Bytes(5, 0));
  EXPECT_FALSE(zeros.ue());  // 32 leading zeros
  Bits short_data(Bytes{0x00});
  EXPECT_FALSE(short_data.ue());
  // A read that asks for too much leaves the position at the end, so the 8 bits are not there for
  // a later read.
  Bits partial(Bytes{0xFF});
  EXPECT_FALSE(partial.bits(9));
  EXPECT_EQ(partial.pos(), 8u);
}

struct SpsCase {
  const char* name;
  SpsSpec spec;
  std::uint32_t width, height;
  std::uint8_t chroma, depth;
  std::optional<double> fps;
};

TEST(ParseAvcSps, Examples) {
  SpsSpec baseline;
  // 120 macroblocks of 16 give 1920, 68 give 1088, and 4 crop units of 2 lines bring that to 1080.
  baseline.width_mbs = 120;
  baseline.height_units = 68;
  baseline.crop_bottom = 4;
  SpsSpec high422;
  high422.profile = 122;
  high422.chroma = 2;
  high422.depth_minus8 = 2;
  high422.width_mbs = 120;
  high422.height_units = 68;
  // In 4:2:2 a vertical crop unit is one line but a horizontal one is two pixels, so 8 lines and 8
  // pixels go.
  high422.crop_bottom = 8;
  high422.crop_right = 4;
  SpsSpec interlaced;
  // Without frame_mbs_only a height unit is two macroblock rows and a crop unit four lines: 34 *
  // 32 - 2 * 4 = 1080.
  interlaced.frame_mbs_only = false;
  interlaced.height_units = 34;
  interlaced.crop_bottom = 2;
  SpsSpec timed = baseline;
  timed.vui = true;
  timed.timing = true;
  SpsSpec no_ticks = timed;
  // Zero units per tick cannot be divided by: the rate is left out and the size is still read.
  no_ticks.units = 0;
  const SpsCase cases[] = {
      {"baseline 1088 cropped", baseline, 1920, 1080, 1, 8, std::nullopt},
      {"high 4:2:2 10-bit", high422, 1920 - 8, 1088 - 8, 2, 10, std::nullopt},
      {"interlaced", interlaced, 1920, 1080, 1, 8, std::nullopt},
      {"timing 60000/1001", timed, 1920, 1080, 1, 8, 60000.0 / 1001.0 * 0.5},
      {"no ticks", no_ticks, 1920, 1080, 1, 8, std::nullopt},
  };
  for (const auto& c : cases) {
    auto sps = parse_avc_sps(make_sps(c.spec));
    ASSERT_TRUE(sps) << c.name;
    EXPECT_EQ(sps->width, c.width) << c.name;
    EXPECT_EQ(sps->height, c.height) << c.name;
    EXPECT_EQ(sps->chroma_format_idc, c.chroma) << c.name;
    EXPECT_EQ(sps->bit_depth, c.depth) << c.name;
    EXPECT_EQ(sps->frame_rate.has_value(), c.fps.has_value()) << c.name;
    if (c.fps) {
      EXPECT_DOUBLE_EQ(*sps->frame_rate, *c.fps) << c.name;
    }
  }
  auto timed_sps = parse_avc_sps(make_sps(timed));
  EXPECT_NEAR(*timed_sps->frame_rate, 29.97, 0.001);
}

TEST(ParseAvcSps, ColourRangeAndOrderFields) {
  SpsSpec s;
  s.vui = true;
  s.colour = true;
  s.primaries = 9;
  s.transfer = 16;
  s.matrix = 9;
  s.full_range = true;
  s.poc_type = 0;
  s.log2_poc_lsb_minus4 = 4;
  auto sps = parse_avc_sps(make_sps(s));
  ASSERT_TRUE(sps);
  EXPECT_EQ(sps->colour_primaries, 9);
  EXPECT_EQ(sps->transfer_characteristics, 16);
  EXPECT_EQ(sps->matrix_coefficients, 9);
  EXPECT_EQ(sps->full_range, true);
  EXPECT_EQ(sps->log2_max_pic_order_cnt_lsb, 8u);
  EXPECT_EQ(sps->log2_max_frame_num, 4u);
  SpsSpec plain;
  auto none = parse_avc_sps(make_sps(plain));
  EXPECT_FALSE(none->colour_primaries);
  EXPECT_FALSE(none->full_range);
}

TEST(ParseAvcSps, RefusesEmptyHeaderOnlyAndCutVui) {
  EXPECT_FALSE(parse_avc_sps(Bytes{}));
  EXPECT_FALSE(parse_avc_sps(Bytes{0x67}));
  SpsSpec s;
  s.vui = true;
  s.timing = true;
  auto whole = make_sps(s);
  // The uncut bytes must parse first, so that the refusal below is owed to the cut alone. A cut
  // header is refused whole, although its size fields come before the cut.
  ASSERT_TRUE(parse_avc_sps(whole));
  whole.resize(whole.size() - 5);  // cut inside the timing fields
  EXPECT_FALSE(parse_avc_sps(whole));
}

TEST(ColourNames, Tables) {
  EXPECT_EQ(matrix_name(1), "ITU_R_709_2");
  EXPECT_EQ(matrix_name(6), "ITU_R_601_4");
  EXPECT_EQ(matrix_name(9), "ITU_R_2020");
  EXPECT_FALSE(matrix_name(5));
  for (std::uint8_t t : {1, 6, 14, 15}) EXPECT_EQ(transfer_name(t), "ITU_R_709_2");
  EXPECT_EQ(transfer_name(16), "SMPTE_ST_2084_PQ");
  EXPECT_EQ(transfer_name(18), "ITU_R_2100_HLG");
  EXPECT_FALSE(transfer_name(2));
  EXPECT_EQ(primaries_name(1), "ITU_R_709_2");
  EXPECT_EQ(primaries_name(9), "ITU_R_2020");
  EXPECT_EQ(primaries_name(12), "P3_D65");
  EXPECT_FALSE(primaries_name(5));
  EXPECT_FALSE(primaries_name(6));
}

TEST(NalRewrite, DropsDelimiterAndTrailingZeros) {
  // Of the four zeros after 1F, two belong to the next start code and two are padding that goes;
  // the zero between 42 and 1F is data and stays. The delimiter 09 F0 is left out of the output,
  // yet nal_units still counts it as one of three.
  const Bytes in{0x00, 0x00, 0x00, 0x01, 0x09, 0xF0, 0x00, 0x00, 0x01, 0x67, 0x42,
                 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x01, 0x68, 0xCE, 0x3C, 0x80};
  const Bytes want{0x00, 0x00, 0x00, 0x04, 0x67, 0x42, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x04, 0x68, 0xCE, 0x3C, 0x80};
  EXPECT_EQ(length_prefixed(in, false), want);
  EXPECT_EQ(length_prefixed_size(in, false), want.size());
  EXPECT_EQ(nal_units(in).size(), 3u);
}

TEST(NalRewrite, HevcDelimiterAndNoStartCode) {
  // The flag decides how the type is read: 0x46 is type 35, a delimiter, in HEVC, but would be
  // type 6 in H.264 and be kept.
  const Bytes in{0x00, 0x00, 0x01, 0x46, 0x01, 0x50, 0x00, 0x00, 0x01, 0x44, 0x01, 0xC1};
  EXPECT_EQ(length_prefixed(in, true), (Bytes{0, 0, 0, 3, 0x44, 0x01, 0xC1}));
  EXPECT_EQ(length_prefixed_size(in, true), 7u);
  const Bytes none{0x12, 0x34, 0x00, 0x00, 0x02, 0x00};
  EXPECT_TRUE(nal_units(none).empty());
  EXPECT_TRUE(length_prefixed(none, false).empty());
  EXPECT_EQ(length_prefixed_size(none, false), 0u);
  EXPECT_TRUE(nal_units(Bytes{0, 0}).empty());
}

TEST(PcmS16, TwentyFourBitStereo) {
  const Bytes joined{0x01, 0x02, 0x03, 0x11, 0x12, 0x13, 0x21, 0x22, 0x23, 0x31, 0x32, 0x33};
  const PcmSpan spans[] = {{0, 12, 2}};
  EXPECT_EQ(pcm_s16(joined, spans, 3, 2), (Bytes{0x02, 0x03, 0x12, 0x13, 0x22, 0x23, 0x32, 0x33}));
}

TEST(PcmS16, MonoSpansInterleavedAndShortFirstSpan) {
  Bytes joined;
  std::vector<PcmSpan> spans;
  for (std::uint8_t c = 0; c < 8; ++c) {
    // The spans lie end to end in joined, so channel c starts at c * 4000 although the first field
    // is 0 in all of them. A sample's low byte holds its channel and its high byte its index
    // modulo 256.
    spans.push_back({0, 4000, 1});
    for (int i = 0; i < 2000; ++i) {
      joined.push_back(c);
      joined.push_back(static_cast<std::uint8_t>(i));
    }
  }
  auto eight = pcm_s16(joined, spans, 2, 8);
  ASSERT_EQ(eight.size(), 2000u * 8 * 2);
  for (int k : {0, 1, 1999}) {
    for (int c = 0; c < 8; ++c) {
      EXPECT_EQ(eight[static_cast<std::size_t>((k * 8 + c) * 2)], c);
      EXPECT_EQ(eight[static_cast<std::size_t>((k * 8 + c) * 2 + 1)], static_cast<std::uint8_t>(k));
    }
  }
  auto two = pcm_s16(joined, spans, 2, 2);
  ASSERT_EQ(two.size(), 2000u * 2 * 2);
  EXPECT_EQ(two[2], 1);
  // One byte is less than a 2-byte sample, so the first channel has no whole sample and the result
  // is empty, however much the second holds.
  const PcmSpan short_first[] = {{0, 1, 1}, {0, 4000, 1}};
  EXPECT_TRUE(pcm_s16(joined, short_first, 2, 2).empty());
  EXPECT_TRUE(pcm_s16(joined, {}, 2, 2).empty());
  EXPECT_TRUE(pcm_s16(joined, spans, 2, 0).empty());
}

TEST(FormatTimecode, DropAndNonDropFrames) {
  using bfx_video::container::format_timecode;
  struct Case {
    std::uint64_t frames;
    std::uint32_t fps;
    bool drop;
    const char* want;
  };
  // Drop-frame counting skips numbers 00 and 01 at each minute except every tenth: frame 1800
  // becomes ;02, while ten minutes take 18000 - 9 * 2 = 17982 frames and end on ;00. A full day
  // wraps to zero, and at 10 fps the drop flag has no effect.
  const Case cases[] = {
      {1800, 30, true, "00:01:00;02"},   {1799, 30, true, "00:00:59;29"},   {17982, 30, true, "00:10:00;00"},
      {107892, 30, true, "01:00:00;00"}, {90005, 25, false, "01:00:00:05"}, {30ULL * 86400, 30, false, "00:00:00:00"},
      {5, 10, true, "00:00:00:05"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_timecode(c.frames, c.fps, c.drop), c.want) << c.frames;
  EXPECT_FALSE(format_timecode(100, 0, false));
}

}  // namespace
