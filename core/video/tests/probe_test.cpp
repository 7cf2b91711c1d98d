/*
 * Checks how facts about a clip are gathered and which source wins when several give the same
 * fact. The first tests feed detect and the Probe accessors hand-filled structs, so precedence is
 * tested without media. The later ones make real files in a temporary directory and run probe on
 * them, covering a complete clip, a file whose boxes cannot be read and files that are no clip.
 */
#include "core/video/probe.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "video/tests/clips.hpp"

using namespace bfx_core::video;
using bfx_core::CoreError;
using bfx_video::maker::MakerInfo;

namespace {

// Lets the tables write nullptr for an absent value; building a std::string from a null pointer is
// undefined.
std::optional<std::string> text(const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; }

}  // namespace

TEST(DetectTest, MakerNamesAndStreamTransfers) {
  struct Case {
    const char* gamma;
    const char* gamut;
    const char* transfer;
    std::optional<LogProfile> profile;
    // The gamut expected in the detection. It is set in the Canon rows whose recorded primaries
    // differ from the profile's own: Canon Log 3 with BT.2020 carries Rec2020, with Cinema Gamut
    // nothing.
    std::optional<Gamut> carried;
  };
  // The gamut word can pick the variant: S-Log3 with S-Gamut3.Cine is SLog3Cine, with S-Gamut3 or
  // no gamut it is SLog3. D-Log M and S-Cinetone are detected as Rec709, which differs from the
  // ITU_R_709_2 transfer and from a gamut without a gamma, where nothing is detected.
  const Case cases[] = {
      {"S-Log3", "S-Gamut3.Cine", nullptr, LogProfile::SLog3Cine, std::nullopt},
      {"s-log3-cine", nullptr, nullptr, LogProfile::SLog3Cine, std::nullopt},
      {"S-Log3", "S-Gamut3", nullptr, LogProfile::SLog3, std::nullopt},
      {"S-Log3", nullptr, nullptr, LogProfile::SLog3, std::nullopt},
      {"S-Log2", nullptr, nullptr, LogProfile::SLog2, std::nullopt},
      {"F-Log2", "F-Gamut C", nullptr, LogProfile::FLog2C, std::nullopt},
      {"F-Log2", "F-Gamut", nullptr, LogProfile::FLog2, std::nullopt},
      {"F-Log2 C", nullptr, nullptr, LogProfile::FLog2C, std::nullopt},
      {"F-Log", nullptr, nullptr, LogProfile::FLog, std::nullopt},
      {"Canon Log 3", "BT.2020", nullptr, LogProfile::CLog3, Gamut::Rec2020},
      {"Canon Log 3", "Cinema Gamut", nullptr, LogProfile::CLog3, std::nullopt},
      {"Canon Log 2", "BT.709", nullptr, LogProfile::CLog2, Gamut::Rec709},
      {"C-Log", nullptr, nullptr, LogProfile::CanonLog, std::nullopt},
      {"Canon Log", "Cinema", nullptr, LogProfile::CanonLog, Gamut::CinemaGamut},
      {"V-Log L", "V-Gamut", nullptr, LogProfile::VLog, std::nullopt},
      {"D-Log", nullptr, nullptr, LogProfile::DLog, std::nullopt},
      {"D-Log M", nullptr, nullptr, LogProfile::Rec709, std::nullopt},
      {"S-Cinetone", nullptr, nullptr, LogProfile::Rec709, std::nullopt},
      {"N-Log", nullptr, nullptr, LogProfile::NLog, std::nullopt},
      {"HLG1", nullptr, nullptr, LogProfile::Hlg, std::nullopt},
      {"ST 2084", nullptr, nullptr, LogProfile::Pq, std::nullopt},
      {"HDR PQ", nullptr, nullptr, LogProfile::Pq, std::nullopt},
      {nullptr, nullptr, "SMPTE_ST_2084_PQ", LogProfile::Pq, std::nullopt},
      {nullptr, nullptr, "ITU_R_2100_HLG", LogProfile::Hlg, std::nullopt},
      {nullptr, nullptr, "ITU_R_709_2", std::nullopt, std::nullopt},
      {nullptr, "S-Gamut3", nullptr, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.gamma ? c.gamma : "-") + " / " + (c.gamut ? c.gamut : "-"));
    MakerInfo maker;
    maker.gamma = text(c.gamma);
    maker.gamut = text(c.gamut);
    const auto found = detect(maker, text(c.transfer));
    ASSERT_EQ(found.has_value(), c.profile.has_value());
    // The assertion above has matched both sides, so this skips just the rows that expect no
    // detection, and c.profile holds a value below.
    if (!found) continue;
    EXPECT_EQ(found->profile, *c.profile);
    EXPECT_EQ(found->gamut, c.carried);
    // No row sets a maker source, so a gamma from the maker metadata is reported as "maker";
    // without a gamma the stream's transfer decided.
    EXPECT_EQ(found->from, c.gamma ? "maker" : "vui");
  }
}

