// The people commands through bfx-headless, on faces stored as the face
// stage stores them: recognition by the engine's run and by command, the
// photographer's corrections, the views and the face crops.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "app/tests/processing_support.hpp"
#include "core/cache/project_cache.hpp"
#include "core/catalog/people.hpp"
#include "core/db/database.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"
#include "core/util/base64.hpp"

namespace fs = std::filesystem;
using bfx_core::json::Json;
using bfx_test::Headless;
namespace people = bfx_core::catalog::people;

namespace people_commands_test {

// Both paths are relative so that joining them to app.home() keeps them inside the home of the run
// under test; joining an absolute path would replace the home instead.
const fs::path kData = ".local/share/app.brimcott.framesift";
const fs::path kCache = ".cache/app.brimcott.framesift";

// A unit feature: weight `shared` on axis 0, the rest on axis `own`.
std::vector<float> alike(std::size_t own, double shared = 0.6) {
  // The squares of the two weights add up to 1, so the vector has length 1. Two vectors with
  // different `own` axes meet only on axis 0, so their dot product is `shared`: alike(1) and
  // alike(2) give 0.6, while alike(9, 0.0) gives 0 against both. `own` must lie between 1 and 127;
  // 0 would overwrite the shared weight.
  std::vector<float> v(128, 0.0f);
  v[0] = static_cast<float>(std::sqrt(shared));
  v[own] = static_cast<float>(std::sqrt(1.0 - shared));
  return v;
}

// Only the left edge and the feature vary between faces; the box size and score stay fixed, so
// tests differ in position and likeness alone.
people::NewFace face_at(double x, std::vector<float> feature) {
  people::NewFace f;
  f.x = x;
  f.y = 0.3;
  f.w = 0.1;
  f.h = 0.15;
  f.score = 0.9;
  f.feature = std::move(feature);
  return f;
}

// Counts from the start of the session, so callers take a count before acting and compare the
// difference. The whole payload must match, which leaves out events of other projects.
std::size_t people_changed(const Headless& app, std::int64_t project) {
  std::size_t n = 0;
  for (const auto& e : app.events()) {
    n += e["event"] == "engine" && e["payload"] == Json{{"type", "peopleChanged"}, {"projectId", project}};
  }
  return n;
}

// Returns once at least n events have been seen, so it cannot show that there were no more than n.
// Tests that need an exact number send one more command and compare the count afterwards.
void wait_people_changed(Headless& app, std::int64_t project, std::size_t n) {
  while (people_changed(app, project) < n) {
    app.command("processing_status", {{"projectId", project}});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// GoogleTest builds a new fixture for each test, so the tests share no catalog, photos or events.
// `db` is declared last and therefore released first, before the folder and the app.
struct PeopleCommandsTest : ::testing::Test {
  Headless app;
  bfx_test::TempDir shoot;
  std::int64_t project = 0;
  std::string uuid;
  std::vector<std::int64_t> photos;
  std::shared_ptr<bfx_core::db::Database> db;

  // The files hold plain text, so the faces the tests see are the ones they store themselves. The
  // project has to be idle before the photo ids are read. A failed assertion here ends SetUp, and
  // GoogleTest then skips the test body.
  void SetUp() override {
    fs::create_directories(shoot / "Day");
    for (int i = 0; i < 5; ++i) std::ofstream(shoot / "Day" / ("p" + std::to_string(i) + ".jpg")) << "not a picture";
    Json made = app.command("create_project_from_folders", {{"paths", Json::array({(shoot / "Day").string()})}})["ok"];
    ASSERT_TRUE(made.is_object()) << made;
    project = made["project"]["id"];
    uuid = made["project"]["uuid"];
    bfx_test::wait_until_idle(app, project);
    // A second handle on the catalog the app is using, for storing faces and reading columns that
    // the commands do not return.
    db = *bfx_core::db::Database::open(app.home() / kData / "catalog.db");
    // Ordering by id gives photos[0] to photos[4] a fixed meaning for the whole test.
    photos = *db->read([&](bfx_core::db::Connection& c) {
      return c.query_all(
          "SELECT id FROM photos WHERE project_id = ?1 ORDER BY id",
          [](const bfx_core::db::Statement& s) { return s.column_i64(0); }, project);
    });
    ASSERT_EQ(photos.size(), 5u);
  }

  // Faces go straight into the catalog, past the commands, so storing them recognises nobody; a
  // test must start a recognition itself.
  void store(std::int64_t photo, const std::vector<people::NewFace>& faces) {
    ASSERT_TRUE(db->write([&](bfx_core::db::Connection& c) { return people::replace_faces(c, photo, faces); }));
  }
  // Ordered by idx, so positions match the list given to store(): the face stored first is at
  // index 0, wherever it sits in the picture.
  std::vector<std::int64_t> face_ids(std::int64_t photo) {
    return *db->read([&](bfx_core::db::Connection& c) {
      return c.query_all(
          "SELECT id FROM photo_faces WHERE photo_id = ?1 ORDER BY idx",
          [](const bfx_core::db::Statement& s) { return s.column_i64(0); }, photo);
    });
  }
};

TEST_F(PeopleCommandsTest, TheRunRecognisesAndTheCommandsCorrect) {
  // Three alike faces on three photos; a stranger beside the first.
  store(photos[0], {face_at(0.6, alike(1)), face_at(0.1, alike(9, 0.0))});
  // With alike(1) on the first photo, these make three faces whose features have a dot product of
  // 0.6 pair by pair, while the stranger's has 0 with each.
  store(photos[1], {face_at(0.45, alike(2))});
  store(photos[2], {face_at(0.45, alike(3))});
  const auto first = face_ids(photos[0]);
  // This photo is stored last and has a single face, so its id is the highest of the four; the
  // fingerprint below contains it.
  const std::int64_t largest = face_ids(photos[2]).back();

  // The engine's run recognises them at its end and tells the views.
  ASSERT_EQ(app.command("rescan_project", {{"projectId", project}})["ok"], nullptr);
  // Waiting for the event first matters: the project was already idle before the rescan, so an
  // idle check alone could pass too early.
  wait_people_changed(app, project, 1);
  bfx_test::wait_until_idle(app, project);
  Json list = app.command("list_people", {{"projectId", project}})["ok"];
  // Four faces but one person: the stranger is like nobody and gets no person from recognition.
  ASSERT_EQ(list.size(), 1u) << list;
  std::vector<std::string> keys;
  for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
  // The expected names are not alphabetical, so this also checks the order in which the keys are
  // sent.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "vip", "hidden", "private", "photoCount", "pickCount",
                                            "coverFaceId"}));
  EXPECT_EQ(list[0]["photoCount"], 3);
  const std::int64_t person = list[0]["id"];
  auto fingerprint = *db->read([&](bfx_core::db::Connection& c) {
    return c.query_row(
        "SELECT value FROM app_settings WHERE key = ?1",
        [](const bfx_core::db::Statement& s) { return s.column_text(0); }, people::fingerprint_key(project));
  });
  // The column is read raw and holds JSON text, so the quotes around the string are part of the
  // expected value.
  EXPECT_EQ(fingerprint, "\"2:4:" + std::to_string(largest) + ":0\"");

