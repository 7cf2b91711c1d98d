/*
 * Checks the facts read for a project's photos: size, faces, scores, decision and edits. Each test
 * puts rows straight into a new catalog with SQL and reads them back through infos, so the checks
 * cover the step from stored columns and JSON texts to finished values. The helpers depend on each
 * other: a photo needs its project's folder row, and previews, analyses, edits and selections
 * refer to a photo by its id.
 */
#include "core/posts/facts.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <limits>

#include "core/db/database.hpp"

namespace bfx_core::posts::facts {
namespace facts_test {
namespace fs = std::filesystem;

// Gives each test its own database file with two projects. Reads always ask for `project`; photos
// put in `other` are there to be left out.
class Facts : public ::testing::Test {
 protected:
  fs::path dir;
  std::shared_ptr<db::Database> db;
  std::int64_t project = 0, other = 0;

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "bfx-posts-facts-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    db = *db::Database::open(dir / "catalog.db");
    project = add_project("a");
    other = add_project("b");
  }
  void TearDown() override {
    // The database is released before its folder is deleted, so that no open file is left in a
    // directory that is going away.
    db.reset();
    fs::remove_all(dir);
  }
  // Runs the text in a write of its own. A failure ends only this helper, so the message carries
  // the SQL to show which insert it was.
  void sql(const std::string& text) {
    auto ok = db->write([&](db::Connection& c) { return c.execute_batch(text); });
    ASSERT_TRUE(ok) << ok.error().to_string() << "\n" << text;
  }
  std::int64_t add_project(const std::string& name) {
    sql("INSERT INTO projects (uuid, name, created_at, updated_at) VALUES ('" + name + "', '" + name + "', 1, 1)");
    // Nothing else writes to this catalog, so the highest id is that of the row just inserted.
    const std::int64_t id = *db->read([](db::Connection& c) {
      return c.query_row("SELECT max(id) FROM projects", [](const db::Statement& s) { return s.column_i64(0); });
    });
    // photo() looks up the lowest folder id of the project, so each project needs a folder row
    // before it gets photos.
    sql("INSERT INTO project_folders (project_id, path, added_at) VALUES (" + std::to_string(id) + ", '/f', 1)");
    return id;
  }
  // The id is also part of the path, which keeps the paths apart. An ai_state of 0 makes a photo
  // whose analysis stage is not done, and the fixed thumb_rev of 7 is what a test below expects
  // back.
  void photo(std::int64_t id, std::int64_t in_project, int w = 6000, int h = 4000, int ai_state = 1) {
    sql(fmt::format(
        "INSERT INTO photos (id, project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
        "file_mtime, imported_at, width, height, ai_state, thumb_rev) VALUES ({0}, {1}, (SELECT min(id) FROM "
        "project_folders WHERE project_id = {1}), '/p/{0}.jpg', 'x', 'x', 'jpg', 'jpeg', 1, 1, 1, {2}, {3}, {4}, 7)",
        id, in_project, w, h, ai_state));
  }
  void preview(std::int64_t id, int w, int h) {
    sql(fmt::format(
        "INSERT INTO thumbnails (photo_id, kind, rel_path, width, height, byte_size, source, created_at) VALUES ({}, "
        "'preview', 'x', {}, {}, 1, 'x', 1)",
        id, w, h));
  }
  // The JSON texts are pasted between single quotes, so they must not contain one themselves.
  // Without a score the column is NULL.
  void analysis(std::int64_t id, const std::string& faces, const std::string& measurements = "{}",
                std::optional<double> score = std::nullopt) {
    sql(fmt::format(
        "INSERT INTO photo_analysis (photo_id, engine_version, measurements_json, faces_json, score, analyzed_at) "
        "VALUES ({}, 1, '{}', '{}', {}, 1)",
        id, measurements, faces, score ? std::to_string(*score) : "NULL"));
  }
  void edit(std::int64_t id, const develop::Develop& d) {
    sql(fmt::format("INSERT INTO photo_edits (photo_id, settings, updated_at) VALUES ({}, '{}', 1)", id,
                    json::dump(d.to_json())));
  }
  // A failed read is reported and gives an empty list, so tests check the size before they index
  // the result.
  std::vector<PhotoInfo> read(const std::vector<std::int64_t>& ids) {
    auto r = db->read([&](db::Connection& c) { return infos(c, project, ids); });
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : std::vector<PhotoInfo>{};
  }
};

TEST_F(Facts, OrderAndOwnership) {
  photo(5, project);
  photo(3, project);
  photo(9, other);
  // The second 5 is a repeat, 9 belongs to the other project and 77 does not exist, which leaves 5
  // and 3 in the order asked.
  const auto got = read({5, 3, 5, 9, 77});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, 5);
  EXPECT_EQ(got[1].id, 3);
  // No analysis row: no scores, faces or subject, and not the best.
  EXPECT_FALSE(got[0].facts.score);
  EXPECT_FALSE(got[0].facts.aesthetic);
  EXPECT_TRUE(got[0].facts.faces.empty());
  EXPECT_FALSE(got[0].facts.subject);
  EXPECT_FALSE(got[0].facts.best);
  EXPECT_EQ(got[0].facts.thumb_rev, 7);
  std::vector<std::int64_t> many;
  // Runs from 1200 down to 1. A list this long must still work, and of all those ids just 5 and 3
  // are photos of the project.
  for (std::int64_t i = 1; i <= 1200; ++i) many.push_back(1201 - i);
  EXPECT_EQ(read(many).size(), 2u);
}