TEST(DetectTest, SourceNameOfTheMakerReader) {
  MakerInfo maker;
  maker.gamma = "s-log3";
  maker.source = "sony-xml";
  // The stream's transfer plays no part once the camera names a gamma.
  EXPECT_EQ(detect(maker, "SMPTE_ST_2084_PQ"), (LogDetection{LogProfile::SLog3, std::nullopt, "sony-xml"}));
}

// Fills one Probe from the weakest source to the strongest, so each new value has to displace the
// answer before it.
TEST(ProbeTest, CameraTimeTakesTheFirstKnownClock) {
  const ZoneOffset plus_two = [](std::int64_t) { return std::optional<std::int64_t>(7'200'000); };
  // Stands for an instant the calendar cannot place. The answer must then be none, not the
  // unshifted UTC time.
  const ZoneOffset unplaceable = [](std::int64_t) { return std::optional<std::int64_t>(); };
  Probe p;
  EXPECT_FALSE(p.camera_time(plus_two));
  p.container.created_ms = 1'000'000;
  // 1,000,000 ms UTC plus the zone's 7,200,000 ms. The two stronger sources below are already on
  // the camera's clock and come back without the offset.
  EXPECT_EQ(p.camera_time(plus_two), 8'200'000);
  EXPECT_FALSE(p.camera_time(unplaceable));
  p.media.created_ms = 5'000;
  EXPECT_EQ(p.camera_time(plus_two), 5'000);
  p.container.maker.captured = 7;
  EXPECT_EQ(p.camera_time(plus_two), 7);
  Probe edge;
  // Adding the offset to the largest 64-bit value would overflow, which is undefined for signed
  // integers, so no time is expected.
  edge.container.created_ms = std::numeric_limits<std::int64_t>::max();
  EXPECT_FALSE(edge.camera_time(plus_two));
}

TEST(ProbeTest, BodyDepthAndTimecodePreferTheCamerasOwnWords) {
  Probe p;
  EXPECT_FALSE(p.body());
  p.media.make = "Phone";
  p.media.model = "One";
  p.media.bit_depth = 8;
  p.container.timecode = "00:00:01:00";
  // The absent serial leaves its separator behind, which keeps the three positions fixed.
  EXPECT_EQ(p.body(), "Phone|One|");
  EXPECT_EQ(p.bit_depth(), 8);
  EXPECT_EQ(p.timecode(), "00:00:01:00");
  p.container.maker.make = "Sony";
  p.container.maker.serial = "123";
  p.container.bit_depth = 10;
  p.container.maker.timecode = "01:00:00:00";
  // Each part falls back by itself: make and serial come from the maker metadata, while the model
  // is still the media facts' "One".
  EXPECT_EQ(p.body(), "Sony|One|123");
  EXPECT_EQ(p.bit_depth(), 10);
}

TEST(ProbeTest, TheTimecodeTrackComesBeforeTheMakersTimecode) {
  struct Case {
    std::optional<std::string> track, maker, expected;
  };
  // The four combinations of track and maker timecode; the last row decides the precedence, since
  // both are present and differ.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"00:00:01:00", std::nullopt, "00:00:01:00"},
      {std::nullopt, "01:00:00:00", "01:00:00:00"},
      {"00:00:01:00", "01:00:00:00", "00:00:01:00"},
  };
  for (const auto& c : cases) {
    Probe p;
    p.container.timecode = c.track;
    p.container.maker.timecode = c.maker;
    EXPECT_EQ(p.timecode(), c.expected) << c.track.value_or("-") << " " << c.maker.value_or("-");
  }
}

