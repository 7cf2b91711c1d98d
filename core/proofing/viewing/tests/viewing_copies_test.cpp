/*
 * Checks how viewing copies are named, how their overlay and colour cube are computed, how the
 * queue behaves, and what a real encoding leaves on disk. The plain tests call the free functions
 * directly. ViewingQueueTest puts a maker held at a latch in place of the encoder, so a test can
 * look at the queue while the first copy is stuck; ViewingCopyTest builds on that fixture but does
 * the real making, and needs the ffmpeg and ffprobe commands. The usual path is to ask, wait with
 * wait_idle and ask again, since the request that queues a copy gets no path. What the maker
 * recorded is read only after wait_idle or stop, when the maker no longer writes it.
 */
#include "core/proofing/viewing/viewing_copies.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <latch>

#include "core/catalog/tests/library_test.hpp"
#include "core/catalog/videos.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/tests/processes.hpp"
#include "video/tests/clips.hpp"

using namespace bfx_core;
namespace videos = bfx_core::catalog::videos;
namespace viewing = bfx_core::proofing::viewing;
namespace fs = std::filesystem;
using bfx_core::exports::watermark::WatermarkAnchor;
using bfx_core::exports::watermark::WatermarkColor;
using bfx_core::exports::watermark::Watermarker;
using viewing::WatermarkOptions;

namespace viewing_copies_test {

// Margin keeps its default of 3.0, which the key test relies on when it moves it to 4.0. Full
// opacity is the default here because the overlay test looks for pixels that come out as opaque
// white.
WatermarkOptions text_mark(std::string text = "MOVRA", WatermarkColor color = WatermarkColor::White,
                           float opacity = 100.0f) {
  WatermarkOptions o;
  o.enabled = true;
  o.text = std::move(text);
  o.anchor = WatermarkAnchor::Center;
  o.size = 50.0f;
  o.opacity = opacity;
  o.color = color;
  return o;
}

// Sorted because a directory is listed in no fixed order. Names that start with a dot are listed
// too, so a leftover hidden temporary shows up in the comparisons. A missing folder gives an empty
// list, not an exception.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ViewingCopyNames, KeyHashesTheCompactSettingsInTheirKeyOrder) {
  // The text and its BLAKE3 digest (b3sum) are fixed: cached copies keep
  // their names from one version to the next.
  const WatermarkOptions defaults;
  // The text is checked apart from its digest, so a failure shows whether the JSON changed (a key
  // added, moved or written differently) or the hashing did.
  EXPECT_EQ(json::dump(defaults.to_json()),
            R"({"enabled":false,"text":"","logoPath":null,"anchor":"bottomRight","margin":3.0,"size":20.0,)"
            R"("opacity":70.0,"color":"white"})");
  EXPECT_EQ(viewing::watermark_key(defaults), "0eba87d5b62c");
  EXPECT_EQ(viewing::watermark_key(text_mark()), "1cae95e00ea5");
  WatermarkOptions moved = text_mark();
  // One changed setting must be enough to name another file, or a gallery would be given a copy
  // with the old mark position.
  moved.margin = 4.0f;
  EXPECT_NE(viewing::watermark_key(moved), viewing::watermark_key(text_mark()));
}

TEST(ViewingCopyNames, PathsAndPartNames) {
  const fs::path copy = viewing::viewing_copy_path("/c/projects", "u-1", 42, 3, "0eba87d5b62c");
  EXPECT_EQ(copy, fs::path("/c/projects/u-1/viewing/42-r3-0eba87d5b62c.mp4"));
  // Only the last extension is replaced, so the revision and the key stay in the name.
  EXPECT_EQ(viewing::legacy_part_path(copy), fs::path("/c/projects/u-1/viewing/42-r3-0eba87d5b62c.part.mp4"));
}

