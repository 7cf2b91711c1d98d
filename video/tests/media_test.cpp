/*
 * Makes short clips with ffmpeg, runs the frame, facts, peaks, export and viewing-copy functions
 * on them, and checks the results against what ffmpeg and ffprobe say about the same files. The
 * tests need those commands, and exiftool for the rotated clip, on the path. Expected times follow
 * from the encoder settings: at 25 frames a second a frame lasts 40 ms, and a key frame every 12
 * frames means one every 480 ms. Each test that makes files keeps them in its own TempDir, so the
 * checks for leftovers after a cancelled job see that test's files alone.
 */
#include "video/media.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/util/file.hpp"
#include "video/boxes.hpp"
#include "video/container.hpp"
#include "video/tests/clips.hpp"

namespace {

using namespace bfx_video;
using namespace bfx_video_test;

// The ffmpeg command's RGB24 picture of one frame.
std::string cli_rgb(const std::filesystem::path& clip, const std::string& before_input,
                    const std::string& filter = "") {
  // Options placed before -i act on the input, so -ss there seeks in the clip, while the filter
  // has to follow it to act on the output. If the command fails the string is empty or short,
  // which mean_difference turns into a huge value.
  return run("ffmpeg -nostdin -v error " + before_input + " -i " + quote(clip) + " -frames:v 1 " + filter +
             " -f rawvideo -pix_fmt rgb24 -")
      .out;
}

double mean_difference(const std::vector<std::uint8_t>& a, const std::string& b) {
  // Pictures of different sizes cannot be compared by position, so they and empty ones get a value
  // far above the upper limits used in the tests.
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  // char may be signed, in which case a byte of 200 would read as -56; the cast to an unsigned
  // byte comes before the widening to int.
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(static_cast<std::uint8_t>(b[i])));
  return sum / static_cast<double>(a.size());
}

TEST(MediaFrames, ExactFrameMatchesTheCommandsPicture) {
  TempDir dir;
  // Matrix, primaries and transfer are all tagged, so both decoders convert to RGB by the same
  // rule instead of each guessing one, which could shift colours beyond the limit of 2.
  const auto clip = make_clip(
      dir, "t.mp4", "-c:v libx264 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 -an",
      "testsrc2=size=640x360:rate=25", "", 3);
  // 1000 ms is frame 25 exactly. The limit of 4096 is larger than the picture, which must come
  // back at 640x360 and not enlarged.
  const std::int64_t times[] = {1000};
  auto got = frames(clip, times, 4096, true);
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 1u);
  ASSERT_TRUE((*got)[0]);
  const Frame& f = *(*got)[0];
  EXPECT_EQ(f.width, 640u);
  EXPECT_EQ(f.height, 360u);
  EXPECT_EQ(f.time_ms, 1000);
  EXPECT_LE(mean_difference(f.rgb, cli_rgb(clip, "-ss 1")), 2.0);
  // A different time is a different picture.
  EXPECT_GT(mean_difference(f.rgb, cli_rgb(clip, "-ss 2")), 2.0);
}

TEST(MediaFrames, InexactTimesFallOnKeyFramesAndEdgesFit) {
  TempDir dir;
  // Turning scene-cut detection off stops the encoder from adding key frames of its own, so they
  // lie exactly at 0, 480, 960 ms and so on.
  const auto clip =
      make_clip(dir, "k.mp4", "-c:v libx264 -g 12 -sc_threshold 0 -an", "testsrc2=size=640x360:rate=25", "", 4);
  const std::int64_t times[] = {0, 700, 1300, 2900, -500};
  auto got = frames(clip, times, 320, false);
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 5u);
  for (const auto& f : *got) {
    ASSERT_TRUE(f);
    // Only the grid is checked, not which neighbour was taken: for 700, both 480 and 960 would
    // pass. The negative time has to land on 0.
    EXPECT_EQ(f->time_ms % 480, 0) << f->time_ms;
    EXPECT_EQ(f->width, 320u);
    EXPECT_EQ(f->height, 180u);
    EXPECT_EQ(f->rgb.size(), 320u * 180 * 3);
  }
  EXPECT_EQ((*got)[4]->time_ms, 0);
}

