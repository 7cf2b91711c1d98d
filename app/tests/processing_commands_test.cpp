// The folder import and processing control commands, through bfx-headless.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/tests/processing_support.hpp"
#include "core/imaging/encode.hpp"

namespace fs = std::filesystem;
using bfx_core::json::Json;
using bfx_test::Headless;
using bfx_test::wait_until_idle;

namespace processing_commands_test {

// The text is no image, which is enough for tests that look at scanning and folders: the scan
// counts such a file when its name ends in .jpg. Parent directories are made first because
// ofstream does not create them.
void make_file(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "not really a picture";
}

TEST(FolderImportTest, CreateProjectFromFoldersNamesItAfterTheFirstUsableFolder) {
  Headless app;
  bfx_test::TempDir shoot;
  make_file(shoot / "Day One/a.jpg");
  make_file(shoot / "Day One/b.JPG");
  make_file(shoot / "Day One/notes.txt");
  // Never created, and placed first in the list, so the project name has to come from the second
  // path.
  const fs::path missing = shoot / "absent";
  Json reply = app.command("create_project_from_folders",
                           {{"paths", Json::array({missing.string(), (shoot / "Day One/a.jpg").string()})}})["ok"];
  // A failed command has no usable "ok", so the test stops here instead of failing on every field
  // below.
  ASSERT_TRUE(reply.is_object()) << reply;
  EXPECT_EQ(reply["project"]["name"], "Day One");
  ASSERT_EQ(reply["outcomes"].size(), 2u);
  EXPECT_EQ(reply["outcomes"][0]["path"], missing.string());
  EXPECT_EQ(reply["outcomes"][0]["folderId"], nullptr);
  // An unusable path is reported in its own outcome, in the order the paths were given, while the
  // command as a whole succeeds.
  EXPECT_NE(reply["outcomes"][0]["error"], nullptr);
  EXPECT_EQ(reply["outcomes"][1]["path"], (shoot / "Day One").string());  // the file became its folder
  EXPECT_TRUE(reply["outcomes"][1]["folderId"].is_number_integer());
  EXPECT_EQ(reply["outcomes"][1]["error"], nullptr);
  // Only the usable path became a folder of the project; the missing one left no row.
  EXPECT_EQ(reply["project"]["folders"].size(), 1u);

  const std::int64_t project = reply["project"]["id"];
  const Json status = wait_until_idle(app, project);
  EXPECT_EQ(status["projectId"], project);
  // Only a.jpg was named, but its whole folder is imported, so b.JPG is found too, whatever the
  // case of its extension. notes.txt is not counted.
  EXPECT_EQ(status["scan"]["found"], 2);
  EXPECT_EQ(status["scan"]["added"], 2);
  EXPECT_EQ(status["activeStage"], nullptr);
  app.wait_event("engine");
  bool added = false;
  bool folders = false;
  // Looks only for the presence of the two events, since their order and number are not what this
  // test is about.
  for (const auto& e : app.events()) {
    if (e["event"] != "engine") continue;
    added = added || e["payload"]["type"] == "photosAdded";
    folders = folders || e["payload"]["type"] == "foldersChanged";
  }
  EXPECT_TRUE(added);
  EXPECT_TRUE(folders);
  EXPECT_EQ(app.finish(), 0);
}

TEST(FolderImportTest, LimitsAndRefusals) {
  Headless app;
  bfx_test::TempDir shoot;
  // A folder whose name is three spaces, used below for the default project name.
  fs::create_directories(shoot / "   ");
  // Compared with the dumped error, so the order of the keys and the exact wording count as well.
  const std::string too_many =
      R"({"code":"invalid_input","message":"between 1 and 64 folders can be imported at once"})";
  EXPECT_EQ(bfx_core::json::dump(app.command("create_project_from_folders", {{"paths", Json::array()}})["error"]),
            too_many);
  // 65 paths is one above the limit. No project exists yet, so getting this error rather than "not
  // found: project 1" shows that the number of paths is checked before the project is looked up.
  EXPECT_EQ(bfx_core::json::dump(app.command(
                "import_folders", {{"projectId", 1}, {"paths", Json(std::vector<std::string>(65, "/"))}})["error"]),
            too_many);
  // With an acceptable number of paths the same command gets as far as the project and reports it
  // missing.
  EXPECT_EQ(app.command("import_folders",
                        {{"projectId", 42}, {"paths", Json::array({shoot.path().string()})}})["error"]["message"],
            "not found: project 42");
  // A blank folder name gives the default project name.
  Json made = app.command("create_project_from_folders", {{"paths", Json::array({(shoot / "   ").string()})}})["ok"];
  EXPECT_EQ(made["project"]["name"], "Imported photos");
  const std::int64_t project = made["project"]["id"];
  // The same folder twice: two outcomes, one row; a relative path is refused alone.
  Json outcomes =
      app.command("import_folders",
                  {{"projectId", project},
                   {"paths", Json::array({(shoot / "   ").string(), "rel/dir", (shoot / "   ").string()})}})["ok"];
  ASSERT_EQ(outcomes.size(), 3u);
  // The folder was already imported when the project was made, so importing it again gives the id
  // of the existing row instead of an error.
  EXPECT_EQ(outcomes[0]["folderId"], made["project"]["folders"][0]["id"]);
  EXPECT_EQ(outcomes[1]["error"], "'rel/dir' is not an absolute path");
  // The path after the refused one is still handled, so one bad entry does not stop the rest.
  EXPECT_EQ(outcomes[2]["folderId"], outcomes[0]["folderId"]);
  // Nothing usable at all: the first path's error, no project.
  EXPECT_EQ(app.command("create_project_from_folders", {{"paths", Json::array({"rel"})}})["error"]["code"],
            "invalid_input");
  // Only the project made above is listed, so the refused creation left none behind.
  EXPECT_EQ(app.command("list_projects")["ok"].size(), 1u);
  EXPECT_EQ(app.finish(), 0);
}

TEST(FolderImportTest, ChoosePhotoFoldersGivesTheChoiceWithoutImporting) {
  Headless app;
  bfx_test::TempDir shoot;
  // Neither folder is created on disk, so the command hands back the picker's answer without
  // looking at the paths.
  const std::string a = (shoot / "A").string(), b = (shoot / "B").string();
  (void)app.request({{"fileDialog", Json::array({Json::array({a, b}), nullptr})}});
  EXPECT_EQ(app.command("choose_photo_folders")["ok"], Json::array({a, b}));
  // A cancel gives nothing; nothing was made or imported either way.
  EXPECT_EQ(app.command("choose_photo_folders")["ok"], Json::array());
  // The list is empty after a choice as well as after a cancel, which is what separates this
  // command from pick_and_import_folders.
  EXPECT_EQ(app.command("list_projects")["ok"], Json::array());
  const auto dialogs = app.dialogs();
  // The cancelled dialog is recorded too, so there is one entry for each call.
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0]["kind"], "chooseFolders");
  EXPECT_EQ(dialogs[0]["title"], "Choose photo folders");
  EXPECT_EQ(app.finish(), 0);
}