TEST_F(Facts, FullSizesFromStoredAndPreview) {
  EXPECT_EQ(full_size_of(Size{6000, 4000}, Size{1024, 683})->first, (Size{6000, 4000}));
  // The preview is upright while the stored size is lying, so the preview's shape wins and the
  // stored long side is kept: 6000 × 683 / 1024 = 4001.95, rounded to 4002.
  EXPECT_EQ(full_size_of(Size{6000, 4000}, Size{683, 1024})->first, (Size{4002, 6000}));
  EXPECT_TRUE(full_size_of(Size{6000, 4000}, Size{683, 1024})->second);
  // With no stored size the preview's own size is used, and with neither there is no answer.
  EXPECT_EQ(full_size_of(std::nullopt, Size{683, 1024})->first, (Size{683, 1024}));
  EXPECT_FALSE(full_size_of(std::nullopt, std::nullopt));
  photo(1, project);
  // The same upright case as above, this time from the rows of the catalog.
  preview(1, 683, 1024);
  const auto got = read({1});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].facts.width, 4002u);
  EXPECT_EQ(got[0].facts.height, 6000u);
}

TEST_F(Facts, FacesKeptByHeightAndOnlyWhenTheStageIsDone) {
  photo(1, project);
  photo(2, project, 6000, 4000, 0);
  // The heights are 0.30, 0.15 and 0.10. The second is half the tallest and stays; the third is
  // dropped.
  const std::string faces =
      R"([{"bbox":[0.1,0.1,0.2,0.30],"score":0.9},{"bbox":[0.5,0.1,0.1,0.15]},{"bbox":[0.7,0.1,0.1,0.10]}])";
  // The subject and the aesthetic score are dug out of the measurements text, while the overall
  // score has a column of its own.
  analysis(1, faces, R"({"composition":{"subject":[0.25,0.5]},"components":[{"component":"aesthetic","score":61}]})",
           80);
  // Photo 2 gets the same faces but has an ai_state of 0, so its list has to come back empty.
  analysis(2, faces);
  const auto got = read({1, 2});
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[0].facts.faces.size(), 2u);
  EXPECT_NEAR(got[0].facts.faces[1][3], 0.15f, 1e-6);
  EXPECT_EQ(got[0].facts.subject, (std::array<float, 2>{0.25f, 0.5f}));
  EXPECT_EQ(got[0].facts.aesthetic, 61.f);
  EXPECT_EQ(got[0].facts.score, 80.f);
  EXPECT_TRUE(got[0].facts.best);  // in no group with a score of at least 75
  EXPECT_TRUE(got[1].facts.faces.empty());
}

TEST_F(Facts, UnreadableFaceListsGiveNoFacesAndLeaveTheOthersWhole) {
  const std::string good = R"([{"bbox":[0.1,0.1,0.2,0.3]},{"bbox":[0.5,0.1,0.1,0.2]}])";
  // In turn: a number written as text, three numbers instead of four, a wrong key, an object
  // instead of a list, a null, a second item that is no object, and text after the end. The sixth
  // and seventh start with a good box, which must not be kept either.
  const std::string bad[] = {
      R"([{"bbox":[0.1,0.1,"0.2",0.3]}])", R"([{"bbox":[0.1,0.1,0.2]}])",      R"([{"box":[0.1,0.1,0.2,0.3]}])",
      R"({"bbox":[0.1,0.1,0.2,0.3]})",     R"([{"bbox":[0.1,0.1,0.2,null]}])", R"([{"bbox":[0.1,0.1,0.2,0.3]},true])",
      R"([{"bbox":[0.1,0.1,0.2,0.3]}] x)",
  };
  // Good and bad lists alternate, so a failed read cannot hand its boxes on.
  std::vector<std::int64_t> ids;
  // Each bad list takes two photos, an odd id with the good list and the next even id with the bad
  // one.
  std::int64_t id = 1;
  for (const std::string& faces : bad) {
    photo(id, project);
    analysis(id, good);
    photo(id + 1, project);
    analysis(id + 1, faces);
    ids.push_back(id);
    ids.push_back(id + 1);
    id += 2;
  }
  const auto got = read(ids);
  ASSERT_EQ(got.size(), ids.size());
  // Results come in pairs, so i / 2 finds the list to name in a failure: results 4 and 5 belong to
  // bad[2].
  for (std::size_t i = 0; i < got.size(); i += 2) {
    EXPECT_EQ(got[i].facts.faces.size(), 2u) << bad[i / 2];
    EXPECT_TRUE(got[i + 1].facts.faces.empty()) << bad[i / 2];
  }
}

