// The clip commands through bfx-headless on a temporary home: clips made by
// the ffmpeg command are imported and processed, then read, marked, given a
// poster and a look, exported in part, opened, and their waveforms served.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "app/tests/headless_driver.hpp"
#include "app/tests/processing_support.hpp"
#include "core/db/database.hpp"
#include "core/lan/tests/loopback_client.hpp"
#include "core/util/base64.hpp"
#include "video/tests/clips.hpp"

namespace videos_commands_test {

using Json = bfx_core::json::Json;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using bfx_video_test::quote;
using bfx_video_test::run;

Bytes read_bytes(const fs::path& path) { return bfx_video_test::read_file(path); }

// One processed project of clips, shared by the tests of this file.
class VideoCommands : public ::testing::Test {
 protected:
  // The fixture's state is static because the suite is set up once: its tests share one running
  // program, one project and one catalogue. What a test changes stays changed for those that run
  // after it, which is why several tests work on clips of their own.
  static inline std::unique_ptr<bfx_test::Headless> app;
  static inline fs::path shoot;
  static inline std::int64_t project = 0;
  // Part of the media paths and of the cache folder's path, where the commands take the numeric id
  // instead.
  static inline std::string uuid;
  // The test's own handle on the catalogue, so that an assertion can look at columns directly and
  // not through a command's reply.
  static inline std::shared_ptr<bfx_core::db::Database> db;

  // Builds one clip from synthetic lavfi sources. The sources go into the shell command unquoted,
  // so a source that needs quoting must bring its own. `args` and the duration stand after the
  // inputs and so apply to the output. An empty `audio` leaves out the second input.
  static void make(const std::string& name, const std::string& args, const std::string& video, const std::string& audio,
                   double seconds) {
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i " + video;
    if (!audio.empty()) cmd += " -f lavfi -i " + audio;
    cmd += " -t " + std::to_string(seconds) + " " + args + " " + quote(shoot / name);
    const auto r = run(cmd);
    // An ASSERT here would return from this helper alone and let the setup go on without the clip;
    // the exception ends the setup.
    if (r.status != 0) throw std::runtime_error("ffmpeg failed: " + cmd + "\n" + r.err);
  }

  // The order matters: the clips must be on disk before the project is created from their folder,
  // the processing must be idle before a test reads its results, and the catalogue can be opened
  // only once the program has made it.
  static void SetUpTestSuite() {
    app = std::make_unique<bfx_test::Headless>();
    shoot = app->home() / "Clips";
    fs::create_directories(shoot);
    const std::string small = "testsrc2=size=320x240:rate=25";
    // Four seconds, so that the marks at 1000 and 3000 ms of the export test lie well inside the
    // clip.
    make("clip.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac", "testsrc2=size=1280x720:rate=25",
         "sine=frequency=440:sample_rate=48000", 4);
    // Profile 3 of this encoder is ProRes 422 HQ, the name expected later from `video_info`.
    make("hq.mov", "-c:v prores_ks -profile:v 3 -c:a pcm_s16le", small, "sine=sample_rate=48000", 1);
    // The one transport stream and the one AC-3 track of the set: its export and its playback must
    // come out as a movie, and its waveform is expected to be empty.
    make("00012.MTS", "-c:v libx264 -g 12 -c:a ac3", small, "sine=sample_rate=48000", 2);
    make("mute.mp4", "-c:v libx264 -pix_fmt yuv420p -an", small, "", 1);
    // A 100 Hz square wave at full scale: mod(t*100, 1) runs from 0 to 1 every 10 ms, giving 1 for
    // the first half and -1 for the second. The backslashes keep the commas from splitting the
    // filter graph, and the single quotes are for the shell. PCM stores the samples without loss,
    // so the peaks stay exact.
    make("square.mov", "-c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le", small,
         "aevalsrc='if(lt(mod(t*100\\,1)\\,0.5)\\,1\\,-1)':sample_rate=48000", 1);
    make("quiet.mov", "-c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le", small, "anullsrc=sample_rate=48000", 1);
    // This clip and the next are imported intact and spoilt later, one overwritten and one deleted
    // by its own test, so that no other test depends on them.
    make("broken.mp4", "-c:v libx264 -pix_fmt yuv420p -an", small, "", 1);
    make("gone.mp4", "-c:v libx264 -pix_fmt yuv420p -an", small, "", 1);
    {
      // An item that is no clip: it gives the tests a valid photo id for which the clip commands
      // and the waveform route must answer that there is nothing.
      std::vector<std::uint8_t> jpeg = {0xff, 0xd8, 0xff, 0xd9};
      std::ofstream(shoot / "still.jpg", std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), 4);
    }
    Json reply = app->command("create_project_from_folders", {{"paths", Json::array({shoot.string()})}})["ok"];
    project = reply["project"]["id"];
    uuid = reply["project"]["uuid"];
    bfx_test::wait_until_idle(*app, project);
    // The catalogue's folder is not spelled out here; the file is found by its name anywhere below
    // the home.
    for (const auto& entry : fs::recursive_directory_iterator(app->home())) {
      if (entry.path().filename() == "catalog.db") db = *bfx_core::db::Database::open(entry.path());
    }
  }
  // The program is ended first, so that its exit code is checked while the fixture still exists.
  // The database handle is released before the Headless whose home holds the file.
  static void TearDownTestSuite() {
    EXPECT_EQ(app->finish(), 0);
    db.reset();
    app.reset();
  }