TEST(FolderImportTest, PickAndImportFoldersTakesTheFolderPickersChoice) {
  Headless app;
  bfx_test::TempDir shoot;
  make_file(shoot / "A/a.jpg");
  const std::int64_t project = app.command("create_project", {{"name", "P"}})["ok"]["id"];
  const std::string a = (shoot / "A").string();

  // Two answers queued: a choice of two entries, then a cancel.
  Json queued = app.request({{"fileDialog", Json::array({Json::array({a, "rel/x"}), nullptr})}});
  EXPECT_EQ(queued["ok"], nullptr);
  EXPECT_EQ(queued.size(), 2u) << queued;
  // Uses up the first queued answer. Its two entries are then treated like paths given to
  // import_folders, with one outcome each.
  Json outcomes = app.command("pick_and_import_folders", {{"projectId", project}})["ok"];
  ASSERT_EQ(outcomes.size(), 2u) << outcomes;
  EXPECT_EQ(outcomes[0]["path"], a);
  EXPECT_TRUE(outcomes[0]["folderId"].is_number_integer());
  EXPECT_EQ(outcomes[1]["error"], "'rel/x' is not an absolute path");
  // The cancel, then a dialog with nothing queued (cancelled too): empty
  // lists, and the project is not even read.
  EXPECT_EQ(app.command("pick_and_import_folders", {{"projectId", project}})["ok"], Json::array());
  EXPECT_EQ(app.command("pick_and_import_folders", {{"projectId", 999}})["ok"], Json::array());
  // A choice for a project that does not exist fails.
  (void)app.request({{"fileDialog", Json::array({Json::array({a})})}});
  EXPECT_EQ(app.command("pick_and_import_folders", {{"projectId", 999}})["error"]["message"], "not found: project 999");

  const auto dialogs = app.dialogs();
  // One entry for each call so far: the choice, the queued cancel, the dialog with nothing queued,
  // and the choice for the missing project.
  ASSERT_EQ(dialogs.size(), 4u);
  // The path is dumped as JSON before it is joined in, so that any character needing an escape is
  // written the same way on both sides.
  EXPECT_EQ(bfx_core::json::dump(dialogs[0]),
            R"({"kind":"chooseFolders","title":"Import photo folders","filters":[],"answer":[)" +
                bfx_core::json::dump(Json(a)) + R"(,"rel/x"]})");
  EXPECT_EQ(dialogs[1]["answer"], nullptr);
  EXPECT_EQ(dialogs[2]["answer"], nullptr);
  EXPECT_EQ(dialogs[3]["answer"], Json::array({a}));

  // In Indonesian the picker's title is the Indonesian one.
  (void)app.command("set_ui_language", {{"language", "id"}});
  // Nothing is queued, so this dialog counts as cancelled. It is still recorded with its title,
  // which is all the next check needs.
  EXPECT_EQ(app.command("pick_and_import_folders", {{"projectId", project}})["ok"], Json::array());
  EXPECT_EQ(app.dialogs().back()["title"], "Impor folder foto");

  // Answers that are not arrays of paths are refused whole.
  for (const Json& bad : {Json("x"), Json::array({Json::array({1})}), Json::array({"a"})}) {
    // The three cases are a value that is no array, a choice holding a number instead of a path,
    // and a bare string where null or an array of paths is expected.
    Json refused = app.request({{"fileDialog", bad}});
    EXPECT_TRUE(refused.contains("error")) << refused;
  }
  // An empty list shows that none of the refused answers was queued; a queued one would have been
  // used up here.
  EXPECT_EQ(app.command("pick_and_import_folders", {{"projectId", project}})["ok"], Json::array());

  // The choice of folder A started an import, so the test lets that work end before it closes the
  // program.
  wait_until_idle(app, project);
  EXPECT_EQ(app.finish(), 0);
}

