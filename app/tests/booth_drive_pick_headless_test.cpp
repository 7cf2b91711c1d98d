// The Drive folder pick of a booth event through bfx-headless against the
// fake Google on 127.0.0.1: the picker's address in the browser, the
// redirect with the picked folder, the folder's checks and the kept sign-in;
// and the start of an event whose guests download through Drive.
#include <gtest/gtest.h>

#include <thread>

#include "app/drive/http.hpp"
#include "app/tests/fake_google.hpp"
#include "app/tests/headless_driver.hpp"
#include "app/tests/secret_service.hpp"
#include "core/tests/temp_dir.hpp"

namespace booth_drive_pick_headless_test {

using bfx_test::error_message;

using bfx_core::json::Json;
using bfx_test::Headless;
using bfx_test::SecretService;
using bfx_test::TempDir;
using bfx_test::fake_google::FakeGoogle;
using bfx_test::fake_google::plain_http;

// Gives the decoded value of the first parameter called `key` in the URL's query, or an empty
// string when the URL has no query or no such key.
std::string value_of(const std::string& url, const std::string& key) {
  const auto q = url.find('?');
  for (const auto& [k, v] :
       brimcott_framesift_lib::drive::http::form_decode(q == std::string::npos ? "" : url.substr(q + 1))) {
    if (k == key) return v;
  }
  return {};
}

// Starts a pick, lets the browser come back with `query` (after the state)
// and gives the command's reply and the page the browser showed.
struct Picked {
  // The address the app asked the desktop to open, with the sign-in parameters in its query.
  std::string url;
  // What the app's own local server answered to the redirect.
  std::string page;
  Json reply;
};
Picked pick(Headless& app, const FakeGoogle& google, const Json& args, const std::string& query) {
  Picked out;
  // Taken before the command is sent, so the wait below passes over addresses opened by earlier
  // picks.
  const std::size_t before = app.desktop().size();
  // Sent without waiting for the reply, which arrives only after the redirect made further down.
  // Waiting here would block the test before it could play the browser.
  const std::int64_t id = app.send_command("booth_drive_pick_folder", args);
  const Json opened = app.wait_desktop(before);
  EXPECT_EQ(opened["desktop"], "openUrl");
  out.url = opened["url"].get<std::string>();
  const std::string redirect = value_of(out.url, "redirect_uri");
  const auto port = static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
  (void)google.control("POST", "/set", Json{{"challenge", value_of(out.url, "code_challenge")}});
  // The fake Google was given the challenge just above, before this request hands the app its code
  // to exchange. The state is the one the app put in its address. `query` is appended as it
  // stands, so it has to begin with & or be empty.
  out.page = plain_http(port, "GET", "/?state=" + value_of(out.url, "state") + "&code=good-code" + query);
  out.reply = app.reply_to(id);
  return out;
}

TEST(BoothDrivePick, APickedFolderComesBackWithItsAccountAndKeepsTheSignIn) {
  FakeGoogle google;
  SecretService secrets;
  if (!google.ready()) GTEST_SKIP() << "python3 or openssl is missing: no fake Google";
  if (!secrets.ready()) GTEST_SKIP() << "gnome-keyring or dbus is missing: no Secret Service";
  // Two folders in the fake Drive: one the account can add to, and one marked as view only for the
  // refusal further down.
  const Json ids = google.control("POST", "/items",
                                  Json::array({Json{{"name", "Wedding"}, {"id", "fold1"}},
                                               Json{{"name", "Shared view"}, {"id", "fold2"}, {"_canAdd", false}}}));
  ASSERT_EQ(ids.size(), 2u);
  TempDir home;
  // The app gets the fake Google's settings, the private bus of the test's secret service and a
  // simulated camera. The camera is for the booth session in the second half.
  Headless app(home.path(), {{"BFX_DRIVE_TEST", google.settings().string()},
                             {"DBUS_SESSION_BUS_ADDRESS", secrets.address()},
                             {"BFX_SIMULATED_CAMERA", "1"}});
  EXPECT_EQ(error_message(app.command("booth_drive_pick_folder", Json::object(), "booth")),
            "Only the operator panel can do this.");

  // This pick also signs the account in, and the later parts of the test depend on it.
  const Picked first = pick(app, google, {{"account", "ana@example.com"}}, "&picked_file_ids=fold1");
  EXPECT_EQ(value_of(first.url, "trigger_onepick"), "true");
  // The account passed to the command travels as a hint, so Google's page can offer that account
  // first.
  EXPECT_EQ(value_of(first.url, "login_hint"), "ana@example.com");
  EXPECT_NE(first.page.find("Folder chosen"), std::string::npos) << first.page;
  ASSERT_TRUE(first.reply.contains("ok")) << bfx_core::json::dump(first.reply);
  EXPECT_EQ(bfx_core::json::dump(first.reply["ok"]), R"({"account":"ana@example.com","id":"fold1","name":"Wedding",)"
                                                     R"("link":"https://drive.google.com/drive/folders/fold1"})");
  // The account that picked it is signed in now.
  EXPECT_EQ(app.command("drive_status")["ok"]["accounts"], Json::array({"ana@example.com"}));

  // Refusals: nothing picked, a folder the account may only view, one that is gone.
  EXPECT_EQ(error_message(pick(app, google, Json::object(), "").reply), "No folder was chosen.");
  EXPECT_EQ(error_message(pick(app, google, Json::object(), "&picked_file_ids=fold2").reply),
            "You can only view “Shared view”. Choose a folder you can add to: one of yours, or one shared with you as "
            "an editor.");
  // The id gone9 was never added to the fake Drive, so the lookup of the picked folder finds
  // nothing.
  EXPECT_NE(
      error_message(pick(app, google, Json::object(), "&picked_file_ids=gone9").reply).find("can't reach that folder"),
      std::string::npos);
  // An event whose guests download through Drive starts only with a
  // destination its account still reaches.
  const auto drive_event = [&](const std::string& name, Json drive) {
    // A countdown of 0 and the simulated camera let a session run through with nobody at the
    // booth.
    const Json settings = {
        {"countdown", 0},
        {"source", {{"kind", "camera"}, {"driver", "simulated"}, {"cameraId", nullptr}, {"model", nullptr}}},
        {"download", {{"enabled", true}, {"via", "googleDrive"}}},
        {"drive", std::move(drive)}};
    const Json made =
        app.command("create_booth_event", {{"name", name}, {"date", "2026-12-19"}, {"settings", settings}});
    EXPECT_TRUE(made.contains("ok")) << bfx_core::json::dump(made);
    return made["ok"]["id"];
  };
  // Creating this event succeeds without an account or a place; the destination is demanded only
  // when the booth starts.
  const Json nowhere = drive_event("Nowhere", {{"account", nullptr}, {"place", nullptr}});
  EXPECT_EQ(error_message(app.command("start_booth", {{"eventId", nowhere}})),
            "Choose where this event's photos go in Google Drive first: the event's Settings, under Download by QR.");
  // This account was never signed in during the test, so a complete destination is still refused.
  const Json gone = drive_event("Gone", {{"account", "zoe@example.com"}, {"place", {{"kind", "default"}}}});
  EXPECT_EQ(error_message(app.command("start_booth", {{"eventId", gone}})),
            "The Google account zoe@example.com chosen for this event is not connected. Connect it again, or choose "
            "another account for the event.");
  // Neither refused start left a booth running.
  EXPECT_FALSE(app.command("booth_state")["ok"]["running"].get<bool>());
  // This account was connected by the first pick, which is what lets the start through.
  const Json reached = drive_event("Reached", {{"account", "ana@example.com"}, {"place", {{"kind", "default"}}}});
  const Json started = app.command("start_booth", {{"eventId", reached}});
  ASSERT_TRUE(started.contains("ok")) << bfx_core::json::dump(started);
  EXPECT_TRUE(started["ok"]["running"].get<bool>());
  // A guest's session is shared into the event's Drive folder, one share at
  // a time, and the thanks screen gets the photo's link.
  const auto wait_state = [&](const std::function<bool(const Json&)>& wanted) {
    Json state;
    // Asks up to 1500 times with 20 ms between, about 30 seconds and the time of the commands.
    // When that runs out the last state is returned all the same, so callers must check what they
    // got.
    for (int i = 0; i < 1500; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      state = app.command("booth_state")["ok"];
      if (wanted(state)) break;
    }
    return state;
  };
  // The start action comes only after the camera reports ready.
  wait_state([](const Json& s) { return s["camera"]["state"] == "ready"; });
  ASSERT_TRUE(app.command("booth_command", {{"action", {{"type", "start"}}}}).contains("ok"));
  Json review = wait_state([](const Json& s) { return s["phase"]["kind"] == "review"; });
  ASSERT_EQ(review["phase"]["kind"], "review") << bfx_core::json::dump(review["phase"]);
  ASSERT_TRUE(app.command("booth_command", {{"action", {{"type", "accept"}}}}).contains("ok"));
  // Reaching the thanks screen is not enough, as the share may still be running. The wait ends
  // once the drive entry is an object whose kind has moved on from uploading, whether the share
  // worked or not; the checks below tell which.
  const Json thanks = wait_state([](const Json& s) {
    return s["phase"]["kind"] == "thanks" && s["phase"]["drive"].is_object() &&
           s["phase"]["drive"]["kind"] != "uploading";
  });
  ASSERT_EQ(thanks["phase"]["kind"], "thanks") << bfx_core::json::dump(thanks["phase"]);
  EXPECT_EQ(thanks["phase"]["drive"]["kind"], "ready") << bfx_core::json::dump(thanks["phase"]);
  EXPECT_TRUE(thanks["phase"]["drive"]["link"].get<std::string>().starts_with("https://"))
      << bfx_core::json::dump(thanks["phase"]);
  // The link alone could come from elsewhere; this shows that an upload request reached the fake
  // Google.
  EXPECT_FALSE(google.requests("POST", "/upload").empty());

  (void)app.command("set_ui_language", {{"language", "id"}});
  // The page says a folder was chosen even though none came back, since it does not depend on the
  // outcome of the pick. The refusal is in the command's reply, and both follow the language just
  // set.
  const Picked indonesian = pick(app, google, Json::object(), "");
  EXPECT_NE(indonesian.page.find("Folder dipilih"), std::string::npos) << indonesian.page;
  EXPECT_EQ(error_message(indonesian.reply), "Tidak ada folder yang dipilih.");
  EXPECT_EQ(app.finish(), 0);
}

TEST(BoothDrivePick, WithoutAGoogleClientTheBuildSaysSo) {
  Headless app;
  EXPECT_EQ(error_message(app.command("booth_drive_pick_folder")),
            "Google Drive is not set up in this build of Movra.");
  // The refusal comes before any address is opened in the browser.
  EXPECT_TRUE(app.desktop().empty());
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace booth_drive_pick_headless_test
