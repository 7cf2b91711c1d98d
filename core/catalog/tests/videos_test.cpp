/*
 * Exercises the clip functions of the catalog against a test library, calling them directly and
 * reading the results back from its database. One fixture inserts clip rows with raw SQL, so it
 * can store mark pairs that the normal write would refuse, and checks the range worked out from
 * them. The other builds clips by writing a made-up probe, then changes looks, marks and posters
 * and reads back the clip's info, its thumbnail state and the look remembered for its camera body.
 * Thumbnail states start at 1, so a change to 0 shows that a call asked for the thumbnail again.
 */
#include "core/catalog/videos.hpp"

#include <gtest/gtest.h>

#include "core/catalog/tests/library_test.hpp"

using namespace bfx_core;
namespace videos = bfx_core::catalog::videos;
using Range = videos::Range;
using OptMs = std::optional<std::int64_t>;

namespace {

struct VideoRangeTest : bfx_test::LibraryTest {
  Result<std::optional<Range>> range_of(std::int64_t id) {
    return cat.db->read([&](db::Connection& c) { return videos::range_in(c, id); });
  }
  // Writes the marks straight into the row instead of through set_marks, which refuses an out mark
  // at or before the in mark. The cases with 8000 and 3000, or 0 and 0, could not be stored as
  // given otherwise.
  std::int64_t clip(std::int64_t duration_ms, OptMs in, OptMs out) {
    auto s = photo_spec("c" + std::to_string(next_++) + ".mp4");
    s.format = "mp4";
    const auto id = lib.photo(s);
    // An unset mark has to become the bare SQL word NULL, because the statement is put together as
    // text.
    auto ms = [](OptMs v) { return v ? std::to_string(*v) : std::string("NULL"); };
    lib.exec("INSERT INTO video_metadata (photo_id, duration_ms, mark_in_ms, mark_out_ms) VALUES (" +
             std::to_string(id) + ", " + std::to_string(duration_ms) + ", " + ms(in) + ", " + ms(out) + ")");
    return id;
  }
  // Gives each clip its own file name, c0.mp4, c1.mp4 and so on, since the cases of one test share
  // a library.
  int next_ = 0;
};

TEST_F(VideoRangeTest, MarkedRanges) {
  struct Case {
    std::int64_t duration;
    OptMs in, out;
    std::optional<Range> want;
  };
  // In the first two rows a lone in mark runs to the clip's duration and a lone out mark starts at
  // 0. The want column is none both when there are no marks and when the marks leave nothing
  // between them.
  const Case cases[] = {
      {10000, 2000, {}, Range{2000, 10000}},
      {10000, {}, 4000, Range{0, 4000}},
      {10000, {}, 50000, Range{0, 10000}},  // the out mark is held to the end
      {10000, 8000, 3000, std::nullopt},    // in after out
      {10000, 12000, {}, std::nullopt},     // in past the end, out unset
      {10000, 12000, 15000, std::nullopt},  // out held to the end, before in
      {0, {}, 5, Range{0, 1}},              // no duration: the end is at least 1 ms
      {10000, 0, 0, std::nullopt},          // marks stored as 0 and 0
      {10000, {}, {}, std::nullopt},        // no marks: the whole clip
  };
  for (const auto& c : cases) {
    const auto id = clip(c.duration, c.in, c.out);
    auto got = range_of(id);
    // Two layers are checked apart: a failed read stops the test here, while an empty optional is
    // a valid answer that the next line compares.
    ASSERT_TRUE(got) << got.error().to_string();
    // In the failure message -1 stands for a mark that is not set.
    EXPECT_EQ(*got, c.want) << "duration " << c.duration << " in " << c.in.value_or(-1) << " out "
                            << c.out.value_or(-1);
  }
}

// A missing clip row is a successful read with no range, not an error, so callers can ask about
// any photo id.
TEST_F(VideoRangeTest, PhotoWithoutClipRowHasNoRange) {
  const auto id = lib.photo(photo_spec("a.jpg"));
  auto got = range_of(id);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_FALSE(*got);
}

TEST_F(VideoRangeTest, DatabaseErrorIsReturned) {
  const auto id = clip(10000, 1000, {});
  // Without its table the query itself fails. That failure has to reach the caller and not be
  // mistaken for a clip without marks.
  lib.exec_raw("DROP TABLE video_metadata");
  EXPECT_FALSE(range_of(id));
}

}  // namespace

