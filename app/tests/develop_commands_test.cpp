// The develop commands in process: stored settings read, saved and restored
// with their edited renders removed, and the automatic proposal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "app/commands/storage.hpp"
#include "app/tests/app_fixture.hpp"
#include "core/cache/project_cache.hpp"
#include "core/catalog/projects.hpp"
#include "core/imaging/encode.hpp"
#include "core/media/render_slots.hpp"
#include "core/render/edits.hpp"
#include "core/render/render.hpp"

namespace develop_commands_test {

namespace fs = std::filesystem;
using bfx_core::cache::CacheKind;
using bfx_core::json::Json;

// Runs the develop commands in the test's own process against a fresh project with one folder.
// Commands go through fixture.call, while the outcome is checked behind their back in the catalog
// and the project's cache. Rows and previews are put in place by hand, so no import has to run
// first.
class DevelopCommands : public ::testing::Test {
 protected:
  bfx_test::AppFixture fixture;
  std::int64_t project = 0;
  std::string uuid;
  std::int64_t folder = 0;
  // Counts the photos made in one test, so their names run p1.jpg, p2.jpg and so on without a
  // clash.
  int made = 0;

  void SetUp() override {
    auto p = bfx_core::catalog::projects::create(*fixture.state->db, "P", std::nullopt);
    project = p->id;
    uuid = p->uuid;
    // The row id is read on the same connection right after the insert, because SQLite keeps the
    // last inserted id per connection. The photo rows need this id, so the folder has to come
    // first.
    folder = *fixture.state->db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Result<std::int64_t> {
      auto ok =
          tx.execute("INSERT INTO project_folders (project_id, path, added_at) VALUES (?1, '/shoot', 1)", project);
      if (!ok) return bfx_core::fail(ok.error());
      return tx.last_insert_rowid();
    });
  }
  // Built anew on every call from the uuid, so it can be used once SetUp has filled that in.
  bfx_core::cache::ProjectCache cache() const {
    return bfx_core::cache::ProjectCache::for_project(fixture.state->cache_dir, uuid);
  }
  // Adds a catalog row and a uniform grey preview filed under the same id. No original is written
  // at the row's path, so this suits commands that get by with the settings or the preview.
  std::int64_t photo(std::uint8_t grey = 128) {
    const std::string name = "p" + std::to_string(++made) + ".jpg";
    const auto id = *fixture.state->db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Result<std::int64_t> {
      // ?4 fills both rel_path and file_name, which are equal because the photo lies directly in
      // the folder. The sizes and times are filler, but 600 x 400 matches the preview written
      // below.
      auto ok = tx.execute(
          "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
          "file_mtime, imported_at, width, height) VALUES (?1, ?2, ?3, ?4, ?4, 'jpg', 'jpeg', 1, 1, 1, 600, 400)",
          project, folder, "/shoot/" + name, name);
      if (!ok) return bfx_core::fail(ok.error());
      return tx.last_insert_rowid();
    });
    // Three bytes a pixel, 720000 in total, all of the same value, so red, green and blue are
    // equal everywhere.
    bfx_core::imaging::RgbPicture p{600, 400, std::vector<std::uint8_t>(600 * 400 * 3, grey)};
    EXPECT_TRUE(cache().write(CacheKind::Preview, id, *bfx_core::imaging::encode::encode_jpeg(p, 95)));
    return id;
  }
  // Puts a one-byte file in place of each edited render. The byte is no picture; the tests that
  // use this helper look at whether the file is still there. It returns void because ASSERT_TRUE
  // can leave a function only that way.
  void edited_files(std::int64_t id) {
    for (CacheKind k : {CacheKind::ThumbEdited, CacheKind::PreviewEdited, CacheKind::FullEdited})
      ASSERT_TRUE(cache().write(k, id, std::vector<std::uint8_t>{1}));
  }
  // The thumbnail stands in for the three files that edited_files writes together.
  bool has_edited_files(std::int64_t id) { return fs::exists(cache().path(CacheKind::ThumbEdited, id)); }
};