  // Dereferences the result without a check, so the file must be one the setup imported.
  static std::int64_t id_of(const std::string& file) {
    return *db->read([&](bfx_core::db::Connection& c) {
      return c.query_row(
          "SELECT id FROM photos WHERE file_name = ?1", [](const auto& r) { return r.column_i64(0); }, file);
    });
  }
  // Returns the first column of a single row. In SQL, joining text with NULL gives NULL, so
  // queries on columns that may be NULL wrap them in IFNULL before they come here.
  static std::string text(const std::string& sql) {
    return *db->read(
        [&](bfx_core::db::Connection& c) { return c.query_row(sql, [](const auto& r) { return r.column_text(0); }); });
  }
  // Runs a command that should succeed and returns what is under `ok`. It uses EXPECT because
  // ASSERT cannot be used in a function that returns a value; after a failure the caller goes on
  // with whatever `ok` yields.
  static Json ok(const std::string& name, Json args) {
    Json reply = app->command(name, std::move(args));
    EXPECT_TRUE(reply.contains("ok")) << name << ": " << reply;
    return reply["ok"];
  }
  // Asks for a media path under the program's own scheme. The reply carries `status` and, encoded
  // for the JSON channel, `bodyBase64`, which `body` turns back into bytes.
  static Json media(const std::string& path, Json headers = Json::object()) {
    return app->request({{"media", "bfx://localhost/" + path}, {"headers", std::move(headers)}});
  }
  static Bytes body(const Json& reply) {
    return *bfx_core::util::base64_decode(reply["bodyBase64"].get<std::string>());
  }
};