// Both sides are multiplied by one scale taken from the longer side. With 2160 stored as the
// height and no width, the scale is 960 / 2160, so 1920 becomes 853.33 and is rounded to 853.
TEST(ViewingCopyOverlay, SizeFitsTheLongerSideInto960) {
  struct Case {
    std::optional<std::int64_t> width, height;
    imaging::Size want;
  };
  const Case cases[] = {
      {{}, {}, {960, 540}},      // size not stored: taken as 1920 x 1080
      {{}, 2160, {853, 960}},    // width not stored: 1920 x 2160
      {3840, 2160, {960, 540}},  //
      {1080, 1920, {540, 960}},  // portrait
      {640, 360, {640, 360}},    // never enlarged
      {0, 0, {1, 1}},            // a stored 0 counts as 1
      {1001, 3, {960, 3}},       // 2.877 rounds to 3
      {1000, 1001, {959, 960}},  // 959.04 rounds to 959
      {100000, 1, {960, 1}},     // never below 1
  };
  for (const Case& c : cases) {
    // The sizes go into the failure message with -1 for one that is not stored, which keeps it
    // apart from a stored 0.
    EXPECT_EQ(viewing::overlay_size(c.width, c.height), c.want) << c.width.value_or(-1) << "x" << c.height.value_or(-1);
  }
}

