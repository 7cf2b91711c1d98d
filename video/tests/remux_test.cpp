/*
 * Makes short clips, opens them as virtual movies and checks those by having the ffmpeg and
 * ffprobe commands decode them again, so both must be installed. The movies come from remuxed(),
 * which may hand one object to several callers, or straight from remux::Remux::open(). Their bytes
 * are taken through read_at or from the files that write and write_range leave. The later tests
 * turn to how long remuxed() keeps a clip, which names and contents are refused, and the same
 * facts seen through container::read.
 */
#include "video/remux.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/util/file.hpp"
#include "video/container.hpp"
#include "video/tests/clips.hpp"

namespace {

using namespace bfx_video;
using namespace bfx_video_test;

struct RemuxedClip {
  const char* name;
  const char* args;
  std::uint8_t depth;
  const char* chroma;
  std::uint32_t channels;
};

const RemuxedClip kClips[] = {
    {"a.m2ts", "-c:v libx264 -profile:v high -bf 2 -g 12 -pix_fmt yuv420p -c:a ac3 -ac 2", 8, "4:2:0", 2},
    {"b.mxf", "-c:v libx264 -profile:v high422 -pix_fmt yuv422p10le -g 12 -c:a pcm_s24le -ac 2", 10, "4:2:2", 2},
};

class RemuxClips : public ::testing::TestWithParam<RemuxedClip> {};

TEST_P(RemuxClips, VirtualFileDecodesToTheSourceFrames) {
  TempDir dir;
  const auto& c = GetParam();
  const auto clip = make_clip(dir, c.name, c.args);
  auto remux = remuxed(clip);
  ASSERT_TRUE(remux) << remux.error().text();
  const auto& r = **remux;
  EXPECT_EQ(r.facts().width, 1280u);
  EXPECT_EQ(r.facts().height, 720u);
  EXPECT_EQ(r.facts().duration_ms, 4000);
  EXPECT_EQ(r.facts().fps, 25.0);
  EXPECT_EQ(r.container().codec, "avc1");
  EXPECT_EQ(r.container().chroma, c.chroma);
  EXPECT_EQ(r.container().bit_depth, c.depth);
  EXPECT_EQ(r.container().audio_channels, c.channels);
  EXPECT_EQ(r.tracks()[0].samples.size(), 100u);

  // The whole virtual file through read_at in uneven requests.
  Bytes whole;
  std::mt19937 rng(7);
  std::vector<std::uint8_t> buf(3 << 20);
  for (std::uint64_t at = 0;;) {
    const std::size_t ask = 1 + rng() % buf.size();
    auto n = r.read_at(at, std::span(buf.data(), ask));
    ASSERT_TRUE(n) << n.error().text();
    whole.insert(whole.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    at += *n;
    // A short answer marks the end. Should a full request stop exactly at the end, one more turn
    // gets 0 bytes and leaves here.
    if (*n < ask) break;
  }
  EXPECT_EQ(whole.size(), r.length());
  auto end = r.read_at(r.length(), std::span(buf.data(), 16));
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 0u);
  const auto served = dir.write("served.mov", whole);

  const CommandRun decode = run("ffmpeg -nostdin -v error -xerror -i " + quote(served) + " -f null -");
  EXPECT_EQ(decode.status, 0);
  EXPECT_EQ(decode.err, "");
  const CommandRun count =
      run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
          quote(served));
  EXPECT_EQ(count.out, "100\n");
  // FFmpeg's own MXF reader leaves out a frame near the end; every frame it
  // gives must be among ours, in order.
  const auto ours = frame_md5s(served);
  const auto theirs = frame_md5s(clip);
  ASSERT_EQ(ours.size(), 100u);
  ASSERT_GE(theirs.size(), 99u);
  // Goes through our list once, forwards only: for ours A B C D and theirs A B D, C is passed over
  // and D still matches. The step past a match makes a repeated sum need a second frame of ours.
  std::size_t at = 0;
  for (const auto& sum : theirs) {
    while (at < ours.size() && ours[at] != sum) ++at;
    ASSERT_LT(at, ours.size()) << sum;
    ++at;
  }
  // The search above lets a frame missing from theirs pass, which is meant for MXF alone; a
  // transport stream has to match frame for frame.
  if (std::string(c.name).ends_with(".m2ts")) {
    EXPECT_EQ(ours, theirs);
  }