TEST_F(VideoCommands, ClipsAreProcessedWithTheirFacts) {
  for (const char* name : {"clip.mp4", "hq.mov", "00012.MTS", "mute.mp4"}) {
    const auto id = std::to_string(id_of(name));
    // The columns are glued into one text, so a single comparison covers them all and a mismatch
    // shows the whole row. The join also requires the clip to have its row in video_metadata,
    // since without it the query finds nothing.
    EXPECT_EQ(text("SELECT thumb_state || hash_state || analysis_state || ai_state || face_state || status || format "
                   "|| orientation || '|' || scrub_frames || playable FROM photos JOIN video_metadata ON photo_id = id "
                   "WHERE id = " +
                   id),
              "13333okvideo1|161")
        << name;
  }
  const Json info = ok("video_info", {{"photoId", id_of("clip.mp4")}});
  // Pins the size of the record: a field added to or dropped from the reply fails here.
  EXPECT_EQ(info.size(), 26u);
  EXPECT_EQ(info["codecName"], "H.264 8-bit 4:2:0");
  EXPECT_EQ(info["camera"], "Camera");
  // The tolerance of 40 ms is one frame at 25 frames a second.
  EXPECT_NEAR(info["durationMs"].get<double>(), 4000, 40);
  // Compared as dumped text, which fixes the order of the keys as well as their values.
  EXPECT_EQ(bfx_core::json::dump(info["look"]),
            R"({"profile":"rec709","lutId":null,"origin":"default","native":true})");
  EXPECT_EQ(ok("video_info", {{"photoId", id_of("hq.mov")}})["codecName"], "ProRes 422 HQ");
  EXPECT_EQ(text("SELECT width || 'x' || height FROM photos WHERE file_name = 'clip.mp4'"), "1280x720");

  // The id exists in photos but belongs to a still, so the answer is `not_found` with the id in
  // the message, and not an empty record.
  const auto still = id_of("still.jpg");
  EXPECT_EQ(bfx_core::json::dump(app->command("video_info", {{"photoId", still}})["error"]),
            R"({"code":"not_found","message":"not found: clip )" + std::to_string(still) + "\"}");
}

// Works on mute.mp4, so that the marks set here do not meet those the export test sets on
// clip.mp4.
TEST_F(VideoCommands, MarksAndPoster) {
  const auto id = id_of("mute.mp4");
  const auto marks = [&] {
    return text(
        "SELECT IFNULL(mark_in_ms, 'null') || '/' || IFNULL(mark_out_ms, 'null') FROM "
        "video_metadata WHERE photo_id = " +
        std::to_string(id));
  };
  // Equal marks are refused: the out mark must be strictly greater than the in mark.
  EXPECT_EQ(
      app->command("set_video_marks", {{"photoId", id}, {"markInMs", 3000}, {"markOutMs", 3000}})["error"]["message"],
      "The out mark must come after the in mark.");
  // The negative in mark is stored as 0. The pair therefore ends as 0/0, although 3000/3000 was
  // refused as sent.
  ok("set_video_marks", {{"photoId", id}, {"markInMs", -500}, {"markOutMs", 0}});
  EXPECT_EQ(marks(), "0/0");
  // A mark left out of the call is cleared, not kept: the 0 stored before becomes NULL. The clip
  // lasts one second, and the out mark of 4000 is still stored as given.
  ok("set_video_marks", {{"photoId", id}, {"markOutMs", 4000}});
  EXPECT_EQ(marks(), "null/4000");

  // The revision before any change. The queries below subtract it, so the expected numbers do not
  // depend on how often the thumbnail was made earlier.
  const std::string rev = text("SELECT thumb_rev FROM photos WHERE id = " + std::to_string(id));
  // A negative time is stored as 0. Once the program is idle the thumbnail is ready again and its
  // revision has risen by one.
  ok("set_video_poster", {{"photoId", id}, {"ms", -10}});
  bfx_test::wait_until_idle(*app, project);
  EXPECT_EQ(text("SELECT poster_ms || '|' || thumb_state || '|' || (thumb_rev - " + rev +
                 ") FROM video_metadata JOIN photos ON id = photo_id WHERE id = " + std::to_string(id)),
            "0|1|1");
  // A null time removes the chosen poster and makes the thumbnail once more, so the revision is
  // now two above the same starting value.
  ok("set_video_poster", {{"photoId", id}, {"ms", nullptr}});
  bfx_test::wait_until_idle(*app, project);
  EXPECT_EQ(text("SELECT IFNULL(poster_ms, 'null') || '|' || thumb_state || '|' || (thumb_rev - " + rev +
                 ") FROM video_metadata JOIN photos ON id = photo_id WHERE id = " + std::to_string(id)),
            "null|1|2");
}

