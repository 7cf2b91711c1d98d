// The Drive folder pick of a booth event through bfx-headless against the
// fake Google on 127.0.0.1: the picker's address in the browser, the
// redirect with the picked folder, the folder's checks and the kept sign-in.
#include <gtest/gtest.h>

#include "app/drive/http.hpp"
#include "app/tests/fake_google.hpp"
#include "app/tests/headless_driver.hpp"
#include "app/tests/secret_service.hpp"
#include "core/tests/temp_dir.hpp"

namespace booth_drive_pick_headless_test {

using bfx_core::json::Json;
using bfx_test::Headless;
using bfx_test::SecretService;
using bfx_test::TempDir;
using bfx_test::fake_google::FakeGoogle;
using bfx_test::fake_google::plain_http;

std::string value_of(const std::string& url, const std::string& key) {
  const auto q = url.find('?');
  for (const auto& [k, v] :
       brimcott_framesift_lib::drive::http::form_decode(q == std::string::npos ? "" : url.substr(q + 1))) {
    if (k == key) return v;
  }
  return {};
}

std::string message(const Json& reply) {
  if (reply.contains("error") && reply["error"].is_string()) return reply["error"].get<std::string>();
  if (!reply.contains("error") || !reply["error"].is_object() || !reply["error"].contains("message")) {
    return "(no error message) " + bfx_core::json::dump(reply);
  }
  return reply["error"]["message"].get<std::string>();
}

// Starts a pick, lets the browser come back with `query` (after the state)
// and gives the command's reply and the page the browser showed.
struct Picked {
  std::string url;
  std::string page;
  Json reply;
};
Picked pick(Headless& app, const FakeGoogle& google, const Json& args, const std::string& query) {
  Picked out;
  const std::size_t before = app.desktop().size();
  const std::int64_t id = app.send_command("booth_drive_pick_folder", args);
  const Json opened = app.wait_desktop(before);
  EXPECT_EQ(opened["desktop"], "openUrl");
  out.url = opened["url"].get<std::string>();
  const std::string redirect = value_of(out.url, "redirect_uri");
  const auto port = static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
  (void)google.control("POST", "/set", Json{{"challenge", value_of(out.url, "code_challenge")}});
  out.page = plain_http(port, "GET", "/?state=" + value_of(out.url, "state") + "&code=good-code" + query);
  out.reply = app.reply_to(id);
  return out;
}

TEST(BoothDrivePick, APickedFolderComesBackWithItsAccountAndKeepsTheSignIn) {
  FakeGoogle google;
  SecretService secrets;
  if (!google.ready()) GTEST_SKIP() << "python3 or openssl is missing: no fake Google";
  if (!secrets.ready()) GTEST_SKIP() << "gnome-keyring or dbus is missing: no Secret Service";
  const Json ids = google.control("POST", "/items",
                                  Json::array({Json{{"name", "Wedding"}, {"id", "fold1"}},
                                               Json{{"name", "Shared view"}, {"id", "fold2"}, {"_canAdd", false}}}));
  ASSERT_EQ(ids.size(), 2u);
  TempDir home;
  Headless app(home.path(),
               {{"BFX_DRIVE_TEST", google.settings().string()}, {"DBUS_SESSION_BUS_ADDRESS", secrets.address()}});
  EXPECT_EQ(message(app.command("booth_drive_pick_folder", Json::object(), "booth")),
            "Only the operator panel can do this.");

  const Picked first = pick(app, google, {{"account", "ana@example.com"}}, "&picked_file_ids=fold1");
  EXPECT_EQ(value_of(first.url, "trigger_onepick"), "true");
  EXPECT_EQ(value_of(first.url, "login_hint"), "ana@example.com");
  EXPECT_NE(first.page.find("Folder chosen"), std::string::npos) << first.page;
  ASSERT_TRUE(first.reply.contains("ok")) << bfx_core::json::dump(first.reply);
  EXPECT_EQ(bfx_core::json::dump(first.reply["ok"]), R"({"account":"ana@example.com","id":"fold1","name":"Wedding",)"
                                                     R"("link":"https://drive.google.com/drive/folders/fold1"})");
  // The account that picked it is signed in now.
  EXPECT_EQ(app.command("drive_status")["ok"]["accounts"], Json::array({"ana@example.com"}));

  // Refusals: nothing picked, a folder the account may only view, one that is gone.
  EXPECT_EQ(message(pick(app, google, Json::object(), "").reply), "No folder was chosen.");
  EXPECT_EQ(message(pick(app, google, Json::object(), "&picked_file_ids=fold2").reply),
            "You can only view “Shared view”. Choose a folder you can add to: one of yours, or one shared with you as "
            "an editor.");
  EXPECT_NE(message(pick(app, google, Json::object(), "&picked_file_ids=gone9").reply).find("can't reach that folder"),
            std::string::npos);
  (void)app.command("set_ui_language", {{"language", "id"}});
  const Picked indonesian = pick(app, google, Json::object(), "");
  EXPECT_NE(indonesian.page.find("Folder dipilih"), std::string::npos) << indonesian.page;
  EXPECT_EQ(message(indonesian.reply), "Tidak ada folder yang dipilih.");
  EXPECT_EQ(app.finish(), 0);
}

TEST(BoothDrivePick, WithoutAGoogleClientTheBuildSaysSo) {
  Headless app;
  EXPECT_EQ(message(app.command("booth_drive_pick_folder")), "Google Drive is not set up in this build of Movra.");
  EXPECT_TRUE(app.desktop().empty());
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace booth_drive_pick_headless_test