TEST(MediaFrames, EmptyRequestsAndFilesWithoutVideo) {
  TempDir dir;
  const auto clip = make_clip(dir, "e.mp4", "-c:v libx264 -an", "testsrc2=size=160x120:rate=25", "", 1);
  // Asking for no times is an error, not an empty success.
  auto none = frames(clip, {}, 320, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), VideoError::Kind::Failed);
  EXPECT_EQ(none.error().text(), "no frame could be read");
  // The command is run directly because make_clip always adds a video source. A sound-only file
  // and plain junk must end in the same error.
  const auto sound = dir.path() / "s.m4a";
  ASSERT_EQ(run("ffmpeg -nostdin -v error -f lavfi -i sine -t 1 " + quote(sound)).status, 0);
  const std::int64_t t[] = {0};
  for (const auto& path : {sound, dir.write("junk.mp4", Bytes(500, 7))}) {
    auto f = frames(path, t, 320, false);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind(), VideoError::Kind::Unsupported);
    EXPECT_EQ(f.error().text(), "no video track this computer can read");
    auto m = media_facts(path);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().text(), "no video track this computer can read");
  }
}

TEST(MediaRotation, QuarterTurnIsReportedAndFramesComeUpright) {
  TempDir dir;
  const auto clip = make_clip(dir, "r.mp4", "-c:v libx264 -pix_fmt yuv420p -colorspace bt709 -an",
                              "testsrc2=size=1280x720:rate=25", "", 1);
  // This changes the rotation stored in the file without encoding again, so the coded picture
  // stays 1280x720 and the swapped sizes below can only come from applying it.
  ASSERT_EQ(run("exiftool -q -overwrite_original -Rotation=90 " + quote(clip)).status, 0);
  auto facts = media_facts(clip);
  ASSERT_TRUE(facts) << facts.error().text();
  EXPECT_EQ(facts->rotation, 90);
  EXPECT_EQ(facts->width, 720u);
  EXPECT_EQ(facts->height, 1280u);
  const std::int64_t t[] = {0};
  auto got = frames(clip, t, 4096, true);
  ASSERT_TRUE(got);
  const Frame& f = *(*got)[0];
  EXPECT_EQ(f.width, 720u);
  EXPECT_EQ(f.height, 1280u);
  // The command turns the picture upright by itself; the other quarter
  // turn is far off.
  EXPECT_LE(mean_difference(f.rgb, cli_rgb(clip, "")), 2.0);
  // Both quarter turns give 720x1280, so the size alone cannot show a turn the wrong way. The
  // picture turned the other way must differ clearly.
  EXPECT_GT(mean_difference(f.rgb, cli_rgb(clip, "-noautorotate", "-vf transpose=cclock")), 10.0);
}

TEST(MediaFacts, ClipFactsAndMakerTags) {
  TempDir dir;
  // The two dates name the same moment, 08:20:30 UTC and 10:20:30 at +0200, but they are expected
  // as different numbers: the creation time as real UTC (1714551630000), the camera's date as its
  // clock time counted as UTC, 7200000 ms later.
  const auto clip = make_clip(dir, "m.mov",
                              "-c:v libx264 -pix_fmt yuv420p -r 30000/1001 -timecode '00:01:00;02' "
                              "-metadata creation_time=2024-05-01T08:20:30Z "
                              "-metadata 'com.apple.quicktime.creationdate=2024-05-01T10:20:30+0200' "
                              "-metadata 'com.apple.quicktime.make=Brand' -metadata 'com.apple.quicktime.model=Cam 1' "
                              "-movflags use_metadata_tags -c:a aac",
                              "testsrc2=size=320x240:rate=30000/1001", "sine=sample_rate=48000", 2);
  auto facts = media_facts(clip);
  ASSERT_TRUE(facts) << facts.error().text();
  EXPECT_EQ(facts->created_ms, 1714558830000);
  EXPECT_EQ(facts->make, "Brand");
  EXPECT_EQ(facts->model, "Cam 1");
  ASSERT_TRUE(facts->fps);
  EXPECT_NEAR(*facts->fps, 29.97, 0.01);
  EXPECT_EQ(facts->bit_depth, 8);
  EXPECT_TRUE(facts->playable);
  EXPECT_NEAR(static_cast<double>(facts->duration_ms), 2000, 40);
  auto container = container::read(clip);
  ASSERT_TRUE(container) << container.error().text();
  EXPECT_EQ(container->timecode, "00:01:00;02");
  EXPECT_EQ(container->created_ms, 1714551630000);
  EXPECT_EQ(container->maker.make, "Brand");
  EXPECT_EQ(container->maker.captured, 1714558830000);
  EXPECT_EQ(container->codec, "avc1");
  EXPECT_EQ(container->chroma, "4:2:0");
  EXPECT_EQ(container->bit_depth, 8);
  EXPECT_EQ(container->audio_channels, 1u);
}

