/*
 * Tests the edits store against a temporary catalog with two projects. The fixture inserts photo
 * rows directly and reads the stored settings row and the revision counter back with its own SQL,
 * so results are checked in the tables as well as through the store's functions. The tests cover
 * storing, removing and merging settings, changes made photo by photo, and searches by LUT.
 */
#include "core/render/edits.hpp"

#include <gtest/gtest.h>

#include "core/catalog/projects.hpp"
#include "core/tests/test_support.hpp"

namespace {

namespace edits = bfx_core::render::edits;
using bfx_core::develop::Crop;
using bfx_core::develop::Develop;
using bfx_core::develop::LutRef;

// 64 equal characters, so that its first ten can stand for a partial LUT id in the last test.
const std::string kLut(64, 'c');

class Edits : public ::testing::Test, public bfx_test::TempCatalog {
 protected:
  std::int64_t project = 0, other = 0;
  void SetUp() override {
    project = bfx_core::catalog::projects::create(*db, "P", std::nullopt)->id;
    other = bfx_core::catalog::projects::create(*db, "Q", std::nullopt)->id;
  }
  // Width and height may be null, which stands for a photo of unknown size. The file name comes
  // from a counter, so it differs for each photo across both projects.
  std::int64_t photo(std::int64_t in, std::optional<int> w = 6000, std::optional<int> h = 4000) {
    return *db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Result<std::int64_t> {
      auto folder = tx.execute("INSERT OR IGNORE INTO project_folders (project_id, path, added_at) VALUES (?1, ?2, 1)",
                               in, "/x" + std::to_string(in));
      if (!folder) return bfx_core::fail(folder.error());
      // The id is queried because a second photo in the same project finds its folder already
      // there, and the ignored insert then gives no new row id.
      const std::int64_t folder_id = *tx.query_row(
          "SELECT id FROM project_folders WHERE project_id = ?1",
          [](const bfx_core::db::Statement& s) { return s.column_i64(0); }, in);
      const std::string name = "p" + std::to_string(++made_) + ".jpg";
      auto ok = tx.execute(
          "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
          "file_mtime, imported_at, width, height) VALUES (?1, ?2, ?3, ?4, ?4, 'jpg', 'jpeg', 1, 1, 1, ?5, ?6)",
          in, folder_id, "/x/" + name, name, w, h);
      if (!ok) return bfx_core::fail(ok.error());
      return tx.last_insert_rowid();
    });
  }
  std::int64_t rev(std::int64_t id) {
    return *db->read([&](bfx_core::db::Connection& c) {
      return c.query_row(
          "SELECT thumb_rev FROM photos WHERE id = ?1",
          [](const bfx_core::db::Statement& s) { return s.column_i64(0); }, id);
    });
  }
  struct Row {
    std::string settings;
    std::optional<std::int64_t> width, height;
  };
  std::optional<Row> row(std::int64_t id) {
    auto r = db->read([&](bfx_core::db::Connection& c) {
      return c.query_all(
          "SELECT settings, width, height FROM photo_edits WHERE photo_id = ?1",
          [](const bfx_core::db::Statement& s) {
            return Row{s.column_text(0), s.column_opt_i64(1), s.column_opt_i64(2)};
          },
          id);
    });
    if (r->empty()) return std::nullopt;
    return (*r)[0];
  }
  // Writes the text past the store, so it may be unreadable as settings. The revision is not
  // raised, and a replaced row loses its stored width and height.
  void raw_settings(std::int64_t id, const std::string& text) {
    ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Status {
      auto ok = tx.execute("INSERT OR REPLACE INTO photo_edits (photo_id, settings, updated_at) VALUES (?1, ?2, 1)", id,
                           text);
      if (!ok) return bfx_core::fail(ok.error());
      return {};
    }));
  }
  int made_ = 0;
};

TEST_F(Edits, StoresCompactJsonAndCroppedSize) {
  const auto a = photo(project), b = photo(project, std::nullopt, 300);
  Develop d;
  d.exposure = 0.3f;
  d.crop = Crop{0.5f, 0.5f, 0.5f, 0.25f, 0, {}};
  // The id 999 belongs to no photo and is dropped from the result without an error.
  auto changed = edits::set(*db, {a, b, 999}, d, false);
  ASSERT_TRUE(changed) << changed.error().to_string();
  EXPECT_EQ(*changed, (std::vector<std::int64_t>{a, b}));
  const auto ra = row(a);
  ASSERT_TRUE(ra);
  EXPECT_EQ(ra->settings, d.to_json_text());
  // The float is written in its short form, 0.3, not with the digits of its binary value.
  EXPECT_NE(ra->settings.find(R"("exposure":0.3,)"), std::string::npos);
  // The crop takes 0.5 of 6000 and 0.25 of 4000, giving 3000 x 1000. Photo b has no known width,
  // so no size is stored for it.
  EXPECT_EQ(ra->width, 3000);
  EXPECT_EQ(ra->height, 1000);
  EXPECT_FALSE(row(b)->width);
  EXPECT_EQ(rev(a), 1);
  EXPECT_EQ(*edits::get(*db, a), d);
  // The same settings again write nothing.
  EXPECT_TRUE(edits::set(*db, {a, a}, d, false)->empty());
  EXPECT_EQ(rev(a), 1);
  // A crop that rounds to no pixel still stores one.
  d.crop = Crop{0.5f, 0.5f, 0.005f, 0.005f, 0, {}};
  // 50 x 0.005 is 0.25, which would round to 0; the stored width is held at 1.
  const auto tiny = photo(project, 50, 50);
  ASSERT_TRUE(edits::set(*db, {tiny}, d, false));
  EXPECT_EQ(row(tiny)->width, 1);
}

