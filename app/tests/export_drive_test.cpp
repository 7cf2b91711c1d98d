// Exports to Google Drive in process, with a fake Drive client and a fake
// upload queue managed as the Drive module will manage the real ones: the
// written folder is queued once with its name, target and withheld count; a
// cancelled run, a run that wrote no photo and a refused queue remove the
// folder; refusals before the run leave no folder behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/drive/drive.hpp"
#include "app/drive/uploads.hpp"
#include "app/tests/app_fixture.hpp"
#include "app/tests/drive_fakes.hpp"
#include "core/catalog/projects.hpp"
#include "core/export/options.hpp"
#include "core/imaging/encode.hpp"
#include "core/log.hpp"
#include "core/privacy/tests/faces_fixture.hpp"

namespace export_drive_test {

namespace fs = std::filesystem;
namespace drive = brimcott_framesift_lib::drive;
using bfx_core::CoreError;
using bfx_core::fail;
using bfx_core::Result;
using bfx_core::Status;
using bfx_core::json::Json;

// Serves both as the error the fakes are told to return and as the message the tests expect back,
// so a match shows that the text passes through the export unchanged.
const std::string kConnectFirst = "Connect Google Drive first (Settings \u203a Google Drive, or the export dialog).";

using FakeDrive = bfx_test::FakeDrive;
using FakeUploads = bfx_test::FakeUploads;

// Encodes a w by h picture with a fixed byte pattern, so the same size gives the same input on
// every run. If encoding fails, the test is marked failed and an empty vector comes back, so
// callers go on without a valid picture.
std::vector<std::uint8_t> jpeg(std::uint32_t w, std::uint32_t h) {
  // Widening w first makes the whole product a size_t, so it is not computed in 32 bits.
  bfx_core::imaging::RgbPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  // The pattern runs through 0 to 250 and wraps: index 35 gives 245, and index 36 gives 252 % 251
  // = 1.
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
  auto encoded = bfx_core::imaging::encode::encode_jpeg(p, 85);
  EXPECT_TRUE(encoded.has_value());
  return encoded ? *encoded : std::vector<std::uint8_t>{};
}

// A program with a project whose folder holds the photos the test makes.
struct Rig {
  // Which of the two services the program has.
  Rig(bool client = true, bool queue = true) {
    // A service that is not managed here is absent for the program, though the fake object still
    // exists in the rig. Tests can therefore ask it what was called in either case.
    if (client) {
      EXPECT_TRUE(fixture.app.states().manage<drive::Drive>(fake_drive));
    }
    if (queue) {
      EXPECT_TRUE(fixture.app.states().manage<drive::uploads::Uploads>(fake_uploads));
    }
    // The rig writes its rows through the same database handle the program uses, so the export
    // sees them without an import. The project must come first, since the folder row and later the
    // photo rows carry its id.
    db = fixture.state->db;
    project = bfx_core::catalog::projects::create(*db, "Wedding", std::nullopt)->id;
    shoot = fixture.home / "shoot";
    fs::create_directories(shoot);
    folder = insert(
        "INSERT INTO project_folders (project_id, path, recursive, added_at, status) "
        "VALUES (?1, ?2, 1, 1, 'ok')",
        project, shoot.string());
  }