TEST_F(VideoCommands, LooksAndTheirTables) {
  const auto id = id_of("square.mov");
  // Must be asked before a look is set below: a native look has no table, which is answered with
  // 204.
  EXPECT_EQ(media("video-lut/" + std::to_string(id))["status"], 204);  // a native look
  // Profile words are matched with their case: `SLog3` is refused while `sLog3` is accepted below.
  // The refusal has to name the accepted words.
  const Json refused = app->command("set_video_look", {{"photoIds", {id}}, {"profile", "SLog3"}, {"remember", false}});
  EXPECT_NE(refused["error"].dump().find("`rec709`, `sLog2`, `sLog3`"), std::string::npos) << refused;
  EXPECT_EQ(bfx_core::json::dump(
                app->command("set_video_look", {{"photoIds", {id}}, {"lutId", "nope"}, {"remember", false}})["error"]),
            R"({"code":"not_found","message":"not found: LUT"})");
  ok("set_video_look", {{"photoIds", {id}}, {"profile", "sLog3"}, {"remember", false}});
  bfx_test::wait_until_idle(*app, project);
  const Json info = ok("video_info", {{"photoId", id}});
  // A look set on the clip itself reports the origin `clip`, where the untouched clip.mp4 reported
  // `default`, and it is no longer native, so the same path now serves a table.
  EXPECT_EQ(bfx_core::json::dump(info["look"]), R"({"profile":"sLog3","lutId":null,"origin":"clip","native":false})");
  EXPECT_EQ(text("SELECT thumb_state FROM photos WHERE id = " + std::to_string(id)), "1");
  const Json table = media("video-lut/" + std::to_string(id));
  ASSERT_EQ(table["status"], 200);
  const Bytes bytes = body(table);
  // 1,098,500 bytes are 274,625 entries of four bytes, and 274,625 is 65 cubed.
  ASSERT_EQ(bytes.size(), 1'098'500u);
  // Index 3 is the fourth byte of the first entry, and steps of four reach the same byte of each
  // later one. ASSERT stops at the first wrong byte instead of reporting thousands.
  for (std::size_t i = 3; i < bytes.size(); i += 4) ASSERT_EQ(bytes[i], 255);
}

// Answers the next file dialog with a path, or cancels it with none.
void answer(bfx_test::Headless& app, std::optional<fs::path> path) {
  // The request takes a list of answers, each a list of paths or null: one chosen file is
  // [["/x/a.mp4"]] and a cancel is [null]. It has to be sent before the command that opens the
  // dialog.
  Json queued = Json::array();
  queued.push_back(path ? Json::array({path->string()}) : Json(nullptr));
  EXPECT_EQ(app.request({{"fileDialog", queued}})["ok"], nullptr);
}

// With `csv=p=0` ffprobe prints the bare number. A clip it cannot read gives -1, which lies
// outside the caller's tolerance and so fails the comparison.
double seconds_of(const fs::path& clip) {
  const auto r = run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quote(clip));
  return r.status == 0 ? std::stod(r.out) : -1;
}