TEST_F(DevelopCommands, GetSaveAndRestore) {
  const auto a = photo(), b = photo(), c = photo();
  Json exposure = {{"exposure", 1}};
  auto saved = fixture.call("save_develop",
                            {{"projectId", project}, {"photoIds", {a}}, {"develop", exposure}, {"keepCrop", false}});
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  EXPECT_EQ(saved.value, Json::array({a}));
  // The id a is asked for twice: the answer runs parallel to the request, repeats included, with
  // null for a photo that has no settings.
  auto got = fixture.call("get_develops", {{"photoIds", {a, b, a}}});
  ASSERT_TRUE(got.ok);
  ASSERT_EQ(got.value.size(), 3u);
  EXPECT_EQ(got.value[0]["exposure"], 1);
  EXPECT_TRUE(got.value[1].is_null());
  EXPECT_EQ(got.value[2], got.value[0]);

  // The same settings again change nothing and remove no file.
  edited_files(a);
  // The reply lists the ids whose settings changed, not the ids that were sent, so a repeated save
  // answers with an empty list.
  EXPECT_EQ(
      fixture
          .call("save_develop", {{"projectId", project}, {"photoIds", {a}}, {"develop", exposure}, {"keepCrop", false}})
          .value,
      Json::array());
  EXPECT_TRUE(has_edited_files(a));
  // The default record removes the settings and the edited renders.
  EXPECT_EQ(fixture
                .call("save_develop",
                      {{"projectId", project}, {"photoIds", {a}}, {"develop", Json::object()}, {"keepCrop", false}})
                .value,
            Json::array({a}));
  EXPECT_FALSE(has_edited_files(a));

  // keepCrop on a photo without settings stores no crop.
  Json cropped = {{"exposure", 1}, {"crop", {{"cx", 0.5}, {"cy", 0.5}, {"w", 0.5}, {"h", 0.5}, {"angle", 0}}}};
  // With keepCrop set, the photo's own crop counts and not the one sent. Photo b has none, so the
  // crop is dropped while the exposure is still stored.
  ASSERT_TRUE(
      fixture
          .call("save_develop", {{"projectId", project}, {"photoIds", {b}}, {"develop", cropped}, {"keepCrop", true}})
          .ok);
  // The star unwraps the database result and the arrow the optional record within, so this line
  // also relies on b having a stored record.
  EXPECT_FALSE((*bfx_core::render::edits::get(*fixture.state->db, b))->crop);

  // Unknown project: not_found, nothing stored.
  auto missing =
      fixture.call("save_develop", {{"projectId", 999}, {"photoIds", {c}}, {"develop", exposure}, {"keepCrop", false}});
  // Photo c exists, so the refusal comes from the project id alone. It also leaves c without
  // settings, which the restore below builds on.
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value["code"], "not_found");
  EXPECT_FALSE(*bfx_core::render::edits::get(*fixture.state->db, c));

  // Restore: pairs stop at the shorter list; null removes settings.
  edited_files(b);
  // Three ids meet two records: b pairs with null and loses its exposure, c pairs with exposure 1,
  // and a has no partner and is left alone.
  auto restored = fixture.call("restore_develops",
                               {{"projectId", project}, {"photoIds", {b, c, a}}, {"develops", {nullptr, exposure}}});
  ASSERT_TRUE(restored.ok) << restored.value.dump();
  EXPECT_EQ(restored.value, Json::array({b, c}));
  EXPECT_FALSE(*bfx_core::render::edits::get(*fixture.state->db, b));
  EXPECT_FALSE(has_edited_files(b));
  EXPECT_EQ((*bfx_core::render::edits::get(*fixture.state->db, c))->exposure, 1);
  EXPECT_FALSE(*bfx_core::render::edits::get(*fixture.state->db, a));
  // Photo a already has no settings, so null changes nothing and its id is not reported.
  EXPECT_EQ(
      fixture.call("restore_develops", {{"projectId", project}, {"photoIds", {a}}, {"develops", {nullptr}}}).value,
      Json::array());
}

TEST_F(DevelopCommands, BadSettingsAreRefusedAndNothingIsStored) {
  const auto a = photo();
  // A null and a string where a number belongs, a style name that is not known, and a LUT object
  // holding nothing but an id.
  for (const Json& bad : {Json{{"exposure", nullptr}}, Json{{"exposure", "1"}}, Json{{"vignetteStyle", "other"}},
                          Json{{"lut", {{"id", std::string(64, 'a')}}}}}) {
    auto r = fixture.call("save_develop",
                          {{"projectId", project}, {"photoIds", {a}}, {"develop", bad}, {"keepCrop", false}});
    EXPECT_FALSE(r.ok) << bad.dump();
  }
  // One look after the loop is enough: the four attempts share this photo, so a record stored by
  // one of them would still be there.
  EXPECT_FALSE(*bfx_core::render::edits::get(*fixture.state->db, a));
}

