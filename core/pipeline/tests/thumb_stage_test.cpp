/*
 * Drives ThumbStage over real files and checks both what it answers and what it leaves in the
 * catalog and the cache folder. The picture and clip tests put files into the scanned folder, scan
 * to get photo ids, call process for an id, hand the results to commit and then read the rows
 * back. Results are moved into commit, so a Thumb is inspected before that step. The clip tests
 * run ffmpeg, and one also runs exiftool, so both commands must be available. The poster and strip
 * times are checked as plain arithmetic, without a catalog.
 */
#include "core/pipeline/stages/thumb_stage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/imaging/decode.hpp"
#include "core/log.hpp"
#include "core/pipeline/tests/stage_fixture.hpp"
#include "core/tests/file_access.hpp"
#include "video/tests/clips.hpp"

namespace {

using bfx_core::pipeline::ResultPair;
using bfx_core::pipeline::StageResult;
using bfx_core::pipeline::stages::HashStage;
using bfx_core::pipeline::stages::Thumb;
using bfx_core::pipeline::stages::ThumbStage;
namespace fs = std::filesystem;

using bfx_test::jpeg_of;

class ThumbStages : public bfx_test::StageFiles {
 protected:
  std::shared_ptr<ThumbStage> thumbs;

  void SetUp() override {
    StageFiles::SetUp();
    // The cache sits beside "shoot", not inside it, so a scan of the folder does not meet the
    // stage's own JPEGs.
    thumbs = std::make_shared<ThumbStage>(bfx_core::cache::ProjectCache(files.path() / "cache"), db, project_id);
  }
};

// The long side is limited to 2048 for the preview and 512 for the thumb, and the other side is
// rounded: 1000 * 2048 / 3000 = 682.67 gives 683, and 1000 * 512 / 3000 = 170.67 gives 171. The
// 600 pixel picture is under the first limit and over the second, so only its thumb shrinks.
TEST_F(ThumbStages, PicturesMetadataAndRows) {
  write("wide.jpg", jpeg_of(3000, 1000));
  write("small.jpg", jpeg_of(600, 400));
  auto ids = scan();
  // Starting from 3 shows that commit adds one to the stored revision; from the usual 0, a commit
  // that simply wrote 1 would pass as well.
  ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) {
    return tx.execute("UPDATE photos SET thumb_rev = 3 WHERE id = ?1", ids["wide.jpg"]);
  }));
  std::vector<ResultPair<Thumb>> pairs;
  for (const char* name : {"wide.jpg", "small.jpg"}) pairs.emplace_back(ids[name], thumbs->process(ids[name]));
  ASSERT_TRUE(pairs[0].second) << pairs[0].second.error().message;
  const Thumb& wide = *pairs[0].second;
  EXPECT_EQ(wide.preview_width, 2048u);
  EXPECT_EQ(wide.preview_height, 683u);
  EXPECT_EQ(wide.thumb_width, 512u);
  EXPECT_EQ(wide.thumb_height, 171u);
  EXPECT_EQ(wide.full_width, 3000u);
  EXPECT_EQ(wide.source, "decoded");
  const Thumb& small = *pairs[1].second;
  EXPECT_EQ(small.preview_width, 600u);  // never enlarged
  EXPECT_EQ(small.thumb_width, 512u);

  // The answered ids come in the order of the pairs.
  EXPECT_EQ(commit(*thumbs, std::move(pairs)), (std::vector<std::int64_t>{ids["wide.jpg"], ids["small.jpg"]}));
  EXPECT_EQ(photo(ids["wide.jpg"]), "1|0|ok|-|4");
  // The stored paths are relative to the cache root: a folder for the kind, the shard folder for
  // the id, then the id as file name.
  EXPECT_EQ(scalar<std::string>("SELECT group_concat(kind || ':' || rel_path || ':' || width, ',') FROM thumbnails "
                                "WHERE photo_id = " +
                                std::to_string(ids["wide.jpg"])),
            "preview:previews/" + bfx_core::cache::shard(ids["wide.jpg"]) + "/" + std::to_string(ids["wide.jpg"]) +
                ".jpg:2048,thumb:thumbs/" + bfx_core::cache::shard(ids["wide.jpg"]) + "/" +
                std::to_string(ids["wide.jpg"]) + ".jpg:512");
  // The two hashes are filled by now although hash_state of wide.jpg still reads 0, so that state
  // does not tell whether phash and dhash exist.
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE phash IS NOT NULL AND dhash IS NOT NULL AND width > 0"), 2);
  const bfx_core::cache::ProjectCache cache(files.path() / "cache");
  EXPECT_TRUE(fs::exists(cache.path(bfx_core::cache::CacheKind::Thumb, ids["small.jpg"])));
  EXPECT_TRUE(fs::exists(cache.path(bfx_core::cache::CacheKind::Preview, ids["small.jpg"])));
}