// The overlay is worked out from two drawings of the mark, so it is judged by its effect: blending
// it over a plain frame must give what the mark itself draws there. The second mark is black and
// partly transparent, a case where colour and coverage differ.
TEST(ViewingCopyOverlay, BlackAndWhiteFramesGiveTheMarksCoverageAndColour) {
  const imaging::Size size{320, 180};
  for (const WatermarkOptions& options : {text_mark(), text_mark("Studio", WatermarkColor::Black, 60.0f)}) {
    auto made = Watermarker::create(options);
    // Two checks in one: create did not fail, and the options do call for a mark.
    ASSERT_TRUE(made && *made);
    const auto overlay = viewing::watermark_overlay(**made, size);
    ASSERT_EQ(overlay.size(), std::size_t{size.width} * size.height * 4);
    // The corner is outside the mark: transparent black.
    EXPECT_EQ(std::vector<std::uint8_t>(overlay.begin(), overlay.begin() + 4), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    // Laid over any frame, the overlay gives what the mark draws on it.
    std::size_t touched = 0;
    // The overlay is derived from the frames of 0 and 255; 128 is a value it has not seen, so it
    // shows that the blend also holds in between.
    for (const std::uint8_t grey : {0, 255, 128}) {
      imaging::RgbPicture frame{size.width, size.height,
                                std::vector<std::uint8_t>(std::size_t{size.width} * size.height * 3, grey)};
      (*made)->apply(frame);
      for (std::size_t i = 0; i < std::size_t{size.width} * size.height; ++i) {
        const std::uint8_t* o = &overlay[i * 4];
        // Counted over all three frames, so one covered pixel counts three times. Without this
        // count a blank overlay beside a mark that draws nothing would pass.
        if (o[3] != 0) ++touched;
        for (int c = 0; c < 3; ++c) {
          // The usual blend for straight alpha. A black mark at 60 percent has the overlay pixel
          // (0, 0, 0, 153); over 128 it gives 128 * 102 / 255 = 51.2. The tolerance of 2 takes up
          // the rounding to whole bytes in the mark, the overlay and its alpha.
          const double laid = (o[c] * o[3] + grey * (255.0 - o[3])) / 255.0;
          ASSERT_NEAR(laid, frame.pixels[i * 3 + c], 2.0) << "pixel " << i << " over " << int(grey);
        }
      }
    }
    EXPECT_GT(touched, 100u);
  }
  // White text at full opacity covers whole pixels: opaque white.
  auto white = Watermarker::create(text_mark());
  const auto overlay = viewing::watermark_overlay(**white, size);
  bool opaque_white = false;
  for (std::size_t i = 0; i < overlay.size(); i += 4) {
    opaque_white |= overlay[i] == 255 && overlay[i + 1] == 255 && overlay[i + 2] == 255 && overlay[i + 3] == 255;
  }
  EXPECT_TRUE(opaque_white);
}

TEST(ViewingCopyOverlay, CubeClampsColoursAndAddsAlpha) {
  develop::lut::Lut lut;
  // Two points a side make 2 * 2 * 2 = 8 table entries, hence 8 * 4 floats once alpha is added.
  lut.size = 2;
  lut.table = develop::lut::identity_table(2);
  lut.table[1] = {1.5f, -0.25f, 0.5f};  // red index 1, green 0, blue 0
  const auto cube = viewing::view_cube(lut);
  ASSERT_EQ(cube.size(), 8u * 4);
  // The first two entries show both the order and the clamping: entry 0 is black, and entry 1, set
  // above to (1.5, -0.25, 0.5), comes out as (1, 0, 0.5), each followed by an alpha of 1.
  EXPECT_EQ(std::vector<float>(cube.begin(), cube.begin() + 8),
            (std::vector<float>{0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.5f, 1.0f}));
  EXPECT_EQ(std::vector<float>(cube.end() - 4, cube.end()), (std::vector<float>{1.0f, 1.0f, 1.0f, 1.0f}));
}

// The maker thread with a stand-in for the encoder: each copy waits for the
// gate, then writes a small file (or fails as told).
struct ViewingQueueTest : bfx_test::LibraryTest {
  bfx_test::TempDir root{"bfx-viewing"};
  // Filled by project_uuid() while the fixture is being built, so that method may use only what
  // the base fixture has set up already.
  std::string uuid = project_uuid();
  // Guards the three records the maker thread writes: made, thread_names and threads.
  std::mutex mutex;
  std::vector<std::int64_t> made;
  std::vector<std::string> thread_names;
  std::set<std::thread::id> threads;
  // A latch opens once and stays open: after one count_down the first copy and all later ones pass
  // without waiting.
  std::latch gate{1};
  // Filled before a copy is asked for, since the maker thread reads it without a lock.
  std::set<std::int64_t> failing;
  std::atomic<bool> saw_cancel{false};

  std::string project_uuid() {
    return *cat.db->read([&](db::Connection& c) {
      return c.query_row(
          "SELECT uuid FROM projects WHERE id = ?1", [](const auto& r) { return r.column_text(0); }, project);
    });
  }
  // Only a catalog row marked as video; no clip file is needed, because the fixture's maker never
  // opens one.
  std::int64_t clip(const std::string& name) {
    auto s = photo_spec(name);
    s.format = "video";
    return lib.photo(s);
  }
  // The order of the steps matters. A copy is recorded after the gate but before the cancel check,
  // so a cancelled copy still appears in made, and a test can tell a copy that was begun from one
  // dropped while it waited.
  viewing::ViewingCopies::Maker maker() {
    return [this](const viewing::CopyRequest& request, const std::atomic<bool>& cancel) -> Status {
      gate.wait();
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      {
        std::lock_guard lock(mutex);
        made.push_back(request.photo_id);
        thread_names.emplace_back(name);
        threads.insert(std::this_thread::get_id());
      }
      if (cancel.load()) {
        saw_cancel = true;
        return fail(CoreError::cancelled());
      }
      if (failing.count(request.photo_id)) return fail(CoreError::decode("the copy could not be made"));
      // The queue creates no folders itself; that is the maker's work, here as in the real making.
      fs::create_directories(request.path.parent_path());
      std::ofstream(request.path) << "copy";
      return {};
    };
  }
  // Uses the fixture's project and cache root, so two calls name the same copy when the id and the
  // mark are equal and the photo's thumbnail revision has not changed.
  Result<std::optional<fs::path>> ask(viewing::ViewingCopies& copies, std::int64_t id,
                                      const WatermarkOptions& mark = {}) {
    return copies.viewing_copy(cat.db, root.path(), uuid, id, mark);
  }
};

TEST_F(ViewingQueueTest, OneMakerThreadMakesEachCopyOnceInTheOrderAsked) {
  const auto a = clip("a.mp4"), b = clip("b.mp4");
  viewing::ViewingCopies copies(maker());
  // While the first copy waits at the gate, asking again queues nothing.
  for (int round = 0; round < 3; ++round) {
    auto first = ask(copies, a);
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_FALSE(*first);
  }
  ASSERT_TRUE(ask(copies, b));
  ASSERT_TRUE(ask(copies, b, text_mark()));  // another gallery's watermark is another copy
  ASSERT_TRUE(ask(copies, a));
  // Six requests leave three copies: a, b without a mark and b with one. The copy held at the gate
  // still counts, whether or not the maker has taken it from the queue.
  EXPECT_EQ(copies.pending(), 3u);
  gate.count_down();
  copies.wait_idle();
  EXPECT_EQ(copies.pending(), 0u);
  EXPECT_EQ(made, (std::vector<std::int64_t>{a, b, b}));
  EXPECT_EQ(threads.size(), 1u);
  // The system keeps 15 bytes of a thread's name.
  for (const auto& name : thread_names) EXPECT_EQ(name, "bfx-viewing-cop");
  // Made: the path is given, and nothing more is made.
  auto done = ask(copies, a);
  ASSERT_TRUE(done && *done);
  // The revision is 0 because nothing has changed the thumbnail of the new row.
  EXPECT_EQ(**done, viewing::viewing_copy_path(root.path(), uuid, a, 0, viewing::watermark_key({})));
  auto marked = ask(copies, b, text_mark());
  ASSERT_TRUE(marked && *marked);
  EXPECT_NE(**marked, **ask(copies, b));
  EXPECT_EQ(made.size(), 3u);
}

TEST_F(ViewingQueueTest, AFailureIsLoggedAndTheNextRequestTriesAgain) {
  const auto a = clip("a.mp4");
  failing.insert(a);
  gate.count_down();
  // Declared before the copies object, so it is destroyed after the maker thread has been joined
  // and is there for whatever that thread logs.
  log::Capture logs;
  viewing::ViewingCopies copies(maker());
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto got = ask(copies, a);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
    copies.wait_idle();
    // The maker logs a failure before it takes the path out of its set, so the warning is already
    // there when wait_idle returns.
    const auto warned = logs.find("viewing copy failed");
    ASSERT_EQ(warned.size(), static_cast<std::size_t>(attempt));
    EXPECT_EQ(warned.back().level, log::Level::Warn);
    EXPECT_EQ(warned.back().target, "bfx_core::catalog::videos");
    ASSERT_TRUE(warned.back().field("photo"));
    EXPECT_EQ(*warned.back().field("photo"), std::to_string(a));
  }
  // The failed path was released, so the second request queued a new attempt instead of being
  // taken for a copy still in the making.
  EXPECT_EQ(made.size(), 2u);
}