TEST_F(VideoCommands, ExportingTheMarkedPart) {
  const auto id = id_of("clip.mp4");
  // From 1000 to 3000 ms makes two seconds, the length measured on the exported file below.
  ok("set_video_marks", {{"photoId", id}, {"markInMs", 1000}, {"markOutMs", 3000}});
  const fs::path out = shoot / "clip part.mp4";
  answer(*app, out);
  EXPECT_EQ(ok("export_video_range", {{"photoId", id}}), out.string());
  // The dialog must propose the original's folder and a name made from the original's, so that
  // accepting the proposal does not hit the original itself.
  const Json dialog = app->dialogs().back();
  EXPECT_EQ(dialog["kind"], "saveFile");
  EXPECT_EQ(dialog["title"], "Export the marked part");
  EXPECT_EQ(dialog["name"], "clip part.mp4");
  EXPECT_EQ(dialog["folder"], shoot.string());
  EXPECT_EQ(bfx_core::json::dump(dialog["filters"]), R"([{"name":"MP4","extensions":["mp4"]}])");
  // The tolerance is just over one frame of 40 ms, since a cut can fall only on whole frames.
  EXPECT_NEAR(seconds_of(out), 2.0, 0.041);

  // A transport stream is saved as a QuickTime movie that decodes cleanly.
  const auto mts = id_of("00012.MTS");
  // No marks are set on this clip, and its export is accepted all the same.
  const fs::path mov = shoot / "00012 part.mov";
  answer(*app, mov);
  EXPECT_EQ(ok("export_video_range", {{"photoId", mts}}), mov.string());
  EXPECT_EQ(app->dialogs().back()["name"], "00012 part.mov");
  // With `-xerror` ffmpeg fails at the first decoding error, so status 0 means that the whole
  // movie decoded. The null output writes no file.
  EXPECT_EQ(run("ffmpeg -nostdin -v error -xerror -i " + quote(mov) + " -f null -").status, 0);

  // Refused names, and a cancel that writes nothing.
  const auto refused = [&](const fs::path& chosen) {
    answer(*app, chosen);
    return app->command("export_video_range", {{"photoId", id}})["error"]["message"].get<std::string>();
  };
  EXPECT_EQ(refused(shoot / "cut.avi"), "Save the part as an .mp4 or .mov file.");
  EXPECT_EQ(refused(shoot / "cut"), "Save the part as an .mp4 or .mov file.");
  EXPECT_EQ(refused(shoot / "clip.mp4"), "Choose another name: the original is never replaced.");
  // The link has another name in another folder, so the refusal must rest on the file it leads to
  // and not on the text of the path.
  fs::create_symlink(shoot / "clip.mp4", app->home() / "link.mp4");
  EXPECT_EQ(refused(app->home() / "link.mp4"), "Choose another name: the original is never replaced.");
  // A cancelled dialog is a success with a null result, not an error.
  answer(*app, std::nullopt);
  EXPECT_EQ(ok("export_video_range", {{"photoId", id}}), nullptr);

  // Both the title and the word added to the proposed name follow the language of the interface:
  // `clip part.mp4` becomes `clip potongan.mp4`.
  ok("set_ui_language", {{"language", "id"}});
  answer(*app, std::nullopt);
  EXPECT_EQ(ok("export_video_range", {{"photoId", id}}), nullptr);
  EXPECT_EQ(app->dialogs().back()["title"], "Ekspor bagian yang ditandai");
  EXPECT_EQ(app->dialogs().back()["name"], "clip potongan.mp4");
  // The program is shared, and other tests compare English messages, so the language is set back.
  ok("set_ui_language", {{"language", "en"}});
}

TEST_F(VideoCommands, AFailedExportLeavesTheChosenFileAsItWas) {
  const auto id = id_of("broken.mp4");
  // Overwritten only after the import: the catalogue still knows a good clip, and the export fails
  // when it comes to read the file.
  std::ofstream(shoot / "broken.mp4", std::ios::trunc) << "no longer a movie";
  const fs::path keep = app->home() / "keep.mp4";
  // The user picks a file that already exists, whose content must survive the failure.
  std::ofstream(keep) << "the photographer's own file";
  answer(*app, keep);
  const Json reply = app->command("export_video_range", {{"photoId", id}});
  EXPECT_TRUE(reply.contains("error")) << reply;
  std::ifstream in(keep);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the photographer's own file");
  // Counts the names that contain `keep`. The file itself gives one; a leftover temporary carrying
  // its name would make two.
  std::size_t beside = 0;
  for (const auto& e : fs::directory_iterator(app->home()))
    beside += e.path().filename().string().find("keep") != std::string::npos;
  EXPECT_EQ(beside, 1u);  // no temporary left beside it
}

