// Card ingest through bfx-headless: a card made as a folder under a
// temporary root and listed in a mount table of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "app/tests/headless_driver.hpp"
#include "core/ingest/tests/fixture.hpp"
#include "core/tests/test_support.hpp"

namespace ingest_commands_test {

using Json = bfx_core::json::Json;
namespace fs = std::filesystem;
using namespace ingest_test;

// A folder on another drive than the temporary folder (tmpfs), removed with its contents.
struct OtherDriveDir {
  fs::path path_;
  OtherDriveDir() {
    // mkdtemp overwrites the six X in place, so the string must be writable. On failure path_
    // stays empty, and SetUp takes that as a reason to skip.
    std::string pattern = "/dev/shm/bfx-card-XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~OtherDriveDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor. The
    // empty check keeps a folder that was never made from being removed.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }
};

// Two paths are on one drive when their st_dev numbers agree. A path that cannot be read gives
// false, the same answer as two different drives.
bool same_device(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// SetUp fills the card, writes the mount table that names it and only then starts the app, whose
// environment points at that table. Each test gets a fresh card, destination and backup.
struct IngestCommandsTest : ::testing::Test {
  OtherDriveDir root;      // the card's mount table and mount point: nothing may be written on the card's drive
  bfx_test::TempDir disk;  // destination and backup
  fs::path card() const { return root / "mnt/CARD"; }
  fs::path dest() const { return disk / "Photos"; }
  fs::path backup() const { return disk / "Backup"; }
  // Declared last and so destroyed first: the app is gone before the folders it works in are
  // removed.
  std::unique_ptr<bfx_test::Headless> app;

  void SetUp() override {
    // A skip in SetUp returns at once and the test body does not run, so no test meets a null app.
    if (root.path().empty() || same_device(root.path(), disk.path())) GTEST_SKIP() << "no second drive for the card";
    // The Exif dates and camera names made here decide the day and camera folders expected below.
    // Three Canon JPEGs and one Nikon fall on two days, 17 and 18 May.
    write_bytes(card() / "DCIM/100CANON/IMG_0001.JPG", exif_jpeg({"2024:05:17 10:00:00", "Canon", "Canon EOS R5", {}}));
    // The RAF and the xmp share the stem of IMG_0001.JPG, and the renamed copies are expected to
    // share its number 0001 too.
    write_text(card() / "DCIM/100CANON/IMG_0001.RAF", "FUJIFILMCCD-RAW not really");
    write_text(card() / "DCIM/100CANON/IMG_0001.xmp", "<x:xmpmeta/>");
    write_bytes(card() / "DCIM/100CANON/IMG_0002.JPG",
                exif_jpeg({"2024:05:17 10:05:00", "Canon", "Canon EOS R5", {}}, 5000));
    write_bytes(card() / "DCIM/100CANON/IMG_0003.JPG", exif_jpeg({"2024:05:18 09:00:00", "Canon", "Canon EOS R5", {}}));
    write_bytes(card() / "DCIM/101NIKON/DSC_0001.JPG",
                exif_jpeg({"2024:05:17 11:00:00", "NIKON CORPORATION", "NIKON Z 8", {}}));
    write_bytes(card() / "PRIVATE/M4ROOT/CLIP/C0001.MP4", pattern(300000, 3));
    write_text(card() / "PRIVATE/M4ROOT/CLIP/C0001M01.XML", "<NonRealTimeMeta/>");
    // The only file here that an ingest does not copy. The card status later counts it under
    // "others".
    write_text(card() / "DCIM/notes.txt", "notes");
    set_mtime(card() / "PRIVATE/M4ROOT/CLIP/C0001.MP4", 1715947200, 987654321);  // 2024-05-17 12:00 UTC
    // This is 10:00 UTC, two hours before the clip's time. The first test expects both the seconds
    // and the nanoseconds on the copy.
    set_mtime(card() / "DCIM/100CANON/IMG_0001.RAF", 1715940000, 123456789);
    // One line in the layout of Linux's mountinfo: the fifth field is the mount point, and the
    // type and device follow the lone dash. Spaces separate the fields, so the card's path must
    // hold none.
    write_text(root / "mountinfo", "36 35 8:1 / " + card().string() + " rw,relatime shared:1 - vfat /dev/sdb1 rw\n");
    // Only these two folders are made on the disk. The status check in the first test relies on
    // "Unplugged" not existing there.
    fs::create_directories(dest());
    fs::create_directories(backup());
    // With TZ set to UTC, file times fall on the same day whatever the zone of the machine that
    // runs the test.
    app = std::make_unique<bfx_test::Headless>(
        fs::path(), std::map<std::string, std::string>{{"BFX_INGEST_MOUNTINFO", (root / "mountinfo").string()},
                                                       {"BFX_INGEST_CARD_ROOT", root.path().string()},
                                                       {"TZ", "UTC"}});
  }

  // The app reports a source by its resolved path, so the tests compare and send that form.
  // canonical throws if DCIM does not exist yet.
  std::string dcim() const { return fs::canonical(card() / "DCIM").string(); }
  Json options(bool rename = true) const {
    Json o = Json::object();
    o["jobName"] = "Wedding";
    o["jobFolder"] = true;
    o["rename"] = rename;
    return o;
  }
  // Each inner array answers one folder dialog, in order: the first pick gets the destination, the
  // second the backup. Swapping the two picks below would swap the folders. A failed ASSERT leaves
  // only this helper, not the test that called it.
  void choose_targets() {
    ASSERT_EQ(app->request(Json{{"fileDialog", Json::array({Json::array({dest().string()}),
                                                            Json::array({backup().string()})})}})["ok"],
              nullptr);
    EXPECT_EQ(app->command("pick_ingest_folder", {{"purpose", "destination"}})["ok"], dest().string());
    EXPECT_EQ(app->command("pick_ingest_folder", {{"purpose", "backup"}})["ok"], backup().string());
  }
  // The final event of the job.
  Json finished(std::int64_t job) {
    // Waits without a time limit, so call it only with a number that start_ingest has returned.
    // Filtering by number keeps the end of job 1 from being taken for that of job 2.
    for (;;) {
      for (const auto& e : app->events()) {
        if (e["event"] == "ingest" && e["payload"]["jobId"] == job && e["payload"]["type"] != "progress")
          return e["payload"];
      }
      (void)app->command("get_ingest_settings");  // reads on until the event arrives
    }
  }
};

std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.push_back(e.path().lexically_relative(root).string());
  }
  // Directory iteration has no fixed order, so the list is sorted before it is compared with a
  // literal one.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(IngestCommandsTest, CardIsListedPreviewedCopiedVerifiedAndCheckedBeforeFormatting) {
  const Json sources = app->command("list_ingest_sources")["ok"];
  // An ASSERT, because the lines below index the first entry.
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0]["path"], dcim());
  EXPECT_EQ(sources[0]["name"], "CARD");
  EXPECT_EQ(sources[0]["card"], true);
  // Four JPEGs and the RAF make five. The xmp and the clip's XML are copied later but count as
  // neither photo nor video.
  EXPECT_EQ(sources[0]["photos"], 5);
  EXPECT_EQ(sources[0]["videos"], 1);
  EXPECT_EQ(sources[0]["videoBytes"], 300000);
  EXPECT_EQ(sources[0]["sample"]["fileName"], "IMG_0001.JPG");
  EXPECT_EQ(sources[0]["sample"]["date"], "2024-05-17");

  Json preview_options = options();
  // Set for the preview alone. The job below runs with plain options(), so its copies have no
  // camera level.
  preview_options["cameraFolders"] = true;
  const Json preview = app->command("preview_ingest", {{"source", dcim()}, {"options", preview_options}})["ok"];
  // Each folder becomes path|depth|key|photos|videos. A camera key contains bars itself and ends
  // in one, hence the "||" before the count. Counts belong to the folder itself, not its children:
  // the Canon folder of 17 May has 3 (two JPEGs and the RAF) while the day above it has 0.
  std::vector<std::string> shown;
  for (const auto& f : preview["folders"]) {
    shown.push_back(f["path"].get<std::string>() + "|" + std::to_string(f["depth"].get<int>()) + "|" +
                    f["key"].get<std::string>() + "|" + std::to_string(f["photos"].get<int>()) + "|" +
                    std::to_string(f["videos"].get<int>()));
  }
  EXPECT_EQ(shown,
            (std::vector<std::string>{"Wedding|0|job|0|0", "Wedding/2024-05-17|1|day:2024-05-17|0|0",
                                      "Wedding/2024-05-17/Canon EOS R5|2|camera:Canon|Canon EOS R5||3|0",
                                      "Wedding/2024-05-17/NIKON Z 8|2|camera:NIKON CORPORATION|NIKON Z 8||1|0",
                                      "Wedding/2024-05-17/Video|2|video|0|1", "Wedding/2024-05-18|1|day:2024-05-18|0|0",
                                      "Wedding/2024-05-18/Canon EOS R5|2|camera:Canon|Canon EOS R5||1|0"}));

  choose_targets();
  const Json started = app->command(
      "start_ingest",
      {{"source", dcim()}, {"destination", dest().string()}, {"backup", backup().string()}, {"options", options()}});
  ASSERT_EQ(started["ok"], 1) << bfx_core::json::dump(started);
  const Json end = finished(1);
  ASSERT_EQ(end["type"], "finished") << bfx_core::json::dump(end);
  const Json& summary = end["summary"];
  // Eight is five photos, one clip, the xmp and the XML; notes.txt is left out.
  EXPECT_EQ(summary["copied"], 8);
  EXPECT_EQ(summary["backedUp"], 8);
  EXPECT_EQ(summary["issues"], Json::array());
  EXPECT_EQ(summary["folders"], Json::array({Json{{"path", (dest() / "Wedding").string()}, {"recursive", true}}}));
  EXPECT_EQ(end["projectCreated"], true);
  EXPECT_EQ(end["importError"], nullptr);
  // Collecting the keys in payload order checks their sequence as well as which ones are there.
  std::vector<std::string> keys;
  for (const auto& [key, value] : end.items()) keys.push_back(key);
  // The envelope's keys come first, then the end's record.
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "jobId", "summary", "projectId", "projectCreated", "importError"}));
  const Json projects = app->command("list_projects")["ok"];
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0]["name"], "Wedding");
  EXPECT_EQ(projects[0]["id"], end["projectId"]);

  // Both targets must hold the same tree. Numbers follow the shooting time and run on across days:
  // the Nikon picture of 11:00 is 0003 and the one of 18 May is 0004. Videos and their XML keep
  // the card's names.
  for (const fs::path& target : {dest(), backup()}) {
    EXPECT_EQ(
        files_below(target / "Wedding"),
        (std::vector<std::string>{"2024-05-17/2024-05-17_Wedding_0001.JPG", "2024-05-17/2024-05-17_Wedding_0001.RAF",
                                  "2024-05-17/2024-05-17_Wedding_0001.xmp", "2024-05-17/2024-05-17_Wedding_0002.JPG",
                                  "2024-05-17/2024-05-17_Wedding_0003.JPG", "2024-05-17/Video/C0001.MP4",
                                  "2024-05-17/Video/C0001M01.XML", "2024-05-18/2024-05-18_Wedding_0004.JPG"}));
  }
  const fs::path raf = dest() / "Wedding/2024-05-17/2024-05-17_Wedding_0001.RAF";
  EXPECT_EQ(read_bytes(raf), read_bytes(card() / "DCIM/100CANON/IMG_0001.RAF"));
  EXPECT_EQ(read_bytes(dest() / "Wedding/2024-05-17/Video/C0001.MP4"),
            read_bytes(card() / "PRIVATE/M4ROOT/CLIP/C0001.MP4"));
  // stat is used for its nanosecond field: the copy must carry the card file's modification time
  // exactly.
  struct stat st {};
  ASSERT_EQ(::stat(raf.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1715940000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  // The log lies in the destination itself, beside the job folder, so the listing of "Wedding"
  // above did not include it. Its paths must be relative, as the pattern refuses a leading slash.
  std::ifstream log(dest() / ".brimcott-ingest.jsonl");
  const std::regex shape(
      R"(^\{"name":"[^"]*","size":\d+,"time":-?\d+,"blake3":"[0-9a-f]{64}","path":"[^/][^"]*","at":\d+\}$)");
  int lines = 0;
  for (std::string line; std::getline(log, line); ++lines) EXPECT_TRUE(std::regex_match(line, shape)) << line;
  // One line per copied file. A log that could not be opened would give 0 and fail here.
  EXPECT_EQ(lines, 8);

  // A second run copies nothing.
  const Json again = app->command(
      "start_ingest",
      {{"source", dcim()}, {"destination", dest().string()}, {"backup", backup().string()}, {"options", options()}});
  ASSERT_EQ(again["ok"], 2);
  const Json second = finished(2);
  EXPECT_EQ(second["summary"]["copied"], 0);
  EXPECT_EQ(second["summary"]["skipped"], 8);

  auto status = [&](const fs::path& back) {
    return app->command("ingest_card_status",
                        {{"source", dcim()}, {"destination", dest().string()}, {"backup", back.string()}})["ok"];
  };
  // Nothing is missing, yet the one file that was not copied is enough to withhold safeToFormat.
  // Removing it below turns the answer to true.
  Json with_notes = status(backup());
  EXPECT_EQ(with_notes["others"], 1);
  EXPECT_EQ(with_notes["missing"], 0);
  EXPECT_EQ(with_notes["safeToFormat"], false);
  fs::remove(card() / "DCIM/notes.txt");
  EXPECT_EQ(status(backup())["safeToFormat"], true);
  // The backup folder does not exist, so the reply names it and withholds safeToFormat, although
  // the destination holds every file.
  const Json unplugged = status(disk / "Unplugged");
  EXPECT_EQ(unplugged["unplugged"], "Unplugged");
  EXPECT_EQ(unplugged["safeToFormat"], false);
  EXPECT_EQ(app->finish(), 0);
}

TEST_F(IngestCommandsTest, RefusalsInTheirOwnWords) {
  // The destination exists, but no dialog has picked it in this run, and that alone gets it
  // refused.
  const Json unchosen =
      app->command("start_ingest", {{"source", dcim()}, {"destination", dest().string()}, {"options", options()}});
  EXPECT_EQ(unchosen["error"]["code"], "invalid_input");
  EXPECT_EQ(unchosen["error"]["message"], "Choose the folder with \u201cChoose\u2026\u201d first.");
  ASSERT_EQ(app->request(Json{{"fileDialog", Json::array({Json::array({app->home().string()})})}})["ok"], nullptr);
  // Picking the app's own home succeeds; the refusal comes only when the ingest is started.
  EXPECT_EQ(app->command("pick_ingest_folder", {{"purpose", "destination"}})["ok"], app->home().string());
  const Json home =
      app->command("start_ingest", {{"source", dcim()}, {"destination", app->home().string()}, {"options", options()}});
  EXPECT_EQ(home["error"]["message"], "This folder holds the app's own catalog or cache. Choose another folder.");
  const Json not_card = app->command("eject_card", {{"source", dest().string()}});
  EXPECT_EQ(not_card["error"]["message"], "Only a memory card can be ejected here.");
  const Json unknown = app->command("reveal_ingest", {{"jobId", 7}});
  EXPECT_EQ(unknown["error"]["code"], "not_found");
  // Cancelling a job number that was never given out is accepted quietly, while revealing it is an
  // error.
  EXPECT_EQ(app->command("cancel_ingest", {{"jobId", 7}})["ok"], nullptr);
  // The leading space makes this path relative, and it is refused in the same words as a folder
  // nobody chose.
  const Json relative =
      app->command("preview_ingest", {{"source", dcim()}, {"destination", " /x"}, {"options", options()}});
  EXPECT_EQ(relative["error"]["message"], "Choose the folder with \u201cChoose\u2026\u201d first.");
  EXPECT_EQ(app->command("preview_ingest", {{"source", dest().string()}, {"options", options()}})["error"]["message"],
            "Choose the folder with \u201cChoose\u2026\u201d first.");
  Json every_day = options();
  // These two days cover everything datable on the card, so nothing is left to copy. The start
  // still returns a number and the refusal arrives as the job's "failed" event.
  every_day["skipDays"] = Json::array({"2024-05-17", "2024-05-18"});
  choose_targets();
  const Json started =
      app->command("start_ingest", {{"source", dcim()}, {"destination", dest().string()}, {"options", every_day}});
  // The refused starts above used up no number, so this job is the first.
  ASSERT_EQ(started["ok"], 1);
  const Json end = finished(1);
  EXPECT_EQ(end["type"], "failed");
  EXPECT_EQ(end["error"],
            (Json{{"code", "invalid_input"}, {"message", "None of the chosen days has photos or videos to copy."}}));
  // The remembered destination is accepted after a restart without a dialog.
  EXPECT_EQ(app->command("get_ingest_settings")["ok"]["destination"], dest().string());
  EXPECT_EQ(app->finish(), 0);
}

TEST_F(IngestCommandsTest, AfterAKillMidCopyANewStartCopiesTheRestUnderTheSameNames) {
  // Six files of 24 MiB, 144 MiB together, give the copying enough work to be interrupted. Each
  // has its own seed, so a mix-up of contents would show in the byte comparison.
  for (int i = 0; i < 6; ++i) {
    write_bytes(card() / "DCIM/102BIG" / ("BIG_000" + std::to_string(i) + ".JPG"),
                pattern(24 << 20, std::uint8_t(10 + i)));
  }
  // The home is kept outside the app so that the second launch finds what the first one stored.
  bfx_test::TempDir home;
  const std::map<std::string, std::string> env{{"BFX_INGEST_MOUNTINFO", (root / "mountinfo").string()},
                                               {"BFX_INGEST_CARD_ROOT", root.path().string()},
                                               {"TZ", "UTC"}};
  app = std::make_unique<bfx_test::Headless>(home.path(), env);
  choose_targets();
  ASSERT_EQ(app->command("start_ingest",
                         {{"source", dcim()}, {"destination", dest().string()}, {"options", options(false)}})["ok"],
            1);
  // Killed once the copying has begun (or has ended, on a fast disk).
  for (bool copying = false; !copying;) {
    for (const auto& e : app->events()) {
      const Json& p = e["payload"];
      if (e["event"] == "ingest" && (p["type"] != "progress" || p["progress"]["phase"] == "copying")) copying = true;
    }
    if (!copying) (void)app->command("get_ingest_settings");
  }
  app->kill();
  for (const auto& e : fs::recursive_directory_iterator(dest())) {
    // Dot names such as the log are passed over. Any other file must have a namesake on the card,
    // so an unfinished copy under a plain name would fail below.
    if (!e.is_regular_file() || e.path().filename().string().starts_with(".")) continue;
    const fs::path name = e.path().filename();
    fs::path original;
    // Looking up by file name alone works because renaming is off and no two files on the card
    // share a name.
    for (const auto& c : fs::recursive_directory_iterator(card())) {
      if (c.path().filename() == name) original = c.path();
    }
    ASSERT_FALSE(original.empty()) << name;
    EXPECT_EQ(read_bytes(e.path()), read_bytes(original)) << name;  // every final name is a verified copy
  }

  // After the restart the remembered destination needs no dialog.
  app = std::make_unique<bfx_test::Headless>(home.path(), env);
  const Json started =
      app->command("start_ingest", {{"source", dcim()}, {"destination", dest().string()}, {"options", options(false)}});
  // Job numbers begin at 1 again in the new process.
  ASSERT_EQ(started["ok"], 1) << bfx_core::json::dump(started);
  const Json end = finished(1);
  ASSERT_EQ(end["type"], "finished");
  EXPECT_EQ(end["summary"]["issues"], Json::array());
  // The eight files from SetUp and the six big ones make 14. How they split between copied and
  // skipped depends on when the kill struck, so only the sum is fixed.
  EXPECT_EQ(end["summary"]["copied"].get<int>() + end["summary"]["skipped"].get<int>(), 14);
  for (const auto& e : fs::recursive_directory_iterator(dest())) {
    const std::string name = e.path().filename().string();
    // Hidden names are looked at here too: the second run must leave no part file behind, nor a
    // second copy with a bracketed suffix beside the first.
    EXPECT_FALSE(name.ends_with(".bfx-part")) << name;
    EXPECT_EQ(name.find(" ("), std::string::npos) << name;
  }
  EXPECT_EQ(read_bytes(dest() / "Wedding/2024-05-17/Video/C0001.MP4"),
            read_bytes(card() / "PRIVATE/M4ROOT/CLIP/C0001.MP4"));
  EXPECT_EQ(app->finish(), 0);
}

}  // namespace ingest_commands_test