TEST_F(Facts, CropCutsTheSizeAndMapsFaces) {
  photo(1, project);
  develop::Develop d;
  d.crop = develop::Crop{};
  // With just the width and height set, the crop sits in the middle and covers 0.25 to 0.75 both
  // ways. That halves 6000 by 4000 to 3000 by 2000.
  d.crop->w = 0.5f;
  d.crop->h = 0.5f;
  edit(1, d);
  // Centre outside the crop; straddling its left edge; inside it.
  analysis(1, R"([{"bbox":[0.0,0.0,0.1,0.1]},{"bbox":[0.2,0.4,0.1,0.2]},{"bbox":[0.45,0.45,0.1,0.1]}])");
  const auto got = read({1});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].facts.width, 3000u);
  EXPECT_EQ(got[0].facts.height, 2000u);
  ASSERT_TRUE(got[0].develop);
  ASSERT_EQ(got[0].facts.faces.size(), 2u);
  // The face spans 0.2 to 0.3 and is cut to 0.25 to 0.3. Measured in the crop that is a left edge
  // of 0 and a width of 0.05 / 0.5 = 0.1.
  EXPECT_NEAR(got[0].facts.faces[0][0], 0.0f, 1e-5);  // clipped at the crop's left edge
  EXPECT_NEAR(got[0].facts.faces[0][2], 0.1f, 1e-5);
  // The inner face maps to (0.45 - 0.25) / 0.5 = 0.4, and its width doubles from 0.1 to 0.2.
  EXPECT_NEAR(got[0].facts.faces[1][0], 0.4f, 1e-5);
  EXPECT_NEAR(got[0].facts.faces[1][2], 0.2f, 1e-5);
}

TEST_F(Facts, DevelopKeptOnlyWhenItChangesThePicture) {
  photo(1, project);
  photo(2, project);
  // Photo 1 has a row of edits with nothing but defaults, which must read the same as having no
  // edits.
  edit(1, develop::Develop{});
  develop::Develop straightened;
  straightened.crop = develop::Crop{};
  // A turn of 5 is enough to count as a change, even with the rest of the crop at its defaults.
  straightened.crop->angle = 5;
  edit(2, straightened);
  const auto got = read({1, 2});
  EXPECT_FALSE(got[0].develop);
  EXPECT_TRUE(got[1].develop);
}

TEST_F(Facts, DecisionsAndJson) {
  for (int i = 1; i <= 5; ++i) photo(i, project);
  // The photos get the stored decisions 0 to 4. Of these 1 reads as reject, 3 and 4 as pick, and 0
  // and 2 as unset.
  for (int i = 1; i <= 5; ++i) {
    sql(fmt::format(
        "INSERT INTO selections (photo_id, decision, rating, favorite, updated_at) VALUES ({}, {}, 2, 1, 1)", i,
        i - 1));
  }
  const auto got = read({1, 2, 3, 4, 5});
  std::vector<std::string> words;
  for (const auto& info : got) words.push_back(info.facts.decision);
  EXPECT_EQ(words, (std::vector<std::string>{"unset", "reject", "unset", "pick", "pick"}));
  PostPhotoFacts f = got[0].facts;
  // JSON has no way to write infinity, so such a score has to come out as null.
  f.score = std::numeric_limits<float>::infinity();
  const json::Json j = f.to_json();
  EXPECT_TRUE(j["score"].is_null());
  std::vector<std::string> keys;
  // The keys are collected as they come, so the comparison fixes their order as well as their
  // names.
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "width", "height", "faces", "subject", "analysed", "score", "aesthetic",
                                      "best", "decision", "rating", "favorite", "group", "capturedAt", "thumbRev"}));
  EXPECT_EQ(j["rating"], 2);
  EXPECT_EQ(j["favorite"], true);
}

}  // namespace facts_test
}  // namespace bfx_core::posts::facts