TEST_F(ThumbStages, FailuresByCause) {
  write("corrupt.jpg", {0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 2, 3, 4, 5});
  write("locked.jpg", jpeg_of(64, 64));
  write("gone.jpg", jpeg_of(64, 64));
  write("heif.heic",
        {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'});
  // The scan has to come before the next two steps: gone.jpg needs a row whose file then
  // disappears, and locked.jpg is made unreadable only once it is in the catalog.
  auto ids = scan();
  fs::remove(files.path() / "shoot" / "gone.jpg");
  ::chmod((files.path() / "shoot" / "locked.jpg").c_str(), 0);
  std::vector<ResultPair<Thumb>> pairs;
  // Must exist before the process calls, since the four log entries counted below are written
  // during them.
  bfx_core::log::Capture log;
  {
    // Mode 0 does not stop a process with root rights from reading, and then locked.jpg would not
    // give permission_denied. The guard covers just the process calls; the scan and the commit run
    // outside it.
    bfx_test::HonourFilePermissions honour;
    for (const char* name : {"corrupt.jpg", "locked.jpg", "gone.jpg", "heif.heic"}) {
      pairs.emplace_back(ids[name], thumbs->process(ids[name]));
    }
  }
  EXPECT_EQ(pairs[0].second.error().code, "corrupt");
  EXPECT_EQ(pairs[1].second.error().code, "permission_denied");
  EXPECT_EQ(pairs[2].second.error().code, "not_found");
  EXPECT_EQ(pairs[3].second.error().code, "unsupported");
  EXPECT_EQ(log.find("thumbnail generation failed").size(), 4u);
  commit(*thumbs, std::move(pairs));
  // A failure that belongs to the file is recorded: thumb_state 2, status error and the code,
  // while thumb_rev stays 0 because no new picture was made.
  EXPECT_EQ(photo(ids["corrupt.jpg"]), "2|0|error|corrupt|0");
  EXPECT_EQ(photo(ids["locked.jpg"]), "2|0|error|permission_denied|0");
  // A vanished file is treated differently from the other three: the photo becomes missing, with
  // no error code, and thumb_state stays 0 instead of turning to 2.
  EXPECT_EQ(photo(ids["gone.jpg"]), "0|0|missing|-|0");
  EXPECT_EQ(photo(ids["heif.heic"]), "2|0|error|unsupported|0");
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM thumbnails"), 0);
}

// Half a JPEG still decodes in part, so process succeeds and only the damaged flag tells the two
// files apart.
TEST_F(ThumbStages, AFileCutShortIsDamagedButKeepsItsPictures) {
  const auto whole = jpeg_of(640, 480);
  write("whole.jpg", whole);
  write("cut.jpg",
        std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));
  auto ids = scan();
  std::vector<ResultPair<Thumb>> pairs;
  for (const char* name : {"whole.jpg", "cut.jpg"}) pairs.emplace_back(ids[name], thumbs->process(ids[name]));
  ASSERT_TRUE(pairs[0].second && pairs[1].second);
  EXPECT_FALSE(pairs[0].second->damaged);
  EXPECT_TRUE(pairs[1].second->damaged);
  commit(*thumbs, std::move(pairs));
  EXPECT_EQ(photo(ids["whole.jpg"]), "1|0|ok|-|1");
  // The state and status are those of a success; the damage shows only in error_code and
  // error_message, so code that looks at status alone will not notice it.
  EXPECT_EQ(photo(ids["cut.jpg"]), "1|0|ok|damaged|1");
  EXPECT_EQ(scalar<std::string>("SELECT error_message FROM photos WHERE id = " + std::to_string(ids["cut.jpg"])),
            "the picture data ends early or is corrupt: part of the picture is missing");
  // Two rows, the preview and the thumb, just as for an intact picture.
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM thumbnails WHERE photo_id = " + std::to_string(ids["cut.jpg"])), 2);
  // Made again from a whole file, the mark goes.
  write("cut.jpg", whole);
  // There is no second scan: process reads the file as it now is under the same id. The second
  // commit clears the error code and raises thumb_rev from 1 to 2.
  std::vector<ResultPair<Thumb>> again;
  again.emplace_back(ids["cut.jpg"], thumbs->process(ids["cut.jpg"]));
  commit(*thumbs, std::move(again));
  EXPECT_EQ(photo(ids["cut.jpg"]), "1|0|ok|-|2");
}

TEST_F(ThumbStages, VanishedRowAndUnwritableCache) {
  write("a.jpg", jpeg_of(64, 64));
  auto ids = scan();
  // The catalog holds a single photo here, so its id plus 100 matches no row. That is an error of
  // its own kind, "internal", and not the "not_found" of a photo whose file is gone.
  auto gone = thumbs->process(ids["a.jpg"] + 100);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "internal");
  EXPECT_EQ(gone.error().message,
            "not found: photo " + std::to_string(ids["a.jpg"] + 100) + " is not in its folder any more.");

  // A regular file at the cache path makes it impossible to create folders below it, whatever
  // rights the test runs with.
  std::ofstream(files.path() / "blocked") << "a file where the cache folder should be";
  ThumbStage blocked(bfx_core::cache::ProjectCache(files.path() / "blocked"), db, project_id);
  auto deferred = blocked.process(ids["a.jpg"]);
  ASSERT_FALSE(deferred);
  EXPECT_EQ(deferred.error().code, "deferred");
  std::vector<ResultPair<Thumb>> pairs;
  pairs.emplace_back(ids["a.jpg"], std::move(deferred));
  commit(blocked, std::move(pairs));
  // A deferred result leaves the row as the scan made it, with thumb_state 0 and no error, because
  // the trouble lies with the cache and not with the photo. Compare the state 2 of a corrupt file.
  EXPECT_EQ(photo(ids["a.jpg"]), "0|0|ok|-|0");
}