// Quitting while a part is exported, as the window's Quit does (here the end
// of input): the export is cancelled, the program ends at once and neither
// the chosen file nor its temporary is left. The clip is long in packets
// (hours of a tiny picture), so its export lasts seconds.
TEST(VideoExportQuit, QuittingDuringASlowExportEndsItAndTheProgram) {
  // A program of its own, since this test ends it halfway through a command and the shared one
  // must live on.
  bfx_test::Headless app;
  const fs::path shoot = app.home() / "Clips";
  // A separate, empty folder for the export, so that whatever appears in it comes from the export.
  const fs::path out = app.home() / "Parts";
  fs::create_directories(shoot);
  fs::create_directories(out);
  const fs::path piece = app.home() / "piece.mp4";
  // 60 seconds at 100 frames a second are 6000 frames. Looping the piece 99 more times makes
  // 600,000, and because the loop copies the stream instead of encoding it again, the long clip is
  // made quickly.
  auto made =
      run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=16x16:rate=100 -t 60 -c:v libx264 "
          "-preset ultrafast -g 1000 -pix_fmt yuv420p " +
          quote(piece));
  ASSERT_EQ(made.status, 0) << made.err;
  made =
      run("ffmpeg -nostdin -v error -y -stream_loop 99 -i " + quote(piece) + " -c copy " + quote(shoot / "long.mp4"));
  ASSERT_EQ(made.status, 0) << made.err;
  const Json project = app.command("create_project_from_folders", {{"paths", Json::array({shoot.string()})}})["ok"];
  bfx_test::wait_until_idle(app, project["project"]["id"]);
  // Stays 0 if no catalogue was found, which the ASSERT after the loop catches. The handle opened
  // in the loop is closed at the end of its turn, well before the program is asked to quit.
  std::int64_t clip = 0;
  for (const auto& entry : fs::recursive_directory_iterator(app.home())) {
    if (entry.path().filename() != "catalog.db") continue;
    auto db = bfx_core::db::Database::open(entry.path());
    ASSERT_TRUE(db) << db.error().to_string();
    clip = *(*db)->read([](bfx_core::db::Connection& c) {
      return c.query_row("SELECT id FROM photos WHERE file_name = 'long.mp4'",
                         [](const auto& r) { return r.column_i64(0); });
    });
  }
  ASSERT_NE(clip, 0);

  // The command after this is sent without waiting for its reply, so that the test can quit while
  // the export is still running.
  answer(app, out / "long part.mp4");
  (void)app.send_command("export_video_range", {{"photoId", clip}});
  // The export has begun once its temporary is beside the chosen file.
  const auto asked = std::chrono::steady_clock::now();
  // Polls every 5 ms and gives up after 30 seconds, so that an export that never starts fails the
  // test instead of hanging it.
  while (fs::is_empty(out)) {
    ASSERT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30)) << "the export never began";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto quit = std::chrono::steady_clock::now();
  EXPECT_EQ(app.finish(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - quit, std::chrono::seconds(3));
  // The streamed message is evaluated only when the check fails, so the iterator is dereferenced
  // only if the folder holds something.
  EXPECT_TRUE(fs::is_empty(out)) << fs::directory_iterator(out)->path();
}

TEST_F(VideoCommands, WaveformsAreServedAndCached) {
  const auto waveform = [&](const std::string& file) {
    const Json reply = media("waveform/" + uuid + "/" + std::to_string(id_of(file)));
    EXPECT_EQ(reply["status"], 200) << file << ": " << reply;
    return body(reply);
  };
  const Bytes square = waveform("square.mov");
  // The size is asserted first; one second of sound gives 1200 bytes. The full-scale square wave
  // must then fill each of them with 255, and silence with 0.
  ASSERT_EQ(square.size(), 1200u);
  EXPECT_EQ(square, Bytes(1200, 255));
  const auto id = id_of("square.mov");
  // The cache spreads its files over folders named after the low byte of the id in two hex digits:
  // id 5 is kept as 05/5.bin and id 300, whose low byte is 44, as 2c/300.bin.
  const fs::path cached = app->home() / ".cache/app.brimcott.framesift/projects" / uuid / "waveforms" /
                          fmt::format("{:02x}", id & 0xff) / (std::to_string(id) + ".bin");
  EXPECT_EQ(read_bytes(cached), square);
  EXPECT_EQ(waveform("quiet.mov"), Bytes(1200, 0));
  // A clip without sound is answered with 200 and an empty body, which tells it apart from the 404
  // of an item that is no clip.
  EXPECT_TRUE(waveform("mute.mp4").empty());
  EXPECT_TRUE(waveform("00012.MTS").empty());  // AC-3 sound has no peaks to read
  const Json still = media("waveform/" + uuid + "/" + std::to_string(id_of("still.jpg")));
  EXPECT_EQ(still["status"], 404);
}

