// A photobooth event's Drive destination in process against the fake
// Google: where the event's folder is made and found again, guest photos
// shared into it once, group folders, and the checks before any of it.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/drive/booth.hpp"
#include "app/drive/module.hpp"
#include "app/tests/fake_google.hpp"
#include "core/catalog/settings.hpp"
#include "core/db/database.hpp"
#include "core/tests/temp_dir.hpp"

namespace drive_booth_test {

namespace fs = std::filesystem;
namespace drive = brimcott_framesift_lib::drive;
namespace booth = brimcott_framesift_lib::drive::booth;
using bfx_core::booth::BoothEvent;
using bfx_core::booth::DefaultPlace;
using bfx_core::booth::PickedPlace;
using bfx_core::json::Json;
using bfx_test::TempDir;
using bfx_test::fake_google::FakeGoogle;
using bfx_test::fake_google::slurp;

class OneAccount final : public drive::AccountStore {
 public:
  drive::Accounts load() override { return {"ana@example.com", {{"ana@example.com", "refresh-first"}}}; }
  bfx_core::Status save(const drive::Accounts&) override { return {}; }
};

// The fake Google, a catalogue and a connected client for one test. Members are destroyed in
// reverse order, so the client and the database go before the temporary directory that holds
// catalog.db.
struct Rig {
  FakeGoogle google;
  TempDir dir{"bfx-drive-booth"};
  std::shared_ptr<bfx_core::db::Database> db;
  std::unique_ptr<drive::DriveClient> client;
  std::string root;

