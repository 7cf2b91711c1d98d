// A booth event's Drive destination through bfx-headless in a build without
// a Google client: what the panel shows, what is stored, and what is refused
// before any Drive work. Sessions are written into the catalog by the test.
#include <gtest/gtest.h>

#include <fstream>

#include "app/tests/headless_driver.hpp"
#include "core/booth/store/sessions.hpp"
#include "core/db/database.hpp"

namespace booth_drive_headless_test {

using bfx_test::error_message;

namespace fs = std::filesystem;
using Json = bfx_core::json::Json;

// Sends the create command and gives the new event's id. It uses EXPECT because gtest's ASSERT
// macros need a function that returns void, so a refused create is recorded as a failure and the
// test goes on with id 0.
std::int64_t make_event(bfx_test::Headless& app, const std::string& name) {
  const Json made =
      app.command("create_booth_event", {{"name", name}, {"date", "2025-06-01"}, {"settings", Json::object()}});
  EXPECT_TRUE(made.contains("ok")) << made;
  return made.contains("ok") ? made["ok"]["id"].get<std::int64_t>() : 0;
}

// Opens the same catalog file the running app uses, found by its fixed place under the app's home.
// A failed open gives a null pointer, which the callers stop on with ASSERT_TRUE. They hold the
// result in an inner block, so the test lets go of its handle before it sends the next command.
std::shared_ptr<bfx_core::db::Database> catalog(bfx_test::Headless& app) {
  const fs::path file = app.home() / ".local/share/app.brimcott.framesift/catalog.db";
  auto db = bfx_core::db::Database::open(file);
  EXPECT_TRUE(db) << file;
  return db ? *db : nullptr;
}

// A finished session of the event, optionally left in review.
std::int64_t session(bfx_core::db::Database& db, std::int64_t event, bool finished) {
  auto made = bfx_core::booth::store::create_session(db, event);
  EXPECT_TRUE(made);
  if (!made) return 0;
  // No composite is recorded here, so a session from this helper has no final photo, even when it
  // ends as Saved. The refusal tests below rely on that.
  EXPECT_TRUE(bfx_core::booth::store::finish_session(
      db, made->id,
      finished ? bfx_core::booth::store::SessionStatus::Saved : bfx_core::booth::store::SessionStatus::Review));
  return made->id;
}

TEST(BoothDriveCommands, TheViewAndPreviewShowWhereThePhotosWouldGo) {
  bfx_test::Headless app;
  const std::int64_t event = make_event(app, "Ana & Budi");
  {
    auto db = catalog(app);
    ASSERT_TRUE(db);
    // Six finished sessions make the next photo number 7, hence 0007 below. They have no photo
    // files, so the number follows the session records.
    for (int i = 0; i < 6; ++i) session(*db, event, true);
  }
  const Json view = app.command("booth_drive_view", {{"eventId", event}});
  ASSERT_TRUE(view.contains("ok")) << view;
  // Comparing the dumped text pins the order of the keys and the nulls as well as the values. With
  // no place chosen the path is an empty list, while the next photo's name is still given.
  EXPECT_EQ(
      bfx_core::json::dump(view["ok"]),
      R"({"account":null,"connected":false,"place":null,"path":[],"link":null,"nextPhoto":"Ana & Budi 0007.jpg"})");

  // A name of nothing but spaces counts as no name, so the word "Event" stands in for it in both
  // the folder and the photo. With no event id there are no sessions to count and the number is
  // 0001.
  const Json preview_args = {{"name", "  "},
                             {"date", "2025-06-01"},
                             {"settings", {{"account", "ana@example.com"}, {"place", {{"kind", "default"}}}}}};
  const Json preview = app.command("booth_drive_preview", preview_args);
  ASSERT_TRUE(preview.contains("ok")) << preview;
  EXPECT_EQ(preview["ok"]["path"], Json::parse(R"(["Movra","Photobooth","2025-06-01 Event"])"));
  EXPECT_EQ(preview["ok"]["nextPhoto"], "Event 0001.jpg");
  EXPECT_EQ(preview["ok"]["account"], "ana@example.com");
  EXPECT_EQ(preview["ok"]["connected"], false);
  EXPECT_EQ(preview["ok"]["link"], nullptr);
  ASSERT_TRUE(app.command("set_ui_language", {{"language", "id"}}).contains("ok"));
  const Json indonesian = app.command("booth_drive_preview", preview_args);
  EXPECT_EQ(indonesian["ok"]["path"], Json::parse(R"(["Movra","Photobooth","2025-06-01 Acara"])"));
  EXPECT_EQ(indonesian["ok"]["nextPhoto"], "Acara 0001.jpg");
  ASSERT_TRUE(app.command("set_ui_language", {{"language", "en"}}).contains("ok"));
  // With an event the given name and date play no part.
  Json for_event = preview_args;
  for_event["eventId"] = event;
  // The event's own name and its six sessions win over the blank name sent along: 0007, not 0001.
  EXPECT_EQ(app.command("booth_drive_preview", for_event)["ok"]["nextPhoto"], "Ana & Budi 0007.jpg");
  // Nothing was stored.
  EXPECT_EQ(app.command("booth_drive_view", {{"eventId", event}})["ok"]["account"], nullptr);
}

TEST(BoothDriveCommands, TheDestinationIsStoredBeforeDriveIsAsked) {
  bfx_test::Headless app;
  const std::int64_t event = make_event(app, "Gala");
  const Json settings = {{"account", " ana@example.com "}, {"place", {{"kind", "default"}}}};
  // The error does not mean that nothing changed. The command saves the destination first and
  // fails on Drive afterwards, which the view below proves.
  EXPECT_EQ(error_message(app.command("set_booth_drive", {{"eventId", event}, {"settings", settings}})),
            "Google Drive is not set up in this build of Movra.");
  const Json view = app.command("booth_drive_view", {{"eventId", event}});
  ASSERT_TRUE(view.contains("ok")) << view;
  // The account was sent with a space at each end and is stored trimmed.
  EXPECT_EQ(view["ok"]["account"], "ana@example.com");
  EXPECT_EQ(view["ok"]["connected"], false);
  EXPECT_EQ(view["ok"]["place"], Json::parse(R"({"kind":"default"})"));
  EXPECT_EQ(view["ok"]["link"], nullptr);
  // An account alone asks nothing of Drive.
  const Json alone =
      app.command("set_booth_drive", {{"eventId", event}, {"settings", {{"account", "ana@example.com"}}}});
  // Without a place in the settings there is nothing to look up, so the command succeeds even in
  // this build. The default place stored above is not carried over: the path comes back empty.
  ASSERT_TRUE(alone.contains("ok")) << alone;
  EXPECT_EQ(alone["ok"]["path"], Json::array());
}

TEST(BoothDriveCommands, SharesAndGroupUploadsAreRefusedBeforeAnyDriveWork) {
  bfx_test::Headless app;
  const std::int64_t first = make_event(app, "Ana & Budi");
  const std::int64_t second = make_event(app, "Citra & Dodi");
  std::int64_t in_review = 0, done_first = 0, done_second = 0;
  {
    auto db = catalog(app);
    ASSERT_TRUE(db);
    in_review = session(*db, first, false);
    done_first = session(*db, first, true);
    done_second = session(*db, second, true);
  }
  // The session in review has no photo either, so this message shows that the status is checked
  // before the file.
  EXPECT_EQ(error_message(app.command("booth_drive_share", {{"sessionId", in_review}})),
            "This session is not finished.");
  EXPECT_EQ(error_message(app.command("booth_drive_share", {{"sessionId", done_first}})),
            "This session's final photo is not on disk.");
  // The session has no photo, yet the answer is about the name: the folder name is checked before
  // the photos are looked for.
  EXPECT_EQ(error_message(app.command("booth_drive_folder_upload", {{"sessionIds", {done_first}}, {"name", ".x"}})),
            "A folder name can't start with a dot or contain / \\ or :.");
  EXPECT_EQ(
      error_message(app.command("booth_drive_folder_upload", {{"sessionIds", Json::array()}, {"name", "Table 5"}})),
      "These sessions have no photo to share.");
  // Neither session has a photo, so this message also shows that the mix of events is found before
  // the missing photos.
  for (const auto& [language, text] : std::vector<std::pair<std::string, std::string>>{
           {"en", "These sessions belong to different events. Choose sessions of one event."},
           {"id", "Sesi-sesi ini berasal dari acara yang berbeda. Pilih sesi dari satu acara saja."}}) {
    ASSERT_TRUE(app.command("set_ui_language", {{"language", language}}).contains("ok"));
    EXPECT_EQ(error_message(app.command("booth_drive_folder_upload",
                                        {{"sessionIds", {done_first, done_second}}, {"name", "Table 5"}})),
              text);
  }
  // The language stays set for the whole run, and the comparisons below expect English.
  ASSERT_TRUE(app.command("set_ui_language", {{"language", "en"}}).contains("ok"));
  EXPECT_EQ(error_message(app.command("booth_drive_folders", {{"sessionId", done_first}})),
            "Google Drive is not set up in this build of Movra.");
  // The last argument sends each command as the guest screen's window. One set of arguments serves
  // all six commands, though it lacks the settings and session list some of them take: the window
  // is refused before that matters.
  for (const char* name : {"set_booth_drive", "booth_drive_view", "booth_drive_preview", "booth_drive_share",
                           "booth_drive_folders", "booth_drive_folder_upload"}) {
    EXPECT_EQ(error_message(app.command(name, {{"eventId", first}, {"sessionId", done_first}}, "booth")),
              "Only the operator panel can do this.")
        << name;
  }
}

// A share is a job of its own: the reply is its number, and its end comes as
// the job's envelope under "booth-drive-progress", a failure of Drive with it.
TEST(BoothDriveCommands, AShareReportsItsEndAsAJob) {
  bfx_test::Headless app;
  const std::int64_t event = make_event(app, "Ana & Budi");
  std::int64_t shared = 0;
  {
    auto db = catalog(app);
    ASSERT_TRUE(db);
    shared = session(*db, event, false);
    const fs::path photo = app.home() / "final.jpg";
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before the share looks for it. Its text is no real JPEG, and the share is accepted all the
    // same.
    std::ofstream(photo) << "jpeg";
    ASSERT_TRUE(bfx_core::booth::store::set_composite(*db, shared, photo.string(), photo.string()));
    // The helper left the session in review; it becomes Saved only now that its composite is
    // recorded. It thus passes both checks a share makes before it starts a job.
    ASSERT_TRUE(bfx_core::booth::store::finish_session(*db, shared, bfx_core::booth::store::SessionStatus::Saved));
  }
  const Json started = app.command("booth_drive_share", {{"sessionId", shared}});
  // The reply is ok although this build has no Google client, because that failure belongs to the
  // job and not to the command.
  ASSERT_TRUE(started.contains("ok")) << started;
  EXPECT_EQ(started["ok"], 1);
  // The job id in the envelope is the number from the reply, which is how a caller matches the
  // two.
  EXPECT_EQ(
      bfx_core::json::dump(app.wait_event("booth-drive-progress")["payload"]),
      R"({"type":"failed","jobId":1,"error":{"code":"invalid_input","message":"Google Drive is not set up in this build of Movra."}})");
  // The next share is the next number.
  EXPECT_EQ(app.command("booth_drive_share", {{"sessionId", shared}})["ok"], 2);
}

}  // namespace booth_drive_headless_test