// The row is looked up before anything is queued. No maker thread is started, so the closed gate
// holds nobody up.
TEST_F(ViewingQueueTest, UnknownPhotoIsNotFound) {
  viewing::ViewingCopies copies(maker());
  auto got = ask(copies, 9999);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(copies.pending(), 0u);
}

TEST_F(ViewingQueueTest, StopCancelsTheCopyBeingMadeDropsTheRestAndJoins) {
  const auto a = clip("a.mp4"), b = clip("b.mp4");
  log::Capture logs;
  {
    viewing::ViewingCopies copies(maker());
    ASSERT_TRUE(ask(copies, a));
    ASSERT_TRUE(ask(copies, b));
    std::thread release([&] {
      // The gate opens only once stop has asked the copy to end.
      while (copies.pending() == 2) std::this_thread::yield();
      gate.count_down();
    });
    copies.stop();  // returns only when the maker has ended
    release.join();
    EXPECT_EQ(copies.pending(), 0u);
    // No copy was written, so the file test finds nothing and the request gets as far as the
    // refusal.
    auto refused = ask(copies, a);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Cancelled);
    copies.stop();  // a second stop is harmless
  }
  // Either the maker had taken the first copy (which then saw the cancel) or
  // it had not yet; the second copy was never made.
  EXPECT_LE(made.size(), 1u);
  if (!made.empty()) {
    EXPECT_EQ(made.front(), a);
    EXPECT_TRUE(saw_cancel);
  }
  // A copy that ends as cancelled after stop is logged at debug level, not as a failure.
  EXPECT_FALSE(logs.contains("viewing copy failed"));
}

using bfx_video_test::make_clip;
using bfx_video_test::quote;
using bfx_video_test::run;

// Real clips made by the ffmpeg command, copied by the video library.
struct ViewingCopyTest : ViewingQueueTest {
  bfx_video_test::TempDir clips;