  // Faces of a photo, left to right.
  Json on_photo = app.command("faces_of_photo", {{"photoId", photos[0]}})["ok"];
  ASSERT_EQ(on_photo.size(), 2u);
  // The face at 0.1 comes before the one at 0.6, though it was stored second.
  EXPECT_EQ(on_photo[0]["id"], first[1]);
  EXPECT_EQ(on_photo[0]["personId"], nullptr);
  EXPECT_EQ(on_photo[1], (Json{{"id", first[0]},
                               {"bbox", {0.6, 0.3, 0.1, 0.15}},
                               {"personId", person},
                               {"personName", nullptr},
                               {"vip", false},
                               {"private", false}}));

  // recognize_people answers null and sends one peopleChanged, also unchanged.
  const std::size_t before = people_changed(app, project);
  EXPECT_EQ(app.command("recognize_people", {{"projectId", project}})["ok"], nullptr);
  wait_people_changed(app, project, before + 1);
  // One more round trip gives a surplus event the chance to arrive before the exact comparison.
  app.command("list_projects");
  EXPECT_EQ(people_changed(app, project), before + 1);

  // Every correction that takes tells the views; a refused one sends nothing.
  const std::size_t edits_from = people_changed(app, project);
  // Assigning to nobody, with null or without the key: pinned, no person.
  EXPECT_EQ(app.command("assign_face", {{"faceId", first[0]}, {"personId", nullptr}})["ok"], nullptr);
  EXPECT_EQ(app.command("assign_face", {{"faceId", first[1]}})["ok"], nullptr);
  for (std::int64_t f : first) {
    // Read from the table because faces_of_photo does not report the pin. The first face loses its
    // person and the stranger had none, yet both end up pinned.
    auto [who, pinned] = *db->read([&](bfx_core::db::Connection& c) {
      return c.query_row(
          "SELECT person_id, pinned FROM photo_faces WHERE id = ?1",
          [](const bfx_core::db::Statement& s) { return std::pair(s.column_opt_i64(0), s.column_i64(1)); }, f);
    });
    EXPECT_EQ(who, std::nullopt);
    EXPECT_EQ(pinned, 1);
  }
  Json missing = app.command("assign_face", {{"faceId", 999999}, {"personId", person}});
  EXPECT_EQ(missing["error"], (Json{{"code", "not_found"}, {"message", "not found: face 999999"}}));
  // Gives the face back its person; the hidden and shown checks below depend on it.
  EXPECT_EQ(app.command("assign_face", {{"faceId", first[0]}, {"personId", person}})["ok"], nullptr);