namespace {

using video::LogProfile;

// Clips with camera bodies and looks, made through the catalog's own writes.
struct ClipRecordTest : bfx_test::LibraryTest {
  // Only these two LUT ids exist for the tests; any other id, such as "gone", is unknown.
  video::LutLookup luts = [](std::string_view id) { return id == "warm" || id == "cool"; };

  // Adds a photo row, then in one write an optional camera row and the probe's clip row. An
  // in_project of 0 keeps the project that photo_spec gives.
  std::int64_t clip(const std::string& name, std::optional<std::string> make, std::optional<std::string> model,
                    std::optional<std::string> serial = std::nullopt, std::optional<LogProfile> detected = {},
                    std::int64_t in_project = 0) {
    auto s = photo_spec(name);
    if (in_project) s.project_id = in_project;
    s.format = "video";
    // Starts at 1 so that a reset to 0 can be told from a thumbnail that was left alone.
    s.thumb_state = 1;
    const auto id = lib.photo(s);
    video::Probe probe;
    probe.media.duration_ms = 4000;
    probe.media.fps = 25;
    probe.media.transfer = "ITU_R_709_2";
    probe.media.playable = true;
    probe.container.codec = "avc1";
    probe.container.chroma = "4:2:0";
    probe.container.bit_depth = 8;
    if (detected) probe.detection = video::LogDetection{*detected, std::nullopt, "maker"};
    expect_ok(cat.db->write([&](db::Connection& tx) -> Status {
      // With no make, model or serial there is no photo_metadata row at all, which is a different
      // case from a row that holds only a serial.
      if (make || model || serial) {
        auto ok = tx.execute(
            "INSERT INTO photo_metadata (photo_id, camera_make, camera_model, camera_serial) VALUES (?1, ?2, ?3, ?4)",
            id, make, model, serial);
        if (!ok) return fail(ok.error());
      }
      return videos::write_probe(tx, id, probe, 16);
    }));
    return id;
  }
  // ASSERT_TRUE returns from the function it stands in and needs that function to return void.
  // Kept here, it can be used from clip, which returns an id; a failure is recorded and clip
  // carries on.
  static void expect_ok(const Status& s) { ASSERT_TRUE(s) << s.error().to_string(); }
  std::int64_t thumb_state(std::int64_t id) {
    return *cat.db->read([&](db::Connection& c) {
      return c.query_row(
          "SELECT thumb_state FROM photos WHERE id = ?1", [](const auto& r) { return r.column_i64(0); }, id);
    });
  }
  // On failure the test is marked as failed and gets an empty VideoInfo, so the later checks still
  // run.
  videos::VideoInfo info(std::int64_t id) {
    auto got = cat.db->read([&](db::Connection& c) { return videos::info(c, id, luts); });
    EXPECT_TRUE(got) << got.error().to_string();
    return got ? *got : videos::VideoInfo{};
  }
  // A body with nothing remembered gives an empty CameraLook, so a test can look at profile
  // without first asking whether a row exists.
  videos::CameraLook body(const std::string& key) {
    return *cat.db->read([&](db::Connection& c) { return videos::camera_look(c, key); });
  }
};

TEST_F(ClipRecordTest, InfoOfAFreshClip) {
  const auto id = clip("a.mp4", std::nullopt, std::nullopt, std::nullopt);
  const auto j = info(id).to_json();
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // Compares the keys as an ordered list, so moving, renaming or adding a field in the JSON fails
  // here.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"photoId",      "durationMs",    "fps",       "codec",       "codecName",
                                      "chroma",       "bitDepth",      "fullRange", "primaries",   "transfer",
                                      "timecode",     "audioChannels", "playable",  "cameraGamma", "detectedProfile",
                                      "detectedFrom", "clipProfile",   "clipLutId", "camera",      "cameraProfile",
                                      "cameraLutId",  "look",          "markInMs",  "markOutMs",   "scrubFrames",
                                      "posterMs"}));
  EXPECT_EQ(j["codecName"], "H.264 8-bit 4:2:0");
  // With no chosen, remembered or detected profile the look falls back to rec709 with origin
  // "default".
  EXPECT_EQ(json::dump(j["look"]), R"({"profile":"rec709","lutId":null,"origin":"default","native":true})");
  EXPECT_TRUE(j["camera"].is_null());  // no metadata row
  EXPECT_EQ(j["scrubFrames"], 16);
  EXPECT_EQ(j["playable"], true);
}