  // write() gives the same bytes as serving.
  const auto written = dir.path() / "written.mov";
  ASSERT_TRUE(r.write(written, r.tracks()));
  EXPECT_EQ(read_file(written), whole);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(bfx_core::util::temporary_owner(entry.path().filename().native())) << entry.path();
  }
}

// The test name hangs on the first letter of the file name. GoogleTest needs these names to be
// unique, so another clip also needs a case here.
INSTANTIATE_TEST_SUITE_P(Clips, RemuxClips, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name[0] == 'a' ? "M2ts" : "Mxf"); });

// ffmpeg brings both sides to 16 bits, so equal bytes mean that the movie's sound lost no more
// than the low byte of each 24-bit sample, with no shift in time.
TEST(RemuxMxf, SoundIsTheTopSixteenBitsOfTheSource) {
  TempDir dir;
  const auto clip = make_clip(dir, "c.mxf", "-c:v libx264 -g 12 -pix_fmt yuv420p -c:a pcm_s24le -ac 2",
                              "testsrc2=size=320x240:rate=25", "sine=frequency=300:sample_rate=48000:beep_factor=4", 2);
  auto remux = remuxed(clip);
  ASSERT_TRUE(remux) << remux.error().text();
  const auto out = dir.path() / "v.mov";
  ASSERT_TRUE((*remux)->write(out, (*remux)->tracks()));
  const CommandRun source =
      run("ffmpeg -nostdin -v error -i " + quote(clip) + " -map 0:a -f s16le -acodec pcm_s16le -");
  const CommandRun ours = run("ffmpeg -nostdin -v error -i " + quote(out) + " -map 0:a -f s16le -acodec pcm_s16le -");
  // Two failed runs would both give nothing and compare equal.
  ASSERT_FALSE(source.out.empty());
  EXPECT_EQ(ours.out.size(), source.out.size());
  EXPECT_TRUE(ours.out == source.out);
}

// When the first white frame and the first sound of a clip are shown, in
// seconds of its own timeline, as the ffmpeg command finds them.
std::pair<double, double> picture_and_sound_onsets(const std::filesystem::path& clip) {
  // The filters log at ffmpeg's info level, so this run has no -v error. They report stretches of
  // 0.02 s or more, half a frame at 25 fps, so a single black frame is enough.
  const CommandRun r = run("ffmpeg -nostdin -hide_banner -i " + quote(clip) +
                           " -vf blackdetect=d=0.02:pix_th=0.5 -af silencedetect=n=-40dB:d=0.02 -f null -");
  // Takes the first report only; -1 means there was none, which the checks on the source clip turn
  // into a failure.
  const auto after = [&](const std::string& key) {
    const auto at = r.err.find(key);
    return at == std::string::npos ? -1.0 : std::stod(r.err.substr(at + key.size()));
  };
  return {after("black_end:"), after("silence_end: ")};
}

// A transport stream's sound is timed from the first picture's decode time,
// which with B-frames lies well before the first picture shown; both tracks
// of the virtual movie must still begin where the clip's own times put them.
TEST(RemuxSync, PictureAndSoundThatStartTogetherPlayTogether) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* args;
  };
  const Case cases[] = {
      {"bframes.mts", "-c:v libx264 -bf 2 -g 25 -pix_fmt yuv420p -c:a ac3 -ac 2 -f mpegts"},
      {"plain.mts", "-c:v libx264 -bf 0 -g 25 -pix_fmt yuv420p -c:a ac3 -ac 2 -f mpegts"},
  };
  // Black and silent for a second, then white and a tone from the same instant.
  const std::string video = "\"color=c=black:s=320x240:r=25,geq=lum='if(gte(T,1),235,16)':cb=128:cr=128\"";
  const std::string audio = "\"aevalsrc='if(gte(t,1),0.5*sin(2*PI*440*t),0)':s=48000\"";
  // Well inside a frame (40 ms): the sound's onset is found to the sample.
  constexpr double kStep = 0.01;
  for (const auto& c : cases) {
    const auto clip = make_clip(dir, c.name, c.args, video, audio, 2);
    const auto [source_picture, source_sound] = picture_and_sound_onsets(clip);
    // The change comes at 1 s, so a value of 0.5 or less is a false onset or the -1 of a missing
    // one.
    ASSERT_GT(source_picture, 0.5) << c.name;
    ASSERT_GT(source_sound, 0.5) << c.name;
    ASSERT_NEAR(source_picture, source_sound, kStep) << c.name << ": the clip itself is out of step";

    auto remux = remux::Remux::open(clip);
    ASSERT_TRUE(remux) << remux.error().text();
    const auto whole = dir.path() / (std::string(c.name) + ".mov");
    ASSERT_TRUE(remux->write(whole, remux->tracks()));
    const auto [picture, sound] = picture_and_sound_onsets(whole);
    EXPECT_NEAR(picture, sound, kStep) << c.name << ": white at " << picture << " s, tone at " << sound << " s";

    const auto part = dir.path() / (std::string(c.name) + ".part.mov");
    // Starts at 520 ms, frame 13 of the clip: past the key frame at its start and before the
    // change at 1 s, so that the part still holds both onsets.
    ASSERT_TRUE(remux->write_range(part, 520, 1800));
    const auto [part_picture, part_sound] = picture_and_sound_onsets(part);
    EXPECT_NEAR(part_picture, part_sound, kStep) << c.name << " range";
  }
}