TEST(ProcessingControlTest, StatusResumeCancelRescanAndPriorities) {
  Headless app;
  bfx_test::TempDir shoot;
  make_file(shoot / "x.jpg");
  const std::int64_t project = app.command("create_project", {{"name", "P"}})["ok"]["id"];
  // An unknown project: idle status, cancel and priorities change nothing, resume and rescan fail.
  EXPECT_EQ(
      bfx_core::json::dump(app.command("processing_status", {{"projectId", 77}})["ok"]),
      R"({"projectId":77,"running":false,"activeStage":null,"scan":null,"stages":[],"cancelled":false,"lastError":null})");
  EXPECT_EQ(app.command("cancel_processing", {{"projectId", 77}})["ok"], nullptr);
  // A long list made of 600 copies of one id is accepted without an error, even for a project that
  // does not exist.
  EXPECT_EQ(app.command("prioritize_photos", {{"projectId", 77}, {"ids", Json(std::vector<int>(600, 1))}})["ok"],
            nullptr);
  EXPECT_EQ(app.command("resume_processing", {{"projectId", 77}})["error"]["code"], "not_found");
  EXPECT_EQ(app.command("rescan_project", {{"projectId", 77}})["error"]["message"], "not found: project 77");

  (void)app.command("import_folders", {{"projectId", project}, {"paths", Json::array({shoot.path().string()})}});
  wait_until_idle(app, project);
  // Written only after the first run is idle, so that the rescan is the one to find it.
  make_file(shoot / "y.jpg");
  EXPECT_EQ(app.command("rescan_project", {{"projectId", project}})["ok"], nullptr);
  Json status = wait_until_idle(app, project);
  // The numbers belong to the latest scan alone: y.jpg is the one added and x.jpg the one
  // unchanged. Totals over both scans would give two added.
  EXPECT_EQ(status["scan"]["added"], 1);
  EXPECT_EQ(status["scan"]["unchanged"], 1);
  EXPECT_EQ(app.command("resume_processing", {{"projectId", project}})["ok"], nullptr);
  EXPECT_EQ(app.command("cancel_processing", {{"projectId", project}})["ok"], nullptr);
  status = wait_until_idle(app, project);
  // The resumed run may end before the cancel reaches it, so the test checks only that nothing is
  // running and does not look at "cancelled".
  EXPECT_FALSE(status["running"].get<bool>());
  // An argument of the wrong type gives a plain string as the error, not the object with code and
  // message that the commands return for a missing project.
  EXPECT_EQ(app.command("prioritize_photos", {{"projectId", project}, {"ids", "x"}})["error"].is_string(), true);
  EXPECT_EQ(app.finish(), 0);
}