TEST_F(VideoCommands, OpeningTheOriginal) {
  const auto id = id_of("gone.mp4");
  ok("open_original", {{"photoId", id_of("hq.mov")}});
  ASSERT_FALSE(app->desktop().empty());
  EXPECT_EQ(app->desktop().back()["paths"][0], (shoot / "hq.mov").string());
  // Only the file goes; its row stays in the catalogue, so the id is still known and the message
  // has to speak of the missing original.
  fs::remove(shoot / "gone.mp4");
  EXPECT_EQ(app->command("open_original", {{"photoId", id}})["error"]["message"],
            "not found: The original file is not on this disk (moved, or the drive is not connected).");
}

// Whether anything listens on this address of the loopback network at the port.
bool listening(const char* address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // The port goes into the address in network byte order.
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &to.sin_addr);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  ::close(fd);
  return connected;
}

// The loopback route's port and token, from the address the shell was given.
std::pair<std::uint16_t, std::string> media_route(bfx_test::Headless& app) {
  const Json shell = app.request({{"shell", nullptr}})["shell"];
  EXPECT_TRUE(shell["mediaBase"].is_string()) << shell;
  // An EXPECT does not end the function, so it returns port 0 and an empty token here; the
  // callers' ASSERT on the token's 64 characters then stops the test.
  if (!shell["mediaBase"].is_string()) return {};
  const std::string base = shell["mediaBase"];
  EXPECT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
  // 17 is the length of the prefix checked above. With port 4321 and token `abcd` the text has 27
  // characters and the slash is at 21: the port is the four characters from 17, and the token the
  // 27 - 21 - 2 = 4 from 22, without the closing slash.
  const auto slash = base.find('/', 17);
  const auto port = static_cast<std::uint16_t>(std::stoi(base.substr(17, slash - 17)));
  return {port, base.substr(slash + 1, base.size() - slash - 2)};
}