TEST_F(ClipRecordTest, InfoNamesTheBodyAndRefusesPhotographs) {
  // Only a serial is stored, so the metadata row exists but has nothing to name the body with; the
  // general word for a camera is shown, in the thread's language.
  const auto nameless = clip("n.mp4", std::nullopt, std::nullopt, "777");
  EXPECT_EQ(info(nameless).camera, "Camera");
  {
    // The inner block ends the Indonesian setting, so that the English error text further down is
    // checked in English.
    i18n::ThreadLanguage indonesian_texts(i18n::Lang::Indonesian);
    EXPECT_EQ(info(nameless).camera, "Kamera");
  }
  const auto photo = lib.photo(photo_spec("p.jpg"));
  auto refused = cat.db->read([&](db::Connection& c) { return videos::info(c, photo, luts); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "not found: clip " + std::to_string(photo));
  i18n::ThreadLanguage indonesian_texts(i18n::Lang::Indonesian);
  auto indonesian = cat.db->read([&](db::Connection& c) { return videos::info(c, photo, luts); });
  EXPECT_EQ(indonesian.error().user_message(), "tidak ditemukan: klip " + std::to_string(photo));
}

// Stored texts that differ from a known profile name, here in case or hyphen, are read as no
// profile and raise no error. The look then resolves as if neither column were set.
TEST_F(ClipRecordTest, UnknownProfileTextsReadAsNone) {
  const auto id = clip("a.mp4", "Sony", "FX3");
  lib.exec("UPDATE video_metadata SET detected_profile = 'slog3', profile = 'SLOG3' WHERE photo_id = " +
           std::to_string(id));
  const auto got = info(id);
  EXPECT_FALSE(got.detected_profile);
  EXPECT_FALSE(got.clip_profile);
  EXPECT_EQ(got.look.origin, video::LookOrigin::Default);
}

TEST_F(ClipRecordTest, SetLookSkipsPhotographsAndListsEachProjectOnce) {
  const auto other_project = lib.project("Other");
  const auto a = clip("a.mp4", "Sony", "FX3");
  const auto b = clip("b.mp4", "Sony", "FX3");
  const auto c = clip("c.mp4", "Sony", "FX3", std::nullopt, std::nullopt, other_project);
  const auto photo = lib.photo(photo_spec("p.jpg"));
  // The ids mix a photograph and an unknown id with the clips; both are passed over. The project
  // list follows first appearance: a adds the first project, c the other, and b adds nothing new.
  auto projects = videos::set_look(*cat.db, {photo, a, 999999, c, b}, LogProfile::SLog3, std::nullopt, false, luts);
  ASSERT_TRUE(projects) << projects.error().to_string();
  EXPECT_EQ(*projects, (std::vector<std::int64_t>{project, other_project}));
  for (auto id : {a, b, c}) {
    EXPECT_EQ(info(id).clip_profile, LogProfile::SLog3);
    EXPECT_EQ(thumb_state(id), 0);
  }
  EXPECT_FALSE(body("Sony|FX3|").profile);  // nothing remembered
}

// The LUT is looked up before any write begins, so the valid profile in the same call is not
// stored either and the thumbnail state stays at 1.
TEST_F(ClipRecordTest, UnknownLutWritesNothing) {
  const auto a = clip("a.mp4", "Sony", "FX3");
  auto refused = videos::set_look(*cat.db, {a}, LogProfile::SLog3, "gone", true, luts);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::NotFound));
  EXPECT_EQ(refused.error().to_string(), "not found: LUT");
  EXPECT_FALSE(info(a).clip_profile);
  EXPECT_EQ(thumb_state(a), 1);
}