TEST(ProcessingControlTest, RemoveFolderDropsItsPicturesAndRestarts) {
  Headless app;
  bfx_test::TempDir shoot;
  std::vector<std::uint8_t> jpeg;
  {
    // Real JPEG data this time, because the test counts thumbnails and the text from make_file
    // could not be decoded into one. The picture is 32 by 24 in plain grey, three bytes per pixel.
    bfx_core::imaging::RgbPicture p{32, 24, std::vector<std::uint8_t>(32 * 24 * 3, 128)};
    jpeg = *bfx_core::imaging::encode::encode_jpeg(p, 80);
  }
  for (const char* name : {"A/1.jpg", "A/2.jpg", "B/3.jpg"}) {
    fs::create_directories((shoot / name).parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the import reads it.
    std::ofstream(shoot / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  }
  Json made = app.command("create_project_from_folders",
                          {{"paths", Json::array({(shoot / "A").string(), (shoot / "B").string()})}})["ok"];
  const std::int64_t project = made["project"]["id"];
  const std::string uuid = made["project"]["uuid"];
  // Outcomes follow the order of the paths given, so the first one is folder A.
  const std::int64_t folder_a = made["outcomes"][0]["folderId"];
  wait_until_idle(app, project);
  const fs::path thumbs = app.home() / ".cache/app.brimcott.framesift/projects" / uuid / "thumbs";
  // Counts files at any depth below thumbs and skips the directories. The iterator throws when
  // thumbs does not exist.
  auto cached = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(thumbs)) n += e.is_regular_file() ? 1 : 0;
    return n;
  };
  EXPECT_EQ(cached(), 3u);

  // The folder exists but the project does not, and the next check has it the other way round.
  // Neither may remove anything, which the later count would show.
  EXPECT_EQ(app.command("remove_folder", {{"projectId", 99}, {"folderId", folder_a}})["error"]["code"], "not_found");
  EXPECT_EQ(bfx_core::json::dump(app.command("remove_folder", {{"projectId", project}, {"folderId", 999}})["error"]),
            R"({"code":"not_found","message":"not found: folder 999"})");
  EXPECT_EQ(app.command("remove_folder", {{"projectId", project}, {"folderId", folder_a}})["ok"], nullptr);
  // Checked straight after the reply, without waiting for idle: the cached thumbnails of 1.jpg and
  // 2.jpg are gone by the time the command answers, and the one of 3.jpg stays.
  EXPECT_EQ(cached(), 1u);
  const Json status = wait_until_idle(app, project);
  EXPECT_EQ(status["projectId"], project);
  EXPECT_EQ(status["stages"][0]["total"], 1);  // the run started again over what is left
  EXPECT_EQ(app.command("project_drives", {{"projectId", project}})["ok"], Json::array());
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace processing_commands_test
