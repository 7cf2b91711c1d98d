/*
 * Checks the detail record of a single photo: its full JSON shape before any processing, how
 * stored values are translated, and the errors when there is nothing to show. Each test adds a
 * photo through the fixture and then, where needed, changes the tables with SQL to reach states
 * the builder does not produce.
 */
#include "core/catalog/detail.hpp"

#include <gtest/gtest.h>

#include "core/catalog/tests/library_test.hpp"

using namespace bfx_core;
using namespace bfx_core::catalog::photos;
using bfx_core::i18n::Lang;

namespace {

struct DetailTest : bfx_test::LibraryTest {
  // The negative modification time checks that the sign survives. Without the selection row the
  // photo exists in its table, yet detail treats it as not found.
  std::int64_t add(bool selection = true) {
    auto s = photo_spec("a.jpg");
    s.rel_path = "day1/a.jpg";
    s.file_size = 1234;
    s.file_mtime = -5;
    s.selection = selection;
    return lib.photo(s);
  }
};

TEST_F(DetailTest, PhotoBeforeItsThumbnail) {
  const auto id = add();
  auto d = detail(*cat.db, id);
  ASSERT_TRUE(d) << d.error().to_string();
  const json::Json j = d->to_json();
  std::vector<std::string> keys;
  // Keys are collected in the order the JSON holds them, so moving a field in the output fails the
  // test as surely as dropping one.
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"card", "path", "folderPath", "relPath", "extension", "fileSize",
                                            "fileMtime", "orientation", "contentHash", "errorCode", "metadata",
                                            "preview", "hashState", "analysisState", "aiState", "cameraTime"}));
  // The builder puts the folder id and a counter into the path, so only its end can be foretold.
  EXPECT_TRUE(j["path"].get<std::string>().ends_with("/day1/a.jpg")) << j["path"];
  EXPECT_EQ(j["folderPath"], "/photos");
  EXPECT_EQ(j["relPath"], "day1/a.jpg");
  EXPECT_EQ(j["extension"], "jpg");
  EXPECT_EQ(j["fileMtime"], -5);
  std::vector<std::string> metadata_keys;
  for (const auto& [k, v] : j["metadata"].items()) {
    metadata_keys.push_back(k);
    // The photo has no metadata row at all, and the object still carries its keys, each of them
    // null.
    EXPECT_TRUE(v.is_null()) << k;
  }
  EXPECT_EQ(metadata_keys, (std::vector<std::string>{"cameraMake", "cameraModel", "cameraSerial", "lensModel", "iso",
                                                     "aperture", "exposureTime", "focalLength", "focalLength35",
                                                     "exposureBias", "flashFired", "meteringMode", "whiteBalance",
                                                     "gpsLat", "gpsLon", "artist", "software", "offsetTime"}));
  EXPECT_TRUE(j["preview"].is_null());
  EXPECT_TRUE(j["contentHash"].is_null());
  EXPECT_EQ(j["hashState"], "pending");
  EXPECT_EQ(j["aiState"], "pending");
  EXPECT_EQ(j["card"]["id"], id);
}

TEST_F(DetailTest, StoredFacts) {
  const auto id = add();
  const auto sid = std::to_string(id);
  // The states 7 and -1 match no known stage and are read as Pending; 3 is read as Unavailable.
  lib.exec(
      "UPDATE photos SET hash_state = 7, analysis_state = -1, ai_state = 3, content_hash = 'ab', "
      "error_code = 'corrupt', orientation = 6, camera_time = 99 WHERE id = " +
      sid);
  // SQLite reads 1e999 as infinity, which JSON cannot express, so the aperture comes out as null.
  lib.exec("INSERT INTO photo_metadata (photo_id, camera_make, iso, aperture, flash_fired, offset_time) VALUES (" +
           sid + ", 'Canon', 100, 1e999, 1, '+09:00')");
  lib.exec("INSERT INTO thumbnails (photo_id, kind, rel_path, width, height, byte_size, source, created_at) VALUES (" +
           sid + ", 'thumb', 't', 10, 10, 1, 'embedded', 0)");
  auto d = detail(*cat.db, id);
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_FALSE(d->preview);  // a thumb row alone is no preview
  EXPECT_EQ(d->hash_state, StageState::Pending);
  EXPECT_EQ(d->analysis_state, StageState::Pending);
  EXPECT_EQ(d->ai_state, StageState::Unavailable);
  const json::Json j = d->to_json();
  EXPECT_TRUE(j["metadata"]["aperture"].is_null());  // infinite
  EXPECT_EQ(j["metadata"]["flashFired"], true);
  EXPECT_EQ(j["metadata"]["offsetTime"], "+09:00");
  EXPECT_EQ(j["errorCode"], "corrupt");
  EXPECT_EQ(j["orientation"], 6);
  EXPECT_EQ(j["cameraTime"], 99);

  lib.exec("INSERT INTO thumbnails (photo_id, kind, rel_path, width, height, byte_size, source, created_at) VALUES (" +
           sid + ", 'preview', 'p', 2048, 1365, 1, 'raw', 0)");
  // The preview object carries just size and source; the row's path and byte size stay out of it.
  EXPECT_EQ(json::dump(detail(*cat.db, id)->to_json()["preview"]), R"({"width":2048,"height":1365,"source":"raw"})");
}

TEST_F(DetailTest, NotFound) {
  const auto hidden = add(false);
  // Id 42 was never added, while the other photo only lacks its selection row. Callers get the
  // same error for both.
  for (const std::int64_t id : {std::int64_t{42}, hidden}) {
    auto d = detail(*cat.db, id);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(d.error().user_message(), "not found: photo " + std::to_string(id));
    bfx_test::LanguageScope lang(Lang::Indonesian);
    EXPECT_EQ(detail(*cat.db, id).error().user_message(), "tidak ditemukan: foto " + std::to_string(id));
  }
  // A photo whose folder row is gone (possible only with foreign keys off).
  const auto orphan = add();
  {
    // The foreign key setting belongs to one connection in SQLite, so a separate one is opened to
    // delete the folder and leave the photo behind. The catalog's own connections keep their
    // setting.
    auto raw = db::Connection::open(cat.db->path(), 0x8046);
    ASSERT_TRUE(raw);
    ASSERT_TRUE(raw->execute_batch("PRAGMA foreign_keys = OFF; DELETE FROM project_folders;"));
  }
  auto d = detail(*cat.db, orphan);
  ASSERT_FALSE(d);
  // The text names no photo id here, unlike the two cases above.
  EXPECT_EQ(d.error().user_message(), "not found: record");
}

}  // namespace