TEST(ClipTimes, PosterAndStripTimes) {
  using bfx_core::pipeline::stages::poster_time;
  using bfx_core::pipeline::stages::scrub_times;
  struct Case {
    std::int64_t duration;
    std::optional<std::int64_t> poster;
    std::int64_t at;
  };
  // With no chosen time the poster is at a tenth of the clip, at most 3000: 25000 gives 2500,
  // while 60000 would give 6000 and is held at 3000. A chosen time is clamped to the clip, so 9000
  // in a clip of 4000 gives 4000 and -10 gives 0. For duration 0 the upper limit is 1, which is
  // why a chosen 5 ends at 1.
  const Case cases[] = {{25000, std::nullopt, 2500},
                        {60000, std::nullopt, 3000},
                        {4000, std::nullopt, 400},
                        {4000, 9000, 4000},
                        {4000, -10, 0},
                        {0, std::nullopt, 0},
                        {0, 5, 1}};
  for (const Case& c : cases) EXPECT_EQ(poster_time(c.duration, c.poster), c.at) << c.duration;
  // The clip is cut into 16 equal parts and each time is the middle of its part: 32000 / 16 =
  // 2000, so the times run 1000, 3000 and on to 31000. A zero duration still gives 16 entries, all
  // 0.
  const auto times = scrub_times(32000);
  ASSERT_EQ(times.size(), 16u);
  EXPECT_EQ(times.front(), 1000);
  EXPECT_EQ(times[1], 3000);
  EXPECT_EQ(times.back(), 31000);
  EXPECT_EQ(scrub_times(0), std::vector<std::int64_t>(16, 0));
}

class ClipThumbs : public ThumbStages {
 protected:
  // A clip made by the ffmpeg command in the scanned folder.
  void make(const std::string& name, const std::string& args, const std::string& size = "1280x720") {
    using bfx_video_test::quote;
    // Both lavfi sources are endless, so "-t 4" is what ends the clip. It stands after the inputs,
    // as args do, and so applies to the output file.
    const auto r = bfx_video_test::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
                                       ":rate=25 -f lavfi -i sine=sample_rate=48000 -t 4 " + args + " " +
                                       quote(files.path() / "shoot" / name));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The id is appended to the SQL, so the text must end in its comparison. One value comes back,
  // which is why queries for several columns join them with ||.
  std::string row(const std::string& sql, std::int64_t id) { return scalar<std::string>(sql + std::to_string(id)); }
};