  // Runs one statement in a write and returns the id of the new row. A failure marks the test
  // failed and gives 0, which later inserts would then use as an id.
  template <class... Values>
  std::int64_t insert(const std::string& sql, const Values&... values) {
    auto id = db->write([&](bfx_core::db::Connection& c) -> Result<std::int64_t> {
      if (auto ok = c.execute(sql, values...); !ok) return fail(ok.error());
      // Read on the same connection and inside the same write, so the id belongs to the row just
      // inserted.
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(id) << id.error().to_string();
    return id ? *id : 0;
  }
  // A photo whose processing is done; without bytes its original is missing.
  std::int64_t photo(const std::string& name, const std::optional<std::vector<std::uint8_t>>& bytes) {
    const fs::path path = shoot / name;
    if (bytes) {
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    }
    // A photo without bytes still gets a row and a nonzero size; only the file at its path is
    // absent. That is how a test gets an original the export cannot reach.
    const std::int64_t size = bytes ? static_cast<std::int64_t>(bytes->size()) : 1;
    // ?4 fills both rel_path and file_name because the photos lie directly in the shoot folder.
    // Width and height are fixed at 64 by 48 whatever the real picture measures, so a 32 by 48
    // file is also recorded as 64 by 48.
    const std::int64_t id = insert(
        "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
        "file_mtime, imported_at, meta_state, thumb_state, hash_state, analysis_state, ai_state, face_state, width, "
        "height) VALUES (?1, ?2, ?3, ?4, ?4, 'jpg', 'jpeg', ?5, 1, 1, 1, 1, 1, 1, 1, 1, 64, 48)",
        project, folder, path.string(), name, size);
    insert("INSERT INTO selections (photo_id, updated_at) VALUES (?1, 1)", id);
    return id;
  }

  bfx_test::AppFixture::Answer start(const Json& ids, const Json& options,
                                     const std::optional<std::string>& drive_folder = std::nullopt) {
    // The destination stays empty because toDrive is set: the export writes into a folder made by
    // the upload queue, not one named by the caller.
    Json args = {{"projectId", project},
                 {"scope", {{"type", "photos"}, {"ids", ids}}},
                 {"options", options},
                 {"destination", ""},
                 {"toDrive", true}};
    // The key is added only when a value is given, so a request without a Drive folder and one
    // with an empty id are separate inputs, and the first test covers both.
    if (drive_folder) args["driveFolder"] = *drive_folder;
    return fixture.call("start_export", args);
  }
  // The last event of the job, once its body has returned.
  Json outcome(std::int64_t job) {
    std::optional<Json> found;
    // The check goes through the recorded events again on each call, so an event sent before the
    // wait began is found too. Matching on jobId keeps apart several runs of one rig.
    const bool ended = fixture.host->wait_for([&](bfx_test::FakeHost& h) {
      for (const auto& e : h.events_named("export")) {
        if (e.payload["jobId"] == job && e.payload["type"] != "progress") found = e.payload;
      }
      return found.has_value();
    });
    EXPECT_TRUE(ended) << "export " << job << " sent no last event";
    // The last event can arrive while the job's body is still running. Waiting for the body lets
    // callers look at the folders and the queue without racing its cleanup. A job that is no
    // longer found needs no wait.
    if (auto record = fixture.app.jobs().find("export", job)) (void)fixture.app.jobs().wait(record->id);
    return found.value_or(Json());
  }
  // The upload folders on disk.
  std::vector<std::string> upload_folders() const {
    std::vector<std::string> out;
    // With an error code the iterator does not throw, so a root that does not exist gives an empty
    // list.
    std::error_code ec;
    for (fs::directory_iterator it(fake_uploads->root(), ec), end; !ec && it != end; it.increment(ec)) {
      out.push_back(it->path().filename().string());
    }
    return out;
  }

  // Members are built in the order they are declared, and the upload fake's root is derived from
  // fixture.home, so the fixture must stay above it.
  bfx_test::AppFixture fixture;
  // Shared ownership lets the program and the test hold the same fake: the test sets errors on it
  // before a run and reads the recorded calls afterwards.
  std::shared_ptr<FakeDrive> fake_drive = std::make_shared<FakeDrive>();
  std::shared_ptr<FakeUploads> fake_uploads = std::make_shared<FakeUploads>(fixture.home / "data" / "drive-uploads");
  std::shared_ptr<bfx_core::db::Database> db;
  std::int64_t project = 0;
  std::int64_t folder = 0;
  fs::path shoot;
};

TEST(ExportDriveTest, WrittenPhotosAreQueuedOnceInTheirNamedFolder) {
  Rig rig;
  const fs::path remembered = rig.fixture.home / "out";
  fs::create_directories(remembered);
  // Stores an ordinary folder before the Drive run, so the check of the preferences further down
  // can show that the run did not overwrite it.
  ASSERT_TRUE(bfx_core::exports::save_preferences(
      *rig.db, {bfx_core::exports::ExportFormat::Originals, {}, remembered.string(), false}));
  const auto a = rig.photo("IMG_1.jpg", jpeg(64, 48));
  const auto b = rig.photo("IMG_2.jpg", jpeg(32, 48));
  // Puts a sidecar beside the first original, so the zero sidecar count below is a result of the
  // run and not of having nothing to copy.
  std::ofstream(rig.shoot / "IMG_1.xmp") << "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
  // What does not belong in Drive is asked for and left out.
  const Json options = {{"subfolder", " Wedding "},
                        {"includeExistingSidecars", true},
                        {"writeXmp", true},
                        {"fileList", true},
                        {"csvManifest", true}};
  auto started = rig.start(Json::array({a, b}), options);
  ASSERT_TRUE(started.ok) << started.value.dump();
  // Job ids start at 1 in a new rig; the calls to outcome below rely on 1 for this run and 2 for
  // the next.
  ASSERT_EQ(started.value, 1);
  const Json done = rig.outcome(1);
  ASSERT_EQ(done["type"], "finished") << done.dump();
  EXPECT_EQ(done["summary"]["copied"], 2);
  EXPECT_EQ(done["summary"]["sidecars"], 0);

  const auto made = rig.fake_uploads->made();
  ASSERT_EQ(made.size(), 1u);
  const auto queued = rig.fake_uploads->started();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].id, made[0]);
  EXPECT_EQ(queued[0].project_id, rig.project);
  // The spaces around the requested name are trimmed.
  EXPECT_EQ(queued[0].folder_name, "Wedding");
  // The files lie one level below the folder the queue made: root, then the upload id, then the
  // named folder.
  EXPECT_EQ(queued[0].folder, rig.fake_uploads->root() / made[0] / "Wedding");
  EXPECT_EQ(queued[0].withheld, 0u);
  EXPECT_EQ(queued[0].target, std::nullopt);
  // Two photos and the marker file are all that is queued; no sidecar, file list or manifest
  // appears although the options asked for them.
  EXPECT_EQ(queued[0].files, (std::vector<std::string>{".brimcott-export", "IMG_1.jpg", "IMG_2.jpg"}));
  EXPECT_EQ(done["upload"], (Json{{"id", made[0]}, {"folderName", "Wedding"}, {"state", "queued"}}));
  EXPECT_EQ(done["summary"]["destination"], queued[0].folder.string());
  // The queue owns the folder now: the export leaves it alone.
  EXPECT_TRUE(rig.fake_uploads->dropped().empty());
  EXPECT_EQ(rig.upload_folders(), made);
  // The Drive client is asked even when no folder was chosen, and it then receives an empty id.
  EXPECT_EQ(rig.fake_drive->asked(), std::vector<std::string>{""});
  // Drive exports are remembered as such, without replacing the remembered folder.
  auto preferences = rig.fixture.call("get_export_preferences");
  EXPECT_EQ(preferences.value["toDrive"], true);
  EXPECT_EQ(preferences.value["destination"], remembered.string());