  // The row gets the real file's path, the stored size that overlay_size will read, and a probe
  // that marks the clip as playable.
  std::int64_t real_clip(const fs::path& file, std::int64_t width, std::int64_t height) {
    auto s = photo_spec(file.filename().string());
    s.format = "video";
    s.width = width;
    s.height = height;
    const auto id = lib.photo(s);
    lib.exec("UPDATE photos SET path = '" + file.string() + "' WHERE id = " + std::to_string(id));
    video::Probe probe;
    probe.media.duration_ms = 1000;
    probe.media.playable = true;
    EXPECT_TRUE(cat.db->write([&](db::Connection& tx) { return videos::write_probe(tx, id, probe, 16); }));
    return id;
  }
  // The first frame of a clip as RGB bytes, through the ffmpeg command.
  static std::string first_frame(const fs::path& clip) {
    return run("ffmpeg -nostdin -v error -i " + quote(clip) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -").out;
  }
  // The first request must find no copy yet, so call this once for each pair of clip and mark. It
  // reports a missing copy with ADD_FAILURE and an empty path because gtest's ASSERT macros cannot
  // be used in a function that returns a value.
  fs::path copy_of(viewing::ViewingCopies& copies, std::int64_t id, const WatermarkOptions& mark) {
    auto asked = ask(copies, id, mark);
    EXPECT_TRUE(asked && !*asked);
    copies.wait_idle();
    auto got = ask(copies, id, mark);
    if (!got || !*got) {
      ADD_FAILURE() << "no copy";
      return {};
    }
    return **got;
  }
};

TEST_F(ViewingCopyTest, CopyIsAPlayableMp4WithTheWatermarkBurntIn) {
  const fs::path file = make_clip(clips, "black.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac",
                                  "color=c=black:size=1280x720:rate=25", "sine=sample_rate=48000", 1);
  const auto id = real_clip(file, 1280, 720);
  viewing::ViewingCopies copies;
  // The temporaries that killed processes left (of this version's naming and
  // of the earlier one) are removed.
  const fs::path expected = viewing::viewing_copy_path(root.path(), uuid, id, 0, viewing::watermark_key(text_mark()));
  fs::create_directories(expected.parent_path());
  std::ofstream(viewing::legacy_part_path(expected)) << "cut short";
  // The process id is part of the temporary's name. It has to be that of a process that has ended,
  // as only the temporaries of ended processes are swept.
  const pid_t ended = bfx_test::ended_pid();
  std::ofstream(expected.parent_path() /
                ("." + expected.filename().string() + "." + std::to_string(ended) + "-0.bfx-part"))
      << "cut short";
  const fs::path copy = copy_of(copies, id, text_mark());
  ASSERT_EQ(copy, expected);
  EXPECT_EQ(files_in(copy.parent_path()), std::vector<fs::path>{copy.filename()});
  const auto probe =
      run("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + quote(copy)).out;
  EXPECT_NE(probe.find("h264,960,540"), std::string::npos) << probe;
  EXPECT_NE(probe.find("aac"), std::string::npos) << probe;
  // Decodes the whole copy and throws the pictures away; at this log level any text on the error
  // stream means a damaged file.
  EXPECT_EQ(run("ffmpeg -nostdin -v error -i " + quote(copy) + " -f null -").err, "");
  // White text in the middle of a black frame; the corners stay black.
  const std::string frame = first_frame(copy);
  ASSERT_EQ(frame.size(), 960u * 540 * 3);
  auto luma = [&](int x, int y) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(frame.data()) + (std::size_t(y) * 960 + x) * 3;
    return (p[0] + p[1] + p[2]) / 3;
  };
  // The mark is anchored at the centre, so the searched window of 480 x 140 pixels lies around
  // (480, 270), the middle of the 960 x 540 frame.
  int brightest = 0, corner = 0;
  for (int y = 200; y < 340; ++y)
    for (int x = 240; x < 720; ++x) brightest = std::max(brightest, luma(x, y));
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x) corner = std::max(corner, luma(x, y));
  EXPECT_GT(brightest, 200);
  EXPECT_LT(corner, 30);
  // Without a watermark there is no text.
  const std::string plain = first_frame(copy_of(copies, id, {}));
  ASSERT_EQ(plain.size(), frame.size());
  int plain_brightest = 0;
  for (unsigned char c : plain) plain_brightest = std::max<int>(plain_brightest, c);
  EXPECT_LT(plain_brightest, 30);
}