  // Has to succeed before anything else is used, since db, client and root are empty until then.
  bool ready() {
    if (!google.ready()) return false;
    auto opened = bfx_core::db::Database::open(dir.path() / "catalog.db");
    if (!opened) return false;
    db = std::move(*opened);
    // Creates the top folder in the fake and stores its id under the account's settings key, so
    // the booth code starts from a known root. The tests compare parents with this id.
    root = google.control("POST", "/items", Json::array({{{"name", "Movra"}}}))[0];
    (void)bfx_core::catalog::settings::set<std::string>(*db, "drive_root_folder:ana@example.com", root);
    auto config = drive::config_with(*bfx_core::json::parse(slurp(google.settings())));
    client = std::make_unique<drive::DriveClient>(std::move(*config), std::make_unique<OneAccount>());
    return true;
  }
  // The last part of the local folder is what names the event's folder in Drive; name and date
  // serve when Drive cannot take it. The uuid tells apart events that share a folder name.
  BoothEvent event(const std::string& uuid, const std::string& folder) const {
    BoothEvent e;
    e.uuid = uuid;
    e.name = "Ana & Budi";
    e.date = "2024-06-01";
    e.folder = dir.path() / folder;
    e.settings.drive.account = "ana@example.com";
    e.settings.drive.place = DefaultPlace{};
    return e;
  }
  Json file(const std::string& id) const {
    for (const auto& f : google.files()) {
      if (f["id"] == id) return f;
    }
    // An unknown id gives JSON null, so a comparison of its name or parents fails in the test that
    // asked.
    return nullptr;
  }
  // Goes from a web link back to the item's id, since the booth calls hand out links. The result
  // is empty when no item has the link.
  std::string id_of(const std::string& link) const {
    for (const auto& f : google.files()) {
      if (f["webViewLink"] == link) return f["id"];
    }
    return {};
  }
};

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and from a helper it
// would leave the test itself running.
#define REQUIRE_RIG(rig) \
  if (!(rig).ready()) GTEST_SKIP() << "python3 or openssl is missing: no fake Google"

TEST(DriveBooth, TheEventsFolderIsMadeOnceAndFoundAgain) {
  Rig rig;
  REQUIRE_RIG(rig);
  BoothEvent first = rig.event("e1", "2024-06-01 Wedding");
  // Asking for the destination creates nothing. The path is already told in full while the link is
  // still null.
  const auto before = booth::booth_destination(*rig.client, *rig.db, first, booth::event_folder_name(first),
                                               first.settings.drive, "Ana & Budi 0001.jpg");
  // Compared as text, so the order of the keys and the explicit null count as well.
  EXPECT_EQ(before.to_json().dump(),
            R"({"account":"ana@example.com","connected":true,"place":{"kind":"default"},)"
            R"("path":["Movra","Photobooth","2024-06-01 Wedding"],"link":null,"nextPhoto":"Ana & Budi 0001.jpg"})");
  ASSERT_TRUE(booth::prepare_booth_folder(*rig.client, *rig.db, first));
  const auto after =
      booth::booth_destination(*rig.client, *rig.db, first, booth::event_folder_name(first), first.settings.drive, "");
  ASSERT_TRUE(after.link);
  // The link is followed back to the item and then upwards through the parents: event folder,
  // Photobooth, root.
  const Json made = rig.file(rig.id_of(*after.link));
  EXPECT_EQ(made["name"], "2024-06-01 Wedding");
  const Json photobooth = rig.file(made["parents"][0]);
  EXPECT_EQ(photobooth["name"], "Photobooth");
  EXPECT_EQ(photobooth["parents"][0], rig.root);

  // The same folder name for two more events: (2), (3); the Photobooth folder is reused.
  for (const char* uuid : {"e2", "e3"}) {
    // A new uuid with a taken folder name gets a folder of its own with a number behind the name.
    // It does not join the first event's folder.
    ASSERT_TRUE(booth::prepare_booth_folder(*rig.client, *rig.db, rig.event(uuid, "2024-06-01 Wedding")));
  }
  std::vector<std::string> names;
  int photobooths = 0;
  for (const auto& f : rig.google.files()) {
    // Event folders are gathered by their parent, while Photobooth is counted by name wherever it
    // lies, so a second one in another place would show too.
    if (f["parents"][0] == photobooth["id"]) names.push_back(f["name"]);
    if (f["name"] == "Photobooth") ++photobooths;
  }
  // Nothing is assumed about the order in which the fake lists its files. The plain name sorts
  // first because the numbered ones only extend it.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"2024-06-01 Wedding", "2024-06-01 Wedding (2)", "2024-06-01 Wedding (3)"}));
  EXPECT_EQ(photobooths, 1);

  // A folder name Drive cannot take: the date and the safe name instead.
  EXPECT_EQ(booth::event_folder_name(rig.event("e4", ".hidden")), "2024-06-01 Ana & Budi");
  // 121 characters is one more than a Drive folder name may have, and ".hidden" above starts with
  // a dot. Both fall back to the date followed by the event's name.
  EXPECT_EQ(booth::event_folder_name(rig.event("e5", std::string(121, 'x'))), "2024-06-01 Ana & Budi");

  // The remembered folder trashed: the next share makes a new one and remembers it.
  const std::string old_id = rig.id_of(*after.link);
  const fs::path photo = rig.dir.path() / "photo.jpg";
  // The temporary stream closes at the end of this statement, so all 5000 bytes are on disk before
  // the photo is shared.
  std::ofstream(photo) << std::string(5000, 'p');
  {
    // Trashes the folder through the API directly, behind the back of the booth code, so the
    // catalogue still remembers an id that can no longer be used.
    auto api_trash =
        rig.client->with_api_as<bool>("ana@example.com", [&](const drive::api::Api& api) -> bfx_core::Result<bool> {
          if (auto trashed = api.trash(old_id); !trashed) return bfx_core::fail(trashed.error());
          return true;
        });
    ASSERT_TRUE(api_trash);
  }
  std::vector<unsigned> progress;
  auto link = booth::share_booth_photo(*rig.client, *rig.db, first, photo, "Ana & Budi 0001.jpg",
                                       [&](unsigned p) { progress.push_back(p); });
  ASSERT_TRUE(link) << link.error().to_string();
  ASSERT_FALSE(progress.empty());
  // The reports never fall and end at 99, so 100 is not among them. The returned link is what
  // tells that the share is done.
  EXPECT_EQ(progress.back(), 99u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // The folder name is passed empty here, yet the path below ends in the event's name: once a
  // folder has been made, the path is told from what was remembered.
  const auto moved = booth::booth_destination(*rig.client, *rig.db, first, "", first.settings.drive, "");
  EXPECT_NE(rig.id_of(*moved.link), old_id);
  EXPECT_EQ(moved.path.back(), "2024-06-01 Wedding");  // the trashed one no longer takes the name
  // The same photo again: nothing uploaded, the same link.
  const auto uploads_before = rig.google.requests("POST", "/upload/").size();
  // An empty progress callback is accepted. The counter taken just before shows that the second
  // share sends no upload at all.
  auto again = booth::share_booth_photo(*rig.client, *rig.db, first, photo, "Ana & Budi 0001.jpg", {});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *link);
  EXPECT_EQ(rig.google.requests("POST", "/upload/").size(), uploads_before);
  // Drive takes a new permission as a POST below the file's own path, apart from the upload.
  const auto shared = rig.google.requests("POST", "/drive/v3/files/");
  EXPECT_FALSE(shared.empty());
}

TEST(DriveBooth, PickedFoldersGroupsAndChecks) {
  Rig rig;
  REQUIRE_RIG(rig);
  const Json ids = rig.google.control(
      "POST", "/items", Json::array({{{"name", "Client share"}}, {{"name", "View only"}, {"_canAdd", false}}}));
  BoothEvent e = rig.event("p1", "Party");
  // The last value is the choice of a separate event folder inside the pick. With false, photos go
  // straight into the picked folder.
  e.settings.drive.place = PickedPlace{ids[0], "Client share", "https://drive.google.com/x", false};
  ASSERT_TRUE(booth::prepare_booth_folder(*rig.client, *rig.db, e));
  const auto straight = booth::booth_destination(*rig.client, *rig.db, e, "Party", e.settings.drive, "");
  EXPECT_EQ(straight.path, std::vector<std::string>{"Client share"});
  // id_of() only knows links the fake has given out, so this is the folder's own link and not the
  // text that came with the pick.
  EXPECT_EQ(rig.id_of(*straight.link), ids[0]);
  // With a folder of the event inside, and back again: each keeps its own.
  std::get<PickedPlace>(*e.settings.drive.place).event_folder = true;
  // Changing the choice calls for another prepare, as the inner folder does not exist yet. The
  // event then has two remembered folders, one for each choice.
  ASSERT_TRUE(booth::prepare_booth_folder(*rig.client, *rig.db, e));
  const auto inside = booth::booth_destination(*rig.client, *rig.db, e, "Party", e.settings.drive, "");
  EXPECT_EQ(inside.path, (std::vector<std::string>{"Client share", "Party"}));
  std::get<PickedPlace>(*e.settings.drive.place).event_folder = false;
  // No prepare is needed on the way back: the folder remembered for the straight choice is still
  // there and gives the same link.
  EXPECT_EQ(booth::booth_destination(*rig.client, *rig.db, e, "Party", e.settings.drive, "").link, straight.link);
  std::get<PickedPlace>(*e.settings.drive.place).event_folder = true;

  // Group folders: made once, found again; a file of the name refuses.
  EXPECT_TRUE(booth::booth_group_folders(*rig.client, *rig.db, rig.event("none", "x"))->empty());
  // The name is trimmed before it is used, which is why "Family" without the spaces finds this
  // folder again in the next call.
  auto group = booth::booth_group_folder(*rig.client, *rig.db, e, " Family ");
  ASSERT_TRUE(group) << group.error().to_string();
  EXPECT_FALSE(group->existed);
  auto found = booth::booth_group_folder(*rig.client, *rig.db, e, "Family");
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->existed);
  EXPECT_EQ(found->folder.id, group->folder.id);
  (void)rig.google.control(
      "POST", "/items",
      Json::array({{{"name", "notes"}, {"mimeType", "text/plain"}, {"parents", {rig.id_of(*inside.link)}}}}));
  // A file of that name is already in the event's folder. The call refuses instead of making a
  // folder with the same name beside it.
  EXPECT_EQ(booth::booth_group_folder(*rig.client, *rig.db, e, "notes").error().text(),
            "There is already something named “notes” in this folder.");
  auto groups = booth::booth_group_folders(*rig.client, *rig.db, e);
  ASSERT_TRUE(groups);
  // Only "Family" is listed; the text file "notes" lies in the same folder but is no group.
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ((*groups)[0].name, "Family");