  // A blank folder name, and an empty Drive folder id (an account is still required).
  ASSERT_EQ(rig.start(Json::array({a}), {{"subfolder", "   "}}, "").value, 2);
  ASSERT_EQ(rig.outcome(2)["type"], "finished");
  ASSERT_EQ(rig.fake_uploads->started().size(), 2u);
  // A name of spaces only is empty after trimming, so the default name is used.
  EXPECT_EQ(rig.fake_uploads->started()[1].folder_name, "Movra export");
  EXPECT_EQ(rig.fake_drive->asked(), (std::vector<std::string>{"", ""}));
  // Nor when the jobs and all they held are gone.
  rig.fixture.app.jobs().shutdown();
  EXPECT_TRUE(rig.fake_uploads->dropped().empty());
  EXPECT_EQ(rig.upload_folders().size(), 2u);
}

TEST(ExportDriveTest, AChosenFolderNamesTheUploadAndWithheldPhotosStayOut) {
  Rig rig;
  const drive::api::Folder chosen{"f1", "https://drive.example/f1"};
  // Gives the fake one known folder, paired with its display name; the request below refers to it
  // by id alone.
  rig.fake_drive->folders = {{chosen, "Client picks"}};
  const auto shown = rig.photo("plain.jpg", jpeg(64, 48));
  const auto hidden = rig.photo("secret.jpg", jpeg(64, 48));
  bfx_test::FaceRows faces(*rig.db);
  // Links a face in the second photo to a person created with the flag set. This row is the only
  // difference in the catalog that leads to that photo being withheld.
  faces.face(hidden, 0, faces.person(rig.project, std::string("Ana"), true));
  const Json options = {{"format", "jpeg"}, {"subfolder", "Ignored"}, {"jpeg", {{"longEdge", 32}}}};
  auto started = rig.start(Json::array({shown, hidden}), options, "f1");
  ASSERT_TRUE(started.ok) << started.value.dump();
  const Json done = rig.outcome(started.value.get<std::int64_t>());
  ASSERT_EQ(done["type"], "finished") << done.dump();
  EXPECT_EQ(done["summary"]["rendered"], 1);
  EXPECT_EQ(done["summary"]["withheld"], 1);
  const auto queued = rig.fake_uploads->started();
  ASSERT_EQ(queued.size(), 1u);
  // The name of the chosen Drive folder wins over the subfolder option, which was set to another
  // value to prove it.
  EXPECT_EQ(queued[0].folder_name, "Client picks");
  EXPECT_EQ(queued[0].target, chosen);
  // The withheld count reaches the queue as well as the summary, while the file list leaves the
  // photo out.
  EXPECT_EQ(queued[0].withheld, 1u);
  EXPECT_EQ(queued[0].files, (std::vector<std::string>{".brimcott-export", "plain.jpg"}));
  EXPECT_EQ(rig.fake_drive->asked(), std::vector<std::string>{"f1"});
  EXPECT_TRUE(rig.fake_uploads->dropped().empty());
}

// Runs that end without queuing: the export removes its upload folder and
// queues nothing (a refused queue was asked once).
TEST(ExportDriveTest, ARunThatQueuesNothingRemovesItsFolder) {
  // The type selects which checks apply: a finished run is checked as cancelled, a failed one by
  // its error text. A queue_calls of 1 means the queue was asked, not that it accepted.
  struct Case {
    std::string name;
    std::function<Json(Rig&)> setup;  // the photo ids to export
    std::string type;
    std::string error;  // of a "failed" event
    std::size_t queue_calls = 0;
  };
  const std::vector<Case> cases = {
      {"cancelled after the first copy",
       [](Rig& rig) {
         brimcott_framesift_lib::Jobs* jobs = &rig.fixture.app.jobs();
         // Listening starts before the run does, so the first progress event already cancels it.
         // One of the two photos has been copied by then, which gives the count of 1 checked
         // below.
         rig.fixture.app.listen("export", [jobs](const Json& event) {
           if (event["type"] == "progress") (void)jobs->cancel("export", event["jobId"].get<std::int64_t>());
         });
         return Json::array({rig.photo("a.jpg", jpeg(16, 16)), rig.photo("b.jpg", jpeg(16, 16))});
       },
       "finished", "", 0},
      {"no photo written",
       [](Rig& rig) {
         // Three unreachable originals show how the message is built: it details the first and
         // counts the rest, hence "and 2 more".
         return Json::array(
             {rig.photo("m1.jpg", std::nullopt), rig.photo("m2.jpg", std::nullopt), rig.photo("m3.jpg", std::nullopt)});
       },
       "failed",
       "Nothing was uploaded to Google Drive: no photo could be exported. m1.jpg: Original not reachable "
       "(disconnected drive or moved file) (and 2 more)",
       0},
      {"the queue refuses",
       [](Rig& rig) {
         rig.fake_uploads->start_error = CoreError::invalid_input(kConnectFirst);
         return Json::array({rig.photo("a.jpg", jpeg(16, 16))});
       },
       "failed", kConnectFirst, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bfx_core::log::Capture log;
    Rig rig;
    const Json ids = c.setup(rig);
    auto started = rig.start(ids, Json::object());
    ASSERT_TRUE(started.ok) << started.value.dump();
    const Json done = rig.outcome(started.value.get<std::int64_t>());
    ASSERT_EQ(done["type"], c.type) << done.dump();
    // A cancelled run ends with a finished event, told apart by its cancelled flag and a null
    // upload.
    if (c.type == "finished") {
      EXPECT_EQ(done["summary"]["cancelled"], true);
      EXPECT_EQ(done["summary"]["copied"], 1);
      EXPECT_EQ(done["upload"], nullptr);
    } else {
      EXPECT_EQ(done["error"]["message"], c.error);
    }
    EXPECT_EQ(rig.fake_uploads->started().size(), c.queue_calls);
    // The log line must appear exactly when the queue was asked, which in these cases means when
    // it refused.
    EXPECT_EQ(log.contains("could not start the upload to Google Drive"), c.queue_calls > 0);
    EXPECT_EQ(rig.fake_uploads->made().size(), 1u);
    // One folder was made and the same one dropped, so the empty directory checked next comes from
    // a removal and not from a folder that never existed.
    EXPECT_EQ(rig.fake_uploads->dropped(), rig.fake_uploads->made());
    EXPECT_TRUE(rig.upload_folders().empty());
  }
}

// Requests refused before the run: the error is the one the Drive side or
// the export gave, and no upload folder is left behind.
TEST(ExportDriveTest, RefusedRequestsLeaveNoUploadFolder) {
  // folders_made tells how far the request got: 0 when it is refused before the upload folder is
  // created, 1 when it fails afterwards and the folder has to be dropped again. An empty message
  // skips the text check.
  struct Case {
    std::string name;
    bool client = true, queue = true;
    std::function<void(Rig&)> setup;
    std::optional<std::string> drive_folder;
    Json options = Json::object();
    bool unknown_photo = false;
    std::string code, message;
    std::size_t folders_made = 0;
  };
  // The expected text is taken from this same error object, so the case checks that the error is
  // passed on without fixing its wording here.
  const CoreError full = CoreError::io_errno("/data/drive-uploads", ENOSPC);
  const std::vector<Case> cases = {
      {"no Drive services",
       false,
       false,
       {},
       {},
       Json::object(),
       false,
       "internal",
       "Google Drive is not available",
       0},
      {"no upload queue", true, false, {}, {}, Json::object(), false, "internal", "Google Drive is not available", 0},
      {"no Drive client", false, true, {}, {}, Json::object(), false, "internal", "Google Drive is not available", 0},
      {"no account connected",
       true,
       true,
       [](Rig& rig) { rig.fake_drive->account_error = CoreError::invalid_input(kConnectFirst); },
       {},
       Json::object(),
       false,
       "invalid_input",
       kConnectFirst,
       0},
      {"a Drive folder that cannot be used",
       true,
       true,
       {},
       "gone",
       Json::object(),
       false,
       "not_found",
       "not found: Drive folder gone",
       0},
      {"sidecars only",
       true,
       true,
       {},
       {},
       {{"copyOriginals", false}, {"writeXmp", true}},
       false,
       "invalid_input",
       "choose photos to put in the Drive folder",
       0},
      {"no upload folder",
       true,
       true,
       [full](Rig& rig) { rig.fake_uploads->folder_error = full; },
       {},
       Json::object(),
       false,
       "disk_full",
       full.user_message(),
       0},
      {"nothing to plan", true, true, {}, {}, Json::object(), true, "invalid_input", "nothing to export", 1},
      {"the job cannot start",
       true,
       true,
       [](Rig& rig) { rig.fixture.app.jobs().shutdown(); },
       {},
       Json::object(),
       false,
       "internal",
       "",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.client, c.queue);
    // Cases without a setup hold an empty function, and calling that would throw.
    if (c.setup) c.setup(rig);
    const auto a = rig.photo("a.jpg", jpeg(16, 16));
    // 12345 matches no row, since the rig has just inserted its only photo. The request then names
    // nothing to export, but is refused only after the folder was made.
    auto reply = rig.start(Json::array({c.unknown_photo ? std::int64_t{12345} : a}), c.options, c.drive_folder);
    ASSERT_FALSE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value["code"], c.code) << reply.value.dump();
    if (!c.message.empty()) {
      EXPECT_EQ(reply.value["message"], c.message);
    }
    EXPECT_EQ(rig.fake_uploads->made().size(), c.folders_made);
    // Compares both lists whole, so it holds for refusals on either side of the folder's creation:
    // two empty lists, or the same single id in each.
    EXPECT_EQ(rig.fake_uploads->dropped(), rig.fake_uploads->made());
    EXPECT_TRUE(rig.upload_folders().empty());
    EXPECT_TRUE(rig.fake_uploads->started().empty());
  }
}

}  // namespace export_drive_test