// An empty audio string makes make_clip leave out the sound source, and such a case expects no
// channel count rather than 0.
struct EntryCase {
  const char* name;
  const char* args;
  const char* audio;
  const char* codec;
  const char* chroma;
  std::uint8_t depth;
  std::optional<std::uint32_t> channels;
};

TEST(ContainerFacts, SampleEntries) {
  TempDir dir;
  const EntryCase cases[] = {
      {"h.mp4", "-c:v libx264 -profile:v high422 -pix_fmt yuv422p10le -an", "", "avc1", "4:2:2", 10, std::nullopt},
      {"p.mov", "-c:v prores_ks -profile:v 3 -an", "", "apch", "4:2:2", 10, std::nullopt},
      {"x.mov", "-c:v libx265 -pix_fmt yuv422p10le -tag:v hvc1 -x265-params log-level=error -c:a pcm_s16le -ac 6",
       "sine=sample_rate=48000", "hvc1", "4:2:2", 10, 6u},
      // MP4 writers put 2 in the sound entry's own field whatever the sound;
      // the decoder configuration holds the count.
      {"mono.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac -ac 1", "sine=sample_rate=48000", "avc1", "4:2:0", 8, 1u},
      {"stereo.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2", "sine=sample_rate=48000", "avc1", "4:2:0", 8, 2u},
      {"surround.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac -ac 6", "sine=sample_rate=48000", "avc1", "4:2:0", 8,
       6u},
  };
  // The clip name is added to each message because all the cases share these lines, and its ending
  // also selects the container that ffmpeg writes.
  for (const auto& c : cases) {
    const auto clip = make_clip(dir, c.name, c.args, "testsrc2=size=320x240:rate=25", c.audio, 1);
    auto facts = container::read(clip);
    ASSERT_TRUE(facts) << c.name << ": " << facts.error().text();
    EXPECT_EQ(facts->codec, c.codec) << c.name;
    EXPECT_EQ(facts->chroma, c.chroma) << c.name;
    EXPECT_EQ(facts->bit_depth, c.depth) << c.name;
    EXPECT_EQ(facts->audio_channels, c.channels) << c.name;
  }
}

TEST(MediaPeaks, SquareWaveSilenceAndNoSound) {
  TempDir dir;
  // The expression is a 100 Hz square wave at full scale, and the backslashes keep its commas from
  // ending the filter. Each of the 50 parts covers 40 ms, four whole periods, so every peak must
  // reach 255. The -f mov overrides the container that the name would select.
  const auto square = make_clip(dir, "sq.mp4", "-c:v libx264 -c:a pcm_s16le -f mov", "testsrc2=size=160x120:rate=25",
                                "aevalsrc='if(lt(mod(t*100\\,1)\\,0.5)\\,1\\,-1)':s=48000", 2);
  auto peaks = audio_peaks(square, 50);
  ASSERT_TRUE(peaks) << peaks.error().text();
  ASSERT_EQ(peaks->size(), 50u);
  for (auto p : *peaks) EXPECT_EQ(p, 255);
  const auto silent = make_clip(dir, "si.mp4", "-c:v libx264 -c:a aac", "testsrc2=size=160x120:rate=25",
                                "anullsrc=r=48000:cl=stereo", 2);
  auto quiet = audio_peaks(silent, 40);
  ASSERT_TRUE(quiet) << quiet.error().text();
  EXPECT_EQ(*quiet, std::vector<std::uint8_t>(40, 0));
  const auto mute = make_clip(dir, "mu.mp4", "-c:v libx264 -an", "testsrc2=size=160x120:rate=25", "", 1);
  // A clip with no sound succeeds with an empty list, unlike the silent clip above, which gives 40
  // zeros. Asking for zero parts also gives an empty list.
  auto none = audio_peaks(mute, 40);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto zero = audio_peaks(square, 0);
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->empty());
}