TEST_F(ClipThumbs, AClipGetsItsPosterStripAndRecords) {
  make("clip.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2");
  auto ids = scan();
  const std::int64_t id = ids["clip.mp4"];
  std::vector<ResultPair<Thumb>> pairs;
  pairs.emplace_back(id, thumbs->process(id));
  ASSERT_TRUE(pairs[0].second) << pairs[0].second.error().message;
  EXPECT_EQ(pairs[0].second->preview_width, 1280u);
  EXPECT_EQ(pairs[0].second->thumb_width, 512u);
  commit(*thumbs, std::move(pairs));
  // The first five digits are the states in the order selected: thumb_state 1, and 3 for the hash,
  // analysis, ai and face states, which differs from the 0 that hash_state keeps for a still
  // picture.
  EXPECT_EQ(row("SELECT thumb_state || hash_state || analysis_state || ai_state || face_state || '|' || status || '|' "
                "|| format || '|' || orientation || '|' || width || 'x' || height || '|' || meta_state || '|' || "
                "thumb_rev FROM photos WHERE id = ",
                id),
            "13333|ok|video|1|1280x720|1|1");
  // The length may differ from 4000 ms by 40 ms, which is one frame at 25 frames a second.
  EXPECT_EQ(row("SELECT codec || '|' || chroma || '|' || bit_depth || '|' || fps || '|' || audio_channels || '|' || "
                "playable || '|' || scrub_frames || '|' || (abs(duration_ms - 4000) <= 40) FROM video_metadata "
                "WHERE photo_id = ",
                id),
            "avc1|4:2:0|8|25.0|2|1|16|1");
  EXPECT_EQ(row("SELECT group_concat(kind || ':' || source, ',') FROM thumbnails WHERE photo_id = ", id),
            "preview:ffmpeg,thumb:ffmpeg");
  const bfx_core::cache::ProjectCache cache(files.path() / "cache");
  const auto strip_jpeg = bfx_video_test::read_file(cache.path(bfx_core::cache::CacheKind::Scrub, id));
  auto strip = bfx_core::imaging::decode::decode_jpeg_scaled(strip_jpeg, 8192);
  ASSERT_TRUE(strip) << strip.error().to_string();
  // The 16 frames lie side by side in one row: 5120 / 16 = 320, so each is 320x180, a quarter of
  // the clip's width and height.
  EXPECT_EQ(strip->full_width, 5120u);
  EXPECT_EQ(strip->full_height, 180u);
}

TEST_F(ClipThumbs, RotatedClipsTakeTheirShownSize) {
  make("turned.mov", "-c:v libx264 -pix_fmt yuv420p -c:a aac", "320x240");
  // This changes only the rotation recorded in the file; the coded frames stay 320x240. The
  // swapped sizes below therefore come from applying that record.
  const auto r = bfx_video_test::run("exiftool -q -overwrite_original -Rotation=90 " +
                                     bfx_video_test::quote(files.path() / "shoot" / "turned.mov"));
  ASSERT_EQ(r.status, 0) << r.err;
  auto ids = scan();
  const std::int64_t id = ids["turned.mov"];
  std::vector<ResultPair<Thumb>> pairs;
  pairs.emplace_back(id, thumbs->process(id));
  ASSERT_TRUE(pairs[0].second) << pairs[0].second.error().message;
  EXPECT_EQ(pairs[0].second->preview_width, 240u);
  EXPECT_EQ(pairs[0].second->preview_height, 320u);
  commit(*thumbs, std::move(pairs));
  // The catalog holds the size as shown, and orientation stays 1, so a reader of the row must not
  // turn the clip a second time.
  EXPECT_EQ(row("SELECT width || 'x' || height || '|' || orientation FROM photos WHERE id = ", id), "240x320|1");
}

TEST_F(ClipThumbs, AClipWithoutFramesIsCommittedAsUndecodable) {
  // "+faststart" puts the movie header in front of the picture data. Without it the header would
  // be at the end of the file and the cut below would remove it too.
  make("cut.mp4", "-c:v libx264 -pix_fmt yuv420p -an -movflags +faststart", "320x240");
  // Keep the movie header, lose the pictures: the facts read, no frame decodes.
  const auto path = files.path() / "shoot" / "cut.mp4";
  const auto bytes = bfx_video_test::read_file(path);
  // The "- 1" leaves out the literal's closing zero byte, which does not follow the tag in the
  // file.
  const auto mdat = std::search(bytes.begin(), bytes.end(), std::begin("mdat"), std::end("mdat") - 1);
  ASSERT_NE(mdat, bytes.end());
  // The 12 bytes kept from the tag on are its four letters and eight bytes of what follows, far
  // too little for a frame.
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(mdat - bytes.begin()) + 12);
  auto ids = scan();
  const std::int64_t id = ids["cut.mp4"];
  bfx_core::log::Capture log;
  std::vector<ResultPair<Thumb>> pairs;
  pairs.emplace_back(id, thumbs->process(id));
  // Unlike an undecodable picture, this clip gives a successful result: the facts that could be
  // read still have to reach commit, which then records the failure on the photo.
  ASSERT_TRUE(pairs[0].second) << pairs[0].second.error().message;
  commit(*thumbs, std::move(pairs));
  EXPECT_EQ(row("SELECT thumb_state || hash_state || analysis_state || ai_state || face_state || '|' || status || '|' "
                "|| error_code || '|' || error_message FROM photos WHERE id = ",
                id),
            "23333|error|unsupported|this computer cannot decode this clip");
  EXPECT_EQ(row("SELECT count(*) FROM thumbnails WHERE photo_id = ", id), "0");
  // The video_metadata row is written all the same, and 0 strip frames tells that there is no
  // strip to show.
  EXPECT_EQ(row("SELECT scrub_frames FROM video_metadata WHERE photo_id = ", id), "0");
}

}  // namespace