// The photos have a preview but no original on disk, so the proposal has to come from the preview
// and the catalog.
TEST_F(DevelopCommands, AutoDevelop) {
  const auto grey = photo(128), dark = photo(40);
  auto r = fixture.call("auto_develop", {{"projectId", project}, {"photoId", grey}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value.begin().key(), "develop");
  const Json& d = r.value["develop"];
  // Compared with a tolerance because -0.33 has no exact binary form. The 1.5 expected for the
  // dark photo has one and is compared directly.
  EXPECT_NEAR(d["exposure"].get<double>(), -0.33, 1e-6);
  EXPECT_EQ(d["highlights"], -10);
  EXPECT_EQ(d["shadows"], 10);
  // A uniform picture has no tonal spread, and the expected white and black points lie far out at
  // 100 and -100.
  EXPECT_EQ(d["whites"], 100);
  EXPECT_EQ(d["blacks"], -100);
  EXPECT_EQ(d["vibrance"], 10);
  EXPECT_TRUE(r.value["straighten"].is_null());
  auto dr = fixture.call("auto_develop", {{"projectId", project}, {"photoId", dark}});
  EXPECT_EQ(dr.value["develop"]["exposure"], 1.5);
  EXPECT_EQ(dr.value["develop"]["shadows"], 25);
  // The photo is real but the project is not, so a valid photo id does not make up for an unknown
  // project.
  auto missing = fixture.call("auto_develop", {{"projectId", 404}, {"photoId", grey}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value["code"], "not_found");
}

// Forces one order on two threads: the render holds the photo's stripe and waits for a slot, the
// clearing queues at the stripe, and then the slots are released. Each wait below must return
// before the next step starts, or the clearing could run before the render or after it without the
// two ever meeting.
TEST_F(DevelopCommands, ClearingTheCacheWaitsForADevelopRenderThatHasBegun) {
  // A photo whose edited full-size picture is developed from its original.
  const fs::path original = fixture.home / "big.jpg";
  {
    // Unlike photo(), this writes a real original, because the full-size render reads it from the
    // path in the row.
    const bfx_core::imaging::RgbPicture big{3000, 2000, std::vector<std::uint8_t>(3000 * 2000 * 3, 90)};
    const auto jpeg = *bfx_core::imaging::encode::encode_jpeg(big, 80);
    std::ofstream(original, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  }
  const auto id = *fixture.state->db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Result<std::int64_t> {
    auto ok = tx.execute(
        "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
        "file_mtime, imported_at, width, height) VALUES (?1, ?2, ?3, 'big.jpg', 'big.jpg', 'jpg', 'jpeg', 1, 1, 1, "
        "3000, 2000)",
        project, folder, original.string());
    if (!ok) return bfx_core::fail(ok.error());
    return tx.last_insert_rowid();
  });
  ASSERT_TRUE(
      fixture
          .call("save_develop",
                {{"projectId", project}, {"photoIds", {id}}, {"develop", {{"exposure", 1}}}, {"keepCrop", false}})
          .ok);

  // An edited thumbnail from before, so the project has a cache folder to clear.
  ASSERT_TRUE(cache().write(CacheKind::ThumbEdited, id, std::vector<std::uint8_t>{1}));
  // The render takes the photo's stripe, then waits for a slot held here.
  std::optional<bfx_core::media::SlotsPaused> slots(bfx_core::media::pause_slots());
  // std::launch::async gives the render its own thread. A deferred task would not start before
  // get(), and the wait below would never see a waiter.
  auto rendering = std::async(std::launch::async, [&] {
    return bfx_core::render::edited_full(*fixture.state->db, *fixture.state->luts, fixture.state->projects_dir(), id);
  });
  // Once a thread is waiting for a slot, the render already holds its stripe, so the clearing
  // cannot get there first.
  bfx_core::media::wait_for_waiters(1);
  // Clearing the edited pictures waits at that stripe until the render ends.
  auto request = bfx_core::storage::ClearRequest::from_json(Json{{"parts", {"edited"}}, {"includeUnreachable", true}});
  ASSERT_TRUE(request) << request.error();
  auto clearing = std::async(std::launch::async, [&] {
    return brimcott_framesift_lib::commands::storage::clear_cache(fixture.app, *fixture.state, "main", *request);
  });
  // The slots may be released only after the clearing has been seen waiting; otherwise the render
  // could finish before the clearing had begun.
  bfx_core::render::wait_for_stripe_waiters(1);
  slots.reset();
  auto rendered = rendering.get();
  ASSERT_TRUE(rendered) << rendered.error().to_string();
  ASSERT_TRUE(*rendered);
  auto cleared = clearing.get();
  ASSERT_TRUE(cleared) << cleared.error().to_string();
  // The clearing came after the render had written its file, so none is left.
  EXPECT_FALSE(fs::exists(cache().path(CacheKind::FullEdited, id)));
  EXPECT_FALSE(fs::exists(cache().path(CacheKind::ThumbEdited, id)));
  // The thumbnail placed by hand is one byte long, so a larger sum shows that the freshly rendered
  // full-size file was removed and counted too.
  EXPECT_GT(cleared->freed, 1u);
  // Neither the pause nor the finished render may leave a slot taken.
  EXPECT_EQ(bfx_core::media::slots_held(), 0);
}

}  // namespace develop_commands_test