TEST(MediaPeaks, RemuxedPcmSquareWave) {
  TempDir dir;
  // The same full-scale wave as 24-bit samples in MXF checks the conversion to peaks: losing the
  // sign or taking the wrong byte would show as values below 255.
  const auto clip = make_clip(dir, "sq.mxf", "-c:v libx264 -g 12 -c:a pcm_s24le", "testsrc2=size=160x120:rate=25",
                              "aevalsrc='if(lt(mod(t*100\\,1)\\,0.5)\\,1\\,-1)':s=48000", 2);
  auto peaks = audio_peaks(clip, 30);
  ASSERT_TRUE(peaks) << peaks.error().text();
  ASSERT_EQ(peaks->size(), 30u);
  for (auto p : *peaks) EXPECT_EQ(p, 255);
  const auto ac3 =
      make_clip(dir, "a.m2ts", "-c:v libx264 -c:a ac3", "testsrc2=size=160x120:rate=25", "sine=sample_rate=48000", 1);
  // Sound that yields no peaks, here AC-3, is reported as an empty list and not as an error.
  auto none = audio_peaks(ac3, 30);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

double probe_duration(const std::filesystem::path& clip) {
  // If ffprobe prints no number, stod throws and the test fails there instead of comparing with a
  // made-up duration.
  return std::stod(run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quote(clip)).out);
}

TEST(MediaExport, RangeIsCopiedFromTheKeyFrameAndStartsAtTheMark) {
  TempDir dir;
  const auto clip = make_clip(dir, "src.mov", "-c:v libx264 -g 12 -bf 2 -c:a aac", "testsrc2=size=320x240:rate=25",
                              "sine=sample_rate=48000", 5);
  std::atomic<bool> cancel{false};
  std::vector<float> seen;
  for (const char* name : {"out.mp4", "out.mov"}) {
    const auto out = dir.path() / name;
    // The mark at 1000 ms is frame 25, while the regular key frame before it is frame 24 at 960
    // ms. A copy without encoding has to include that key frame for decoding, yet must not show
    // it.
    auto r = export_range(clip, out, 1000, 3000, cancel, [&](float p) { seen.push_back(p); });
    ASSERT_TRUE(r) << r.error().text();
    // The tolerance is one 40 ms frame plus a little for rounding.
    EXPECT_NEAR(probe_duration(out), 2.0, 0.041) << name;
    const CommandRun count =
        run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
            quote(out));
    // Two seconds at 25 frames a second are 50 frames; a lead-in frame that was still shown would
    // make it 51.
    EXPECT_EQ(count.out, "50\n") << name;
    const auto first = frame_md5s(out);
    const CommandRun reference =
        run("ffmpeg -nostdin -v error -ss 1 -i " + quote(clip) + " -map 0:v -frames:v 1 -f framemd5 -");
    ASSERT_FALSE(first.empty());
    // The checksum covers decoded pixels, so a match with the source's frame at 1 s proves two
    // things: the output starts at the mark, and the video was not encoded again.
    EXPECT_NE(reference.out.find(first.front()), std::string::npos) << name;
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 1.0f);
  EXPECT_NE(run("ffprobe -v error -show_entries format=format_name -of csv=p=0 " + quote(dir.path() / "out.mp4"))
                .out.find("mp4"),
            std::string::npos);

  cancel = true;
  const auto cancelled = dir.path() / "cancelled.mp4";
  auto c = export_range(clip, cancelled, 1000, 3000, cancel, {});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), VideoError::Kind::Cancelled);
  EXPECT_EQ(c.error().text(), "cancelled");
  EXPECT_FALSE(std::filesystem::exists(cancelled));
  // Besides the target file itself, no file with a temporary name may remain after the cancel.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(bfx_core::util::temporary_owner(e.path().filename().native())) << e.path();
  }
}