  // A view-only pick, a vanished pick, no account chosen, an account gone.
  BoothEvent viewing = rig.event("p2", "Party");
  // Another event, so nothing is remembered for it and the pick itself has to be looked at.
  viewing.settings.drive.place = PickedPlace{ids[1], "View only", "", false};
  EXPECT_EQ(booth::prepare_booth_folder(*rig.client, *rig.db, viewing).error().text(),
            "You can only view “View only”. Choose a folder you can add to: one of yours, or one shared with you as an "
            "editor.");
  viewing.settings.drive.place = PickedPlace{"missing1", "Gone", "", false};
  EXPECT_EQ(
      booth::prepare_booth_folder(*rig.client, *rig.db, viewing).error().text(),
      "Movra can't reach that folder in Google Drive (it was deleted, or its access was removed). Choose it again.");
  // The account is still set, which shows that booth_target() asks for both the account and the
  // place.
  viewing.settings.drive.place.reset();
  EXPECT_EQ(booth::booth_target(*rig.client, viewing.settings.drive).error().text(),
            "Choose where this event's photos go in Google Drive first (the account and the folder).");
  // The place is put back so that the unconnected account is the only thing left to refuse.
  viewing.settings.drive.place = DefaultPlace{};
  viewing.settings.drive.account = "zoe@example.com";
  EXPECT_EQ(booth::booth_target(*rig.client, viewing.settings.drive).error().text(),
            "The Google account zoe@example.com chosen for this event is not connected. Connect it again, or choose "
            "another account for the event.");
  // Describing the destination does not fail for an account that is gone. It still returns a
  // value, with connected false.
  EXPECT_FALSE(booth::booth_destination(*rig.client, *rig.db, viewing, "Party", viewing.settings.drive, "").connected);
}

TEST(DriveBooth, FolderSafeNames) {
  // Each character a folder name cannot hold becomes one dash, and spaces and dots are taken off
  // both ends. When nothing is left, as with " ... ", the name is "Event".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Garden Party: Day 1", "Garden Party- Day 1"},
      {"  ..a/b\\c*d?e\"f<g>h|i..  ", "a-b-c-d-e-f-g-h-i"},
      {"tab\there", "tab-here"},
      {" ... ", "Event"},
      {"", "Event"},
  };
  for (const auto& [text, safe] : cases) EXPECT_EQ(bfx_core::booth::folder_safe(text), safe) << text;
}

}  // namespace drive_booth_test