TEST_F(ClipRecordTest, RememberingALookRedoesTheBodysClipsEverywhere) {
  const auto other_project = lib.project("Other");
  const auto a = clip("a.mp4", "Sony", "FX3", std::nullopt, LogProfile::SLog3);
  const auto same_body = clip("b.mp4", "Sony", "FX3", std::nullopt, std::nullopt, other_project);
  // FX30 begins with FX3, so this clip shows that the whole body key is compared and not just its
  // start.
  const auto other_body = clip("c.mp4", "Sony", "FX30");
  // No profile and a LUT on a clip detected as S-Log3: the body remembers S-Log3 with the LUT.
  auto projects = videos::set_look(*cat.db, {a}, std::nullopt, "warm", true, luts);
  ASSERT_TRUE(projects) << projects.error().to_string();
  // The list covers the projects of the clips passed in. The second clip of the body lies in the
  // other project and is redone, but its project is not listed.
  EXPECT_EQ(*projects, (std::vector<std::int64_t>{project}));
  const auto remembered = body("Sony|FX3|");
  EXPECT_EQ(remembered.profile, LogProfile::SLog3);
  EXPECT_EQ(remembered.lut_id, "warm");
  EXPECT_EQ(thumb_state(a), 0);
  EXPECT_EQ(thumb_state(same_body), 0);
  EXPECT_EQ(thumb_state(other_body), 1);
  // The other clip of the body now shows the remembered look.
  const auto shown = info(same_body);
  EXPECT_EQ(shown.look.origin, video::LookOrigin::Camera);
  EXPECT_EQ(shown.look.profile, LogProfile::SLog3);
  EXPECT_EQ(shown.look.lut_id, "warm");
  EXPECT_EQ(shown.camera_lut_id, "warm");
}

TEST_F(ClipRecordTest, RememberWithoutAChoiceOrABodyStoresNoBodyLook) {
  const auto a = clip("a.mp4", "Sony", "FX3");
  const auto twin = clip("b.mp4", "Sony", "FX3");
  ASSERT_TRUE(videos::set_look(*cat.db, {a}, LogProfile::VLog, std::nullopt, true, luts));
  // Puts all thumbnails back to 1 after the first call, so the checks below see only what the
  // second call resets.
  lib.exec("UPDATE photos SET thumb_state = 1");
  // With neither a profile nor a LUT the clip's own choice is cleared. There is then nothing to
  // remember, so the body keeps V-Log and its other clip is not redone.
  ASSERT_TRUE(videos::set_look(*cat.db, {a}, std::nullopt, std::nullopt, true, luts));
  EXPECT_EQ(body("Sony|FX3|").profile, LogProfile::VLog);  // left as it was
  EXPECT_EQ(thumb_state(twin), 1);
  EXPECT_FALSE(info(a).clip_profile);
  // A serial alone does not count as a body. Both clips would share the key "||1", yet nothing is
  // stored under it and the twin's thumbnail is left as it was.
  const auto nameless = clip("n.mp4", std::nullopt, std::nullopt, "1");
  const auto nameless_twin = clip("m.mp4", std::nullopt, std::nullopt, "1");
  ASSERT_TRUE(videos::set_look(*cat.db, {nameless}, LogProfile::NLog, std::nullopt, true, luts));
  EXPECT_EQ(body("||1").profile, std::nullopt);
  EXPECT_EQ(thumb_state(nameless), 0);
  EXPECT_EQ(thumb_state(nameless_twin), 1);
}

TEST_F(ClipRecordTest, LookForAClipBeingProcessed) {
  const auto a = clip("a.mp4", "Sony", "FX3");
  ASSERT_TRUE(videos::set_look(*cat.db, {a}, LogProfile::SLog3, "cool", true, luts));
  auto look = [&](std::int64_t id, std::optional<std::string> key, std::optional<video::LogDetection> d) {
    return *cat.db->read(
        [&](db::Connection& c) { return videos::look_for(c, id, key, d, std::string("ITU_R_709_2"), luts); });
  };
  // A new clip of the body, not yet in the catalog, takes the remembered look.
  const auto fresh = lib.photo(photo_spec("new.mp4"));
  // Detection agrees with the remembered S-Log3, so the body's look is used together with its LUT.
  auto got = look(fresh, "Sony|FX3|", video::LogDetection{LogProfile::SLog3, std::nullopt, "maker"});
  EXPECT_EQ(got.origin, video::LookOrigin::Camera);
  EXPECT_EQ(got.lut_id, "cool");
  // The same body, but the file itself says V-Log; a detection that contradicts the remembered
  // profile wins over it.
  got = look(fresh, "Sony|FX3|", video::LogDetection{LogProfile::VLog, std::nullopt, "maker"});
  EXPECT_EQ(got.origin, video::LookOrigin::Metadata);
  EXPECT_EQ(got.profile, LogProfile::VLog);
  // With neither a camera key nor a detection, the choice in the clip's own row is enough to
  // decide the look.
  got = look(a, std::nullopt, std::nullopt);
  EXPECT_EQ(got.origin, video::LookOrigin::Clip);
  EXPECT_EQ(got.profile, LogProfile::SLog3);
}