TEST(MediaExport, RemuxedClipRange) {
  TempDir dir;
  const auto clip = make_clip(dir, "r.m2ts", "-c:v libx264 -g 12 -bf 2 -c:a ac3", "testsrc2=size=320x240:rate=25",
                              "sine=sample_rate=48000", 5);
  std::atomic<bool> cancel{false};
  float last = 0;
  const auto out = dir.path() / "cut.mov";
  auto r = export_range(clip, out, 1000, 3000, cancel, [&](float p) { last = p; });
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(last, 1.0f);
  EXPECT_NEAR(probe_duration(out), 2.0, 0.041);
  // -xerror makes the command stop with a failure on an error, and the null output means
  // everything is decoded and nothing written. The error text is checked as well as the status,
  // since a message can be printed without a failing exit.
  const CommandRun decode = run("ffmpeg -nostdin -v error -xerror -i " + quote(out) + " -f null -");
  EXPECT_EQ(decode.status, 0);
  EXPECT_EQ(decode.err, "");

  // A cancelled cut of a remuxed clip stops and leaves nothing.
  cancel = true;
  const auto cancelled = dir.path() / "cancelled.mov";
  auto c = export_range(clip, cancelled, 1000, 3000, cancel, {});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), VideoError::Kind::Cancelled);
  // Searching for the word inside each name also catches a temporary file named after the target,
  // which a check for the exact path would miss.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename().native().find("cancelled"), std::string::npos) << e.path();
  }
}

// The first of the two boxes at the top level decides. With moov in front, a player can start
// before it has the whole file. An unreadable file, or one with neither box, counts as false.
bool moov_before_mdat(const std::filesystem::path& path) {
  auto boxes = boxes::Boxes::open(path);
  if (!boxes) return false;
  auto top = boxes->children_in(0, boxes->size());
  if (!top) return false;
  for (const auto& b : *top) {
    if (b.is("moov")) return true;
    if (b.is("mdat")) return false;
  }
  return false;
}

TEST(MediaViewingCopy, SmallH264AacWithMoovFirst) {
  TempDir dir;
  const auto clip = make_clip(dir, "v.mov", "-c:v libx264 -colorspace bt709 -c:a aac", "testsrc2=size=1280x720:rate=25",
                              "sine=sample_rate=44100", 1);
  // Identity cube and a half-transparent red overlay.
  ViewingCopyOptions options;
  const std::uint32_t n = 33;
  std::vector<float> cube;
  // Red changes fastest and blue slowest, the order in which the table is laid out. Swapping the
  // loops would exchange colour channels and the picture would no longer match the source.
  for (std::uint32_t b = 0; b < n; ++b)
    for (std::uint32_t g = 0; g < n; ++g)
      for (std::uint32_t r = 0; r < n; ++r) {
        // Each entry is its own position scaled to 0 to 1, so index 16 of 33 gives 16/32 = 0.5 and
        // colours pass through unchanged. The fourth value fills the entry to four floats.
        cube.insert(cube.end(), {r / float(n - 1), g / float(n - 1), b / float(n - 1), 1.0f});
      }
  options.cube = cube;
  options.cube_size = n;
  std::vector<std::uint8_t> overlay;
  // The first eight pixels, the two upper rows, are fully transparent and the two lower rows fully
  // opaque, so one picture tests both cases.
  for (int i = 0; i < 4 * 4; ++i)
    overlay.insert(overlay.end(), {255, 0, 0, static_cast<std::uint8_t>(i < 8 ? 0 : 255)});
  options.overlay = overlay;
  options.overlay_width = 4;
  options.overlay_height = 4;
  std::atomic<bool> cancel{false};
  const auto out = dir.path() / "view.mp4";
  auto r = viewing_copy(clip, out, options, cancel, {});
  ASSERT_TRUE(r) << r.error().text();
  const CommandRun probe =
      run("ffprobe -v error -show_entries stream=codec_name,width,height,color_space -of csv=p=0 " + quote(out));
  // The 1280x720 source comes out at 960x540, with the same shape.
  EXPECT_NE(probe.out.find("h264,960,540,bt709"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("aac"), std::string::npos) << probe.out;
  EXPECT_TRUE(moov_before_mdat(out));
  // Top half as the source (identity cube), bottom half the overlay's red.
  const std::string pic = cli_rgb(out, "");
  // px computes an offset without checking it, so the size has to be asserted before the first
  // call.
  ASSERT_EQ(pic.size(), 960u * 540 * 3);
  auto px = [&](int x, int y, int c) {
    return static_cast<std::uint8_t>(pic[(static_cast<std::size_t>(y) * 960 + x) * 3 + c]);
  };
  // Row 400 is well below the middle at 270, where the overlay is opaque. The limits of 200 and 50
  // leave room for the loss of video coding.
  EXPECT_GT(px(480, 400, 0), 200);
  EXPECT_LT(px(480, 400, 1), 50);
  const std::string source = cli_rgb(clip, "", "-vf scale=960:540");
  double diff = 0;
  // Stopping at row 250 keeps 20 rows clear of the edge at 270, where enlarging a 4x4 overlay
  // could blend some red in.
  for (int y = 0; y < 250; ++y)
    for (int x = 0; x < 960; ++x)
      for (int c = 0; c < 3; ++c)
        diff +=
            std::abs(px(x, y, c) - static_cast<std::uint8_t>(source[(static_cast<std::size_t>(y) * 960 + x) * 3 + c]));
  EXPECT_LT(diff / (250.0 * 960 * 3), 6.0);

  cancel = true;
  auto c = viewing_copy(clip, dir.path() / "never.mp4", options, cancel, {});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), VideoError::Kind::Cancelled);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "never.mp4"));
}