TEST_F(ViewingCopyTest, TheClipsLookIsBurntIn) {
  const fs::path file =
      make_clip(clips, "grey.mp4", "-c:v libx264 -pix_fmt yuv420p", "color=c=0x808080:size=640x360:rate=25", "", 1);
  const auto id = real_clip(file, 640, 360);
  // Says of each LUT that it does not exist, so the look rests on the log profile alone.
  const video::LutLookup no_luts = [](std::string_view) { return false; };
  ASSERT_TRUE(videos::set_look(*cat.db, {id}, video::LogProfile::SLog3, std::nullopt, false, no_luts));
  viewing::ViewingCopies copies;
  const fs::path copy = copy_of(copies, id, {});
  const std::string source = first_frame(file), shown = first_frame(copy);
  // A clip of 640 x 360 is not enlarged, so one byte offset names the same pixel in the source and
  // in the copy.
  ASSERT_EQ(shown.size(), 640u * 360 * 3);
  ASSERT_EQ(source.size(), shown.size());
  // The middle pixel, through the clip's 33-point video view by hand.
  auto look = cat.db->read([&](db::Connection& c) { return videos::look_in(c, id, no_luts); });
  ASSERT_TRUE(look && *look);
  // The same arguments as in make_viewing_copy; with another number of points the expected colour
  // could differ from the one burnt in.
  auto view = video::view::build_for((*look)->look, (*look)->full_range, true, 33);
  ASSERT_TRUE(view);
  const std::size_t at = (std::size_t(180) * 640 + 320) * 3;
  const auto in = [&](int c) { return static_cast<std::uint8_t>(source[at + c]) / 255.0f; };
  const develop::Rgb want = view->apply({in(0), in(1), in(2)});
  for (int c = 0; c < 3; ++c) {
    const int got = static_cast<std::uint8_t>(shown[at + c]);
    // The tolerance leaves room for the lossy encoding and the conversion to YUV and back. The
    // next check guards against a copy made without the look, which would stay near the source's
    // grey.
    EXPECT_NEAR(got, want[c] * 255.0f, 5.0) << "channel " << c;
    EXPECT_GT(std::abs(got - static_cast<std::uint8_t>(source[at + c])), 20) << "the look changes the grey";
  }
}

TEST_F(ViewingCopyTest, AFailedCopyLeavesNoTemporaryAndIsLogged) {
  const fs::path file =
      make_clip(clips, "c.mp4", "-c:v libx264 -pix_fmt yuv420p", "testsrc2=size=320x180:rate=25", "", 1);
  const auto id = real_clip(file, 320, 180);
  // A folder where the copy belongs: the encoding succeeds, the rename fails.
  const fs::path copy = viewing::viewing_copy_path(root.path(), uuid, id, 0, viewing::watermark_key({}));
  // The folder is no regular file, so the request is not answered with its path but queued, and
  // the failure comes at the last step, when a finished temporary exists and has to be deleted.
  fs::create_directories(copy / "held");
  log::Capture logs;
  viewing::ViewingCopies copies;
  auto got = ask(copies, id);
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  copies.wait_idle();
  const auto warned = logs.find("viewing copy failed");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(files_in(copy.parent_path()), std::vector<fs::path>{copy.filename()});
  // A watermark with neither text nor logo fails before anything is written.
  WatermarkOptions empty;
  // The enabled flag changes the key, so this request has its own path and is not blocked by the
  // folder above.
  empty.enabled = true;
  ASSERT_TRUE(ask(copies, id, empty));
  copies.wait_idle();
  EXPECT_EQ(logs.find("viewing copy failed").size(), 2u);
  EXPECT_EQ(files_in(copy.parent_path()), std::vector<fs::path>{copy.filename()});
  // A still photo of the project: only the photo row is checked when asked,
  // and the maker finds it is no clip.
  auto s = photo_spec("still.jpg");
  const auto still = lib.photo(s);
  auto asked = ask(copies, still);
  ASSERT_TRUE(asked);
  EXPECT_FALSE(*asked);
  copies.wait_idle();
  EXPECT_EQ(logs.find("viewing copy failed").size(), 3u);
}

TEST_F(ViewingCopyTest, StoppingDuringACopyRemovesItsTemporary) {
  const fs::path file = make_clip(clips, "c.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac",
                                  "testsrc2=size=640x360:rate=25", "sine=sample_rate=48000", 1);
  const auto id = real_clip(file, 640, 360);
  std::atomic<bool> started{false};
  // The wrapper holds the real making back until stop has set the flag, so the outcome does not
  // depend on how fast the encoder is. What it captures by reference is declared before the copies
  // object and outlives the maker.
  viewing::ViewingCopies copies([&](const viewing::CopyRequest& request, const std::atomic<bool>& cancel) {
    started = true;
    // The real making, told to stop as soon as it writes.
    while (!cancel.load()) std::this_thread::yield();
    return viewing::make_viewing_copy(request, cancel);
  });
  // Stop must not come before the maker has taken the request; it would then just drop it from the
  // queue and no temporary would ever be made.
  ASSERT_TRUE(ask(copies, id));
  while (!started) std::this_thread::yield();
  log::Capture logs;
  copies.stop();
  const fs::path folder = root.path() / uuid / "viewing";
  EXPECT_EQ(files_in(folder), std::vector<fs::path>{});
  EXPECT_FALSE(logs.contains("viewing copy failed"));
}

}  // namespace viewing_copies_test