TEST(ProbeTest, VideoErrorsBecomeCoreErrors) {
  using bfx_core::ErrorKind;
  // Needs no file behind it, as core_error works from the path and the error alone.
  const std::filesystem::path clip = "/clips/a.mp4";
  const CoreError io = core_error(clip, bfx_video::VideoError::io_errno(ENOENT));
  EXPECT_TRUE(io.is(ErrorKind::Io));
  EXPECT_NE(io.to_string().find("/clips/a.mp4"), std::string::npos) << io.to_string();
  EXPECT_TRUE(core_error(clip, bfx_video::VideoError::unsupported("no video")).is(ErrorKind::Unsupported));
  // Besides the kind, the library's own message has to survive the conversion, as the path does in
  // the I/O case.
  const CoreError decode = core_error(clip, bfx_video::VideoError::failed("broken"));
  EXPECT_TRUE(decode.is(ErrorKind::Decode));
  EXPECT_NE(decode.to_string().find("broken"), std::string::npos);
  EXPECT_TRUE(core_error(clip, bfx_video::VideoError::cancelled()).is(ErrorKind::Cancelled));
}

// The clip carries the same instant twice, as UTC in creation_time and with its +0200 offset in
// the QuickTime creation date, so the expected time shows which one was used.
TEST(ProbeTest, ProbesAClipAndItsCameraClock) {
  using namespace bfx_video_test;
  TempDir dir;
  const auto clip = make_clip(dir, "m.mov",
                              "-c:v libx264 -pix_fmt yuv420p -timecode '00:01:00:02' "
                              "-metadata creation_time=2024-05-01T08:20:30Z "
                              "-metadata 'com.apple.quicktime.creationdate=2024-05-01T10:20:30+0200' "
                              "-metadata 'com.apple.quicktime.make=Brand' -metadata 'com.apple.quicktime.model=Cam 1' "
                              "-movflags use_metadata_tags -c:a aac",
                              "testsrc2=size=320x240:rate=25", "sine=sample_rate=48000", 1);
  auto p = probe(clip);
  ASSERT_TRUE(p) << p.error().to_string();
  // 2024-05-01 10:20:30 read as if UTC: the wall clock is kept and the offset dropped. The
  // container's 08:20:30 would need the local zone, so this result does not depend on where the
  // test runs.
  EXPECT_EQ(p->camera_time(), 1714558830000);
  EXPECT_EQ(p->container.codec, "avc1");
  EXPECT_EQ(p->container.chroma, "4:2:0");
  EXPECT_EQ(p->timecode(), "00:01:00:02");
  EXPECT_EQ(p->body(), "Brand|Cam 1|");
  EXPECT_FALSE(p->detection);
}

// A failure to read the boxes must not fail the probe. The PQ transfer written by the encoder then
// still leads to a detection, through the stream and not the maker metadata.
TEST(ProbeTest, UnreadableBoxesLeaveThePlatformFacts) {
  using namespace bfx_video_test;
  TempDir dir;
  // A Matroska file under a clip's name: FFmpeg reads it, the box reader cannot.
  const auto made =
      make_clip(dir, "x.mkv", "-c:v libx264 -color_trc smpte2084 -an", "testsrc2=size=160x120:rate=25", "", 1);
  const auto clip = dir.path() / "x.mp4";
  std::filesystem::rename(made, clip);
  auto p = probe(clip);
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(p->container, bfx_video::container::ContainerFacts{});
  EXPECT_GT(p->media.duration_ms, 0);
  ASSERT_TRUE(p->detection);
  EXPECT_EQ(p->detection->profile, LogProfile::Pq);
  EXPECT_EQ(p->detection->from, "vui");
}

TEST(ProbeTest, AFileThatIsNoClipFails) {
  using namespace bfx_video_test;
  TempDir dir;
  const auto path = dir.path() / "not.mp4";
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // probe opens the file.
  std::ofstream(path) << "plain text, no movie";
  auto p = probe(path);
  ASSERT_FALSE(p);
  // The file exists and can be read, so the failure must not be reported as an I/O error. For the
  // missing file below, failing is enough.
  EXPECT_FALSE(p.error().is(bfx_core::ErrorKind::Io)) << p.error().to_string();
  EXPECT_FALSE(probe(dir.path() / "missing.mp4"));
}