TEST(MediaRemuxRoad, FramesFactsAndViewingCopyOfAnM2ts) {
  TempDir dir;
  const auto clip = make_clip(dir, "c.m2ts", "-c:v libx264 -g 12 -bf 2 -c:a ac3", "testsrc2=size=640x360:rate=25",
                              "sine=sample_rate=48000", 4);
  const std::int64_t times[] = {0, 1000, 2000};
  auto got = frames(clip, times, 320, false);
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 3u);
  // With key frames every 480 ms, 1000 falls back to 960 and 2000 to 1920.
  EXPECT_EQ((*got)[0]->time_ms, 0);
  EXPECT_EQ((*got)[1]->time_ms, 960);
  EXPECT_EQ((*got)[2]->time_ms, 1920);
  EXPECT_EQ((*got)[1]->width, 320u);
  auto facts = media_facts(clip);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->width, 640u);
  EXPECT_TRUE(facts->playable);
  std::atomic<bool> cancel{false};
  auto copy = viewing_copy(clip, dir.path() / "c.mp4", {}, cancel, {});
  ASSERT_TRUE(copy) << copy.error().text();
  EXPECT_TRUE(moov_before_mdat(dir.path() / "c.mp4"));
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    EXPECT_EQ(e.path().filename().native().find("movra-keyframes-"), std::string::npos) << e.path();
    break;
  }
}

TEST(KeyFrameFile, ExclusiveNamesInTmpdir) {
  TempDir dir;
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  auto a = key_frame_file(".mov");
  auto b = key_frame_file(".whole.mov");
  ::unsetenv("TMPDIR");
  // The variable is unset before the first assertion, since a failing ASSERT leaves the test at
  // once and would pass the setting on to later tests.
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), dir.path());
  EXPECT_TRUE(a->filename().native().starts_with("movra-keyframes-"));
  EXPECT_TRUE(b->filename().native().ends_with(".whole.mov"));
  // The file already exists when its name is returned, which keeps another caller from being given
  // the same one.
  EXPECT_TRUE(std::filesystem::exists(*a));
}

TEST(IsVideoExtension, Names) {
  for (const char* yes : {"mp4", "MOV", "m4v", "mxf", "MTS", "m2ts"}) EXPECT_TRUE(is_video_extension(yes)) << yes;
  // The name must match as a whole: neither the beginning mp nor mp4 with a space after it is
  // accepted.
  for (const char* no : {"mpg", "avi", "mp", "", "mp4 "}) EXPECT_FALSE(is_video_extension(no)) << no;
}

}  // namespace