TEST_F(VideoCommands, ClipsPlayFromTheLoopbackRoute) {
  const auto [port, token] = media_route(*app);
  ASSERT_EQ(token.size(), 64u);
  ASSERT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // Each header line passed in must bring its own line end; the blank line that closes the head is
  // added here.
  const auto get = [&](const std::string& target, const std::string& headers) {
    return bfx_test::lan::send_request(port, "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n");
  };
  const std::string clip = "/" + token + "/video/" + uuid + "/" + std::to_string(id_of("hq.mov"));

  // An open range from 0 covers the whole file but is still answered as a range, with 206. Without
  // a Range header, as in the localhost request below, the status is 200.
  const auto whole = get(clip, host + "Range: bytes=0-\r\n");
  ASSERT_EQ(whole.status, 206) << whole.head;
  const Bytes file = read_bytes(shoot / "hq.mov");
  EXPECT_EQ(whole.body, std::string(file.begin(), file.end()));
  EXPECT_EQ(whole.header("Cache-Control"), "no-store");
  EXPECT_EQ(whole.head.find("Access-Control"), std::string::npos);
  EXPECT_EQ(get(clip, "Host: localhost:" + std::to_string(port) + "\r\n").status, 200);

  // A transport stream comes whole, as one virtual movie that decodes cleanly.
  const auto mts =
      get("/" + token + "/video/" + uuid + "/" + std::to_string(id_of("00012.MTS")), host + "Range: bytes=0-\r\n");
  ASSERT_EQ(mts.status, 206) << mts.head;
  // The last position is inclusive: a body of N bytes is announced as 0 to N-1 of N.
  EXPECT_EQ(mts.header("Content-Range"),
            "bytes 0-" + std::to_string(mts.body.size() - 1) + "/" + std::to_string(mts.body.size()));
  EXPECT_GT(mts.body.size(), 8000u);
  const fs::path movie = app->home() / "served.mov";
  std::ofstream(movie, std::ios::binary) << mts.body;
  EXPECT_EQ(run("ffmpeg -nostdin -v error -xerror -i " + quote(movie) + " -f null -").status, 0);

  // The same 404 for a wrong token and for any other kind; 403 for another host.
  std::string wrong = token;
  // Swaps one digit for a different hex digit, so the token keeps its length and alphabet and is
  // wrong in value alone.
  wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
  const auto refused = get("/" + wrong + "/video/" + uuid + "/" + std::to_string(id_of("hq.mov")), host);
  EXPECT_EQ(refused.status, 404);
  const auto other_kind = get("/" + token + "/thumb/" + uuid + "/" + std::to_string(id_of("hq.mov")), host);
  EXPECT_EQ(other_kind.status, 404);
  // Equal bodies as well as equal statuses, so that the reply does not reveal whether the token or
  // the kind was wrong.
  EXPECT_EQ(other_kind.body, refused.body);
  // The path holds the right token in these three requests, so the refusal rests on the Host
  // header alone: a foreign name, the right address with another port, and no header at all.
  EXPECT_EQ(get(clip, "Host: example.com\r\n").status, 403);
  EXPECT_EQ(get(clip, "Host: 127.0.0.1:1\r\n").status, 403);
  EXPECT_EQ(get(clip, "").status, 403);

  EXPECT_TRUE(listening("127.0.0.1", port));
  EXPECT_FALSE(listening("127.0.0.2", port));
}

// Every client of the route is 127.0.0.1: connections of another process
// that send nothing, trickle a head or never read a refusal must not keep the
// program's own player from its clips.
TEST_F(VideoCommands, OtherLocalProcessesCannotShutThePlayerOut) {
  const auto [port, token] = media_route(*app);
  ASSERT_EQ(token.size(), 64u);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string clip = "/" + token + "/video/" + uuid + "/" + std::to_string(id_of("hq.mov"));
  std::string wrong = token;
  wrong[3] = wrong[3] == 'a' ? 'b' : 'a';

  // Holds the connections open until the test ends: 80 silent, 8 refused and 8 unfinished, 96 in
  // all.
  std::vector<bfx_test::lan::Client> others;
  for (int i = 0; i < 80; ++i) others.emplace_back(port);  // silent
  for (int i = 0; i < 8; ++i) {                            // a refused request, its answer never read
    others.emplace_back(port);
    (void)others.back().send("GET /" + wrong + "/video/" + uuid + "/1 HTTP/1.1\r\n" + host + "\r\n");
  }
  for (int i = 0; i < 8; ++i) {  // a head that never ends
    others.emplace_back(port);
    (void)others.back().send("GET /" + token.substr(0, 10));
  }
  // Checked before the clock starts, so that the measured requests really compete with 96 open
  // connections.
  for (const auto& other : others) ASSERT_TRUE(other.connected());

  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) {
    const auto reply =
        bfx_test::lan::send_request(port, "GET " + clip + " HTTP/1.1\r\n" + host + "Range: bytes=0-99\r\n\r\n");
    EXPECT_EQ(reply.status, 206) << i << ": " << reply.head;
    EXPECT_EQ(reply.body.size(), 100u) << i;
  }
  // The two seconds cover all four requests together, so the player may not have to wait for the
  // others to time out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

}  // namespace videos_commands_test