TEST_F(ClipRecordTest, MarksAndPoster) {
  const auto a = clip("a.mp4", std::nullopt, std::nullopt);
  auto marks = [&] {
    const auto i = info(a);
    return std::pair{i.mark_in_ms, i.mark_out_ms};
  };
  // Equal marks are refused. One millisecond apart, as in the next call, is the shortest span
  // accepted.
  auto refused = videos::set_marks(*cat.db, a, 3000, 3000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().user_message(), "The out mark must come after the in mark.");
  ASSERT_TRUE(videos::set_marks(*cat.db, a, 3000, 3001));
  EXPECT_EQ(marks(), (std::pair<OptMs, OptMs>{3000, 3001}));
  // The order is checked on the values as given, -500 before 0, and only then are negatives
  // raised, so both marks are stored as 0.
  ASSERT_TRUE(videos::set_marks(*cat.db, a, -500, 0));
  EXPECT_EQ(marks(), (std::pair<OptMs, OptMs>{0, 0}));
  ASSERT_TRUE(videos::set_marks(*cat.db, a, std::nullopt, 4000));
  EXPECT_EQ(marks(), (std::pair<OptMs, OptMs>{std::nullopt, 4000}));
  ASSERT_TRUE(videos::set_marks(*cat.db, a, 1000, std::nullopt));
  EXPECT_EQ(marks(), (std::pair<OptMs, OptMs>{1000, std::nullopt}));
  const auto photo = lib.photo(photo_spec("p.jpg"));
  EXPECT_TRUE(videos::set_marks(*cat.db, photo, 1, 2).error().is(ErrorKind::NotFound));

  // Negative poster times are raised to 0 as well. The call hands back the clip's project and sets
  // the thumbnail to be made again.
  auto poster = videos::set_poster(*cat.db, a, -10);
  ASSERT_TRUE(poster);
  EXPECT_EQ(*poster, project);
  EXPECT_EQ(info(a).poster_ms, 0);
  EXPECT_EQ(thumb_state(a), 0);
  ASSERT_TRUE(videos::set_poster(*cat.db, a, std::nullopt));
  EXPECT_EQ(info(a).poster_ms, std::nullopt);
  EXPECT_TRUE(videos::set_poster(*cat.db, photo, 5).error().is(ErrorKind::NotFound));
}

// A second probe replaces the columns that come from the file and leaves the chosen look, the
// marks and the poster alone.
TEST_F(ClipRecordTest, ProbingAgainKeepsThePhotographersColumns) {
  const auto a = clip("a.mp4", "Sony", "FX3");
  ASSERT_TRUE(videos::set_look(*cat.db, {a}, LogProfile::FLog, "warm", false, luts));
  ASSERT_TRUE(videos::set_marks(*cat.db, a, 100, 900));
  ASSERT_TRUE(videos::set_poster(*cat.db, a, 1234));
  video::Probe again;
  again.media.duration_ms = 5000;
  again.detection = video::LogDetection{LogProfile::CLog3, video::Gamut::Rec2020, "canon-loginfo"};
  ASSERT_TRUE(cat.db->write([&](db::Connection& tx) { return videos::write_probe(tx, a, again, 0); }));
  const auto got = info(a);
  EXPECT_EQ(got.clip_profile, LogProfile::FLog);
  EXPECT_EQ(got.clip_lut_id, "warm");
  EXPECT_EQ(got.mark_in_ms, 100);
  EXPECT_EQ(got.mark_out_ms, 900);
  EXPECT_EQ(got.poster_ms, 1234);
  EXPECT_EQ(got.duration_ms, 5000);
  EXPECT_EQ(got.detected_profile, LogProfile::CLog3);
  EXPECT_EQ(got.detected_from, "canon-loginfo");
  EXPECT_EQ(got.scrub_frames, 0);
  // The second probe carries no codec, so the earlier "avc1" is cleared and not kept as a stale
  // value.
  EXPECT_FALSE(got.codec);
}

}  // namespace