TEST_F(Edits, IdentityDeletesAndStillCounts) {
  const auto a = photo(project), b = photo(project);
  Develop zero_lut;
  // A LUT at amount 0 changes nothing, so it counts as having no settings. No row is stored, yet
  // the photo is reported as changed and its revision rises.
  zero_lut.lut = LutRef{kLut, 0};
  EXPECT_EQ(*edits::set(*db, {a}, zero_lut, false), std::vector<std::int64_t>{a});
  EXPECT_FALSE(row(a));
  EXPECT_EQ(rev(a), 1);
  Develop d;
  d.contrast = 20;
  ASSERT_TRUE(edits::set(*db, {b}, d, false));
  EXPECT_EQ(*edits::set(*db, {b}, Develop{}, false), std::vector<std::int64_t>{b});
  EXPECT_FALSE(row(b));
  // One step for storing the settings and one for deleting them.
  EXPECT_EQ(rev(b), 2);
}

TEST_F(Edits, KeepCropKeepsEachPhotosOwn) {
  const auto plain = photo(project), cropped = photo(project);
  Develop own;
  own.crop = Crop{0.5f, 0.5f, 0.5f, 0.5f, 0, {}};
  ASSERT_TRUE(edits::set(*db, {cropped}, own, false));
  Develop incoming;
  incoming.exposure = 1;
  incoming.crop = Crop{0.5f, 0.5f, 0.8f, 0.8f, 0, {}};
  // With the last argument true the incoming crop of 0.8 is ignored: the plain photo stays without
  // a crop and the other keeps its 0.5, while the exposure reaches both.
  ASSERT_TRUE(edits::set(*db, {plain, cropped}, incoming, true));
  EXPECT_FALSE((*edits::get(*db, plain))->crop);
  EXPECT_EQ((*edits::get(*db, cropped))->crop->w, 0.5f);
  EXPECT_EQ((*edits::get(*db, cropped))->exposure, 1);
}

TEST_F(Edits, UpdateEachSkipsRepeatsAndOtherProjects) {
  const auto a = photo(project), b = photo(project), foreign = photo(other);
  // Unreadable stored settings count as none: b is still updated and its entry in before is empty.
  raw_settings(b, "not json");
  auto change = edits::update_each(*db, project, {a, b, a, foreign, 12345}, edits::lut_change(LutRef{kLut, 80}));
  ASSERT_TRUE(change) << change.error().to_string();
  // The repeated a appears once, and both the photo of the other project and the unknown id are
  // left out. The before and after lists follow the order of photo_ids.
  EXPECT_EQ(change->photo_ids, (std::vector<std::int64_t>{a, b}));
  EXPECT_FALSE(change->before[1]);
  ASSERT_TRUE(change->after[0]);
  EXPECT_EQ(change->after[0]->lut->amount, 80);
  const auto j = change->to_json();
  EXPECT_EQ(j.begin().key(), "photoIds");
  EXPECT_TRUE(j["before"][0].is_null());
  EXPECT_FALSE((*edits::get(*db, foreign)).has_value());
  auto removed = edits::update_each(*db, project, {a}, edits::lut_change(std::nullopt));
  ASSERT_TRUE(removed);
  // Taking away the LUT leaves nothing set, so after holds no value instead of empty settings.
  EXPECT_TRUE(removed->after[0] == std::nullopt);
}

TEST_F(Edits, LutWideOperations) {
  const auto uses = photo(project), mentions = photo(other);
  Develop d;
  d.lut = LutRef{kLut, 50};
  d.exposure = 1;
  ASSERT_TRUE(edits::set(*db, {uses}, d, false));
  Develop crop_only;
  crop_only.crop = Crop{0.5f, 0.5f, 0.5f, 0.5f, 0, std::string("x")};
  ASSERT_TRUE(edits::set(*db, {mentions}, crop_only, false));
  // Puts ten characters of the LUT id into the crop's aspect, so the text of this row matches a
  // search for them although the photo uses no LUT.
  raw_settings(mentions,
               R"({"crop":{"cx":0.5,"cy":0.5,"w":0.5,"h":0.5,"angle":0,"aspect":")" + kLut.substr(0, 10) + R"("}})");
  // A percent sign is not treated as a wildcard, and an empty text matches nothing instead of
  // every row.
  auto none = db->read([&](bfx_core::db::Connection& c) { return edits::mentioning(c, "%"); });
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(db->read([&](bfx_core::db::Connection& c) { return edits::mentioning(c, ""); })->empty());
  auto candidates = db->read([&](bfx_core::db::Connection& c) { return edits::mentioning(c, kLut.substr(0, 10)); });
  // The text search gives candidates only: one row matches through its LUT id, the other through
  // its aspect. The functions below must compare the parsed LUT, and so find just the first.
  EXPECT_EQ(candidates->size(), 2u);
  auto users = edits::photos_with_lut(*db, kLut);
  ASSERT_TRUE(users);
  ASSERT_EQ(users->size(), 1u);
  EXPECT_EQ((*users)[0].first, uses);
  // A partial id clears nothing; only the whole id counts as a match.
  EXPECT_TRUE(edits::clear_lut(*db, kLut.substr(0, 10))->empty());
  auto cleared = edits::clear_lut(*db, kLut);
  ASSERT_TRUE(cleared);
  ASSERT_EQ(cleared->size(), 1u);
  EXPECT_FALSE((*edits::get(*db, uses))->lut);
  // Clearing removes the LUT alone and keeps the photo's other settings.
  EXPECT_EQ((*edits::get(*db, uses))->exposure, 1);
}

}  // namespace