  // Names: 80 accented letters pass trimmed; 81 do not, in either language.
  std::string eighty;
  // Each letter takes two bytes in UTF-8, so the name is 160 bytes long and passes only if the
  // limit counts characters.
  for (int i = 0; i < 80; ++i) eighty += "\u00e9";
  EXPECT_EQ(app.command("rename_person", {{"personId", person}, {"name", "\u2003" + eighty + " "}})["ok"], nullptr);
  Json long_name = app.command("rename_person", {{"personId", person}, {"name", eighty + "x"}});
  EXPECT_EQ(long_name["error"], (Json{{"code", "invalid_input"}, {"message", "names are at most 80 characters"}}));

  // Marks: hidden then shown again makes a user person; VIP shows first.
  EXPECT_EQ(app.command("set_person_hidden", {{"personId", person}, {"hidden", true}})["ok"], nullptr);
  on_photo = app.command("faces_of_photo", {{"photoId", photos[0]}})["ok"];
  EXPECT_EQ(on_photo[1]["personId"], nullptr);  // a hidden person's face shows nobody
  EXPECT_EQ(app.command("set_person_hidden", {{"personId", person}, {"hidden", false}})["ok"], nullptr);
  EXPECT_EQ(app.command("set_person_private", {{"personId", person}, {"private", true}})["ok"], nullptr);
  EXPECT_EQ(app.command("set_person_vip", {{"personId", person}, {"vip", true}})["ok"], nullptr);
  list = app.command("list_people", {{"projectId", project}})["ok"];
  // Still the 80 letters: the refused longer name left the stored one alone.
  EXPECT_EQ(list[0]["name"], eighty);
  EXPECT_EQ(list[0]["vip"], true);
  EXPECT_EQ(list[0]["private"], true);
  EXPECT_EQ(list[0]["hidden"], false);

  // Merging and keeping apart a person with itself changes nothing; unknown ids are not found.
  EXPECT_EQ(app.command("merge_people", {{"from", person}, {"into", person}})["ok"], nullptr);
  EXPECT_EQ(app.command("keep_people_apart", {{"a", person}, {"b", person}})["ok"], nullptr);
  EXPECT_EQ(app.command("merge_people", {{"from", 4242}, {"into", person}})["error"]["code"], "not_found");
  app.command("set_ui_language", {{"language", "id"}});
  // The code stays the same in both languages; only the message is translated.
  EXPECT_EQ(app.command("set_person_vip", {{"personId", 4242}, {"vip", true}})["error"],
            (Json{{"code", "not_found"}, {"message", "tidak ditemukan: orang 4242"}}));
  EXPECT_EQ(app.command("rename_person", {{"personId", person}, {"name", eighty + "x"}})["error"]["message"],
            "nama maksimal 80 karakter");
  app.command("set_ui_language", {{"language", "en"}});
  // Three assignments, a rename, four marks, a merge and a keeping apart took.
  wait_people_changed(app, project, edits_from + 10);
  app.command("list_projects");
  EXPECT_EQ(people_changed(app, project), edits_from + 10);
  EXPECT_EQ(app.command("lookalike_people", {{"projectId", project}})["ok"], Json::array());
  // An unknown project gives an empty list here, not an error.
  EXPECT_EQ(app.command("lookalike_people", {{"projectId", 4242}})["ok"], Json::array());
  EXPECT_EQ(app.finish(), 0);
}