// A kept clip is good only while its file's modification time stands, and the same pointer coming
// back is the sign that it was kept.
TEST(Remuxed, KeepsClipsUntilChangedAndSixAtMost) {
  TempDir dir;
  const auto first = make_clip(dir, "k0.m2ts", "-c:v libx264 -g 12 -an", "testsrc2=size=160x120:rate=25", "", 1);
  auto a = remuxed(first);
  auto b = remuxed(first);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  std::filesystem::last_write_time(first, std::filesystem::last_write_time(first) + std::chrono::seconds(5));
  auto c = remuxed(first);
  ASSERT_TRUE(c);
  // a still holds the first movie, so a new one cannot have its address, and different pointers do
  // prove a new object.
  EXPECT_NE(a->get(), c->get());
  // Six more paths beside the first make seven clips, one over the limit.
  for (int i = 1; i <= 6; ++i) {
    const auto name = "k" + std::to_string(i) + ".m2ts";
    std::filesystem::copy_file(first, dir.path() / name);
    ASSERT_TRUE(remuxed(dir.path() / name));
  }
  auto again = remuxed(first);
  ASSERT_TRUE(again);
  EXPECT_NE(again->get(), c->get());  // the first was pushed out
  std::vector<std::uint8_t> buf(64);
  EXPECT_TRUE((*c)->read_at(0, buf));  // a holder goes on reading
}

TEST(Remuxed, RefusesWhatIsNotATransportStream) {
  TempDir dir;
  // 0x47 is the sync byte of a transport stream, so this file passes for one and fails only for
  // want of parameter sets; the file of ones is refused as no transport stream.
  const auto junk = dir.write("x.mts", Bytes(1000, 0x47));
  auto r = remuxed(dir.write("y.m2ts", Bytes(100, 1)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "not an MPEG transport stream");
  auto j = remuxed(junk);
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error().text(), "no H.264 or HEVC parameter sets in this stream");
  auto m = remuxed(dir.write("z.mxf", Bytes(100, 1)));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text(), "this MXF holds no H.264 or HEVC video");
  auto missing = remuxed(dir.path() / "none.mts");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), VideoError::Kind::Io);
}

TEST(IsRemuxed, Names) {
  for (const char* yes : {"A001C003.MTS", "clip.M2TS", "card.mxf", "/x/y/a.b.mts"})
    EXPECT_TRUE(remux::is_remuxed(yes)) << yes;
  // std::filesystem sees .mts as a name without an extension, and a.mts/ as a path with no file
  // name.
  for (const char* no : {"clip.mp4", ".mts", "mts", "a.mts/", "clip.ts"}) EXPECT_FALSE(remux::is_remuxed(no)) << no;
}

TEST(ContainerRead, RemuxedClipsAnswerWithTheRemuxFacts) {
  TempDir dir;
  const auto clip = make_clip(dir, "f.m2ts", "-c:v libx264 -g 12 -c:a ac3", "testsrc2=size=320x240:rate=25",
                              "sine=frequency=440:sample_rate=48000", 1);
  auto facts = container::read(clip);
  ASSERT_TRUE(facts) << facts.error().text();
  EXPECT_EQ(facts->codec, "avc1");
  EXPECT_EQ(facts->audio_channels, 1u);
  auto bad = container::read(dir.write("g.mts", Bytes(10, 0)));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "not an MPEG transport stream");
}

}  // namespace