// A face given a person of its own: the photographer's, so a fresh
// recognition keeps it with its one face; an unknown face makes nobody.
TEST_F(PeopleCommandsTest, AFaceGetsAPersonOfItsOwn) {
  store(photos[0], {face_at(0.6, alike(1)), face_at(0.1, alike(9, 0.0))});
  store(photos[1], {face_at(0.45, alike(2))});
  store(photos[2], {face_at(0.45, alike(3))});
  // Index 1 is the second face stored, the one at 0.1 that resembles nobody.
  const std::int64_t stranger = face_ids(photos[0])[1];
  EXPECT_EQ(app.command("recognize_people", {{"projectId", project}})["ok"], nullptr);
  ASSERT_EQ(app.command("list_people", {{"projectId", project}})["ok"].size(), 1u);

  Json made = app.command("assign_face_to_new_person", {{"faceId", stranger}});
  ASSERT_TRUE(made["ok"].is_number_integer()) << made;
  const std::int64_t newcomer = made["ok"].get<std::int64_t>();
  // Run again on purpose: the checks below must hold after a recognition that could have regrouped
  // the faces.
  EXPECT_EQ(app.command("recognize_people", {{"projectId", project}})["ok"], nullptr);
  // The inner join returns a row only if the face has a person that exists, so a lost assignment
  // would fail here too.
  auto [owner, origin, pinned] = *db->read([&](bfx_core::db::Connection& c) {
    return c.query_row(
        "SELECT f.person_id, pe.origin, f.pinned FROM photo_faces f JOIN people pe ON pe.id = f.person_id "
        "WHERE f.id = ?1",
        [](const bfx_core::db::Statement& s) { return std::tuple(s.column_i64(0), s.column_text(1), s.column_i64(2)); },
        stranger);
  });
  EXPECT_EQ(owner, newcomer);
  EXPECT_EQ(origin, "user");
  EXPECT_EQ(pinned, 1);
  const Json listed = app.command("list_people", {{"projectId", project}})["ok"];
  ASSERT_EQ(listed.size(), 2u) << listed;
  EXPECT_EQ(listed[1]["id"], newcomer);
  EXPECT_EQ(listed[1]["photoCount"], 1);
  // Index 0 is the leftmost face, which is the stranger.
  EXPECT_EQ(app.command("faces_of_photo", {{"photoId", photos[0]}})["ok"][0]["personId"], newcomer);

  Json unknown = app.command("assign_face_to_new_person", {{"faceId", 999999}});
  EXPECT_EQ(unknown["error"], (Json{{"code", "not_found"}, {"message", "not found: face 999999"}}));
  // Comparing the whole list shows that the refused call neither added a person nor changed one.
  EXPECT_EQ(app.command("list_people", {{"projectId", project}})["ok"], listed);
  EXPECT_EQ(app.finish(), 0);
}

TEST_F(PeopleCommandsTest, FaceCrops) {
  // The second box runs from 0.95 to 1.05, past the right edge of the picture, and must still give
  // a full-size crop.
  store(photos[0], {face_at(0.45, alike(1)), face_at(0.95, alike(2))});
  store(photos[1], {face_at(0.45, alike(1))});
  const auto faces = face_ids(photos[0]);
  // This photo has a face but gets no preview, for the last case below.
  const std::int64_t without_preview = face_ids(photos[1])[0];
  // Plain grey at three bytes a pixel. On this size a face box measures about 205 by 205 pixels
  // (0.1 × 2048 and 0.15 × 1365).
  bfx_core::imaging::RgbPicture preview{2048, 1365, std::vector<std::uint8_t>(2048u * 1365u * 3u, 128)};
  const bfx_core::cache::ProjectCache cache(app.home() / kCache / "projects" / uuid);
  // Written by hand, since the shoot's text files cannot be decoded into a preview. It is filed
  // under the photo's id, not the face's.
  ASSERT_TRUE(cache.write(bfx_core::cache::CacheKind::Preview, photos[0],
                          *bfx_core::imaging::encode::encode_jpeg(preview, 85)));
  for (std::int64_t face : faces) {
    Json r = app.request({{"media", "bfx://localhost/face/" + std::to_string(face)}});
    ASSERT_EQ(r["status"], 200) << r;
    EXPECT_EQ(r["headers"]["Content-Type"], "image/jpeg");
    EXPECT_EQ(r["headers"]["Cache-Control"], "private, max-age=86400, immutable");
    const auto body = *bfx_core::util::base64_decode(r["bodyBase64"].get<std::string>());
    auto picture = bfx_core::imaging::decode::decode_jpeg_scaled(body, 1000);
    ASSERT_TRUE(picture);
    // Both crops come out 160 pixels square, the one at the edge included.
    EXPECT_EQ(picture->picture.width, 160u);
    EXPECT_EQ(picture->picture.height, 160u);
  }
  Json unknown = app.request({{"media", "bfx://localhost/face/999999"}});
  EXPECT_EQ(unknown["status"], 404);
  EXPECT_EQ(*bfx_core::util::base64_decode(unknown["bodyBase64"].get<std::string>()),
            std::vector<std::uint8_t>(std::string_view("not found: face 999999").begin(),
                                      std::string_view("not found: face 999999").end()));
  // The status is 404 as for an unknown face, so only the body tells the two cases apart.
  Json not_made = app.request({{"media", "bfx://localhost/face/" + std::to_string(without_preview)}});
  EXPECT_EQ(not_made["status"], 404);
  // The decoded bytes are kept in a local so that both iterators come from the same buffer.
  const std::string text = [&] {
    auto bytes = *bfx_core::util::base64_decode(not_made["bodyBase64"].get<std::string>());
    return std::string(bytes.begin(), bytes.end());
  }();
  EXPECT_EQ(text, "not made yet");
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace people_commands_test
