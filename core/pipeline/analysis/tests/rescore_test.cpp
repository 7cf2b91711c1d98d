/*
 * Tests for rescore_project against a temporary catalog. Fixture inserts photos whose analysis
 * rows carry a recognisable old score, and each test then rescores a project and reads the rows
 * back. An unchanged 12.5 with "old" proves that a row was left alone; a new value or a null shows
 * that it was rewritten. Expected scores follow from the sharpness and exposure given to classic
 * and the weights passed to the call.
 */
#include "core/pipeline/analysis/rescore.hpp"

#include <gtest/gtest.h>

#include "core/analysis/breakdown.hpp"
#include "core/analysis/measurements.hpp"
#include "core/catalog/tests/library_fixture.hpp"
#include "core/log.hpp"
#include "core/tests/test_support.hpp"

using namespace bfx_core;
using namespace bfx_core::analysis;
using bfx_core::pipeline::analysis::rescore_project;
using scoring::Component;
using scoring::ComponentStatus;
using scoring::Preset;

namespace {

// The flags given here end up inside the measurements text. Fixture::photo has a flags argument of
// its own, which fills the technical_flags column instead.
Measurements classic(float sharpness, float exposure, std::int64_t flags = 0) {
  Measurements m;
  m.components = {{Component::Sharpness, ComponentStatus::Measured, sharpness, "", {}, {}},
                  {Component::Exposure, ComponentStatus::Measured, exposure, "", {}, {}},
                  {Component::Faces, ComponentStatus::Pending, std::nullopt, "", {}, {}}};
  m.flags = flags;
  return m;
}

// Both columns are optional because a cleared score is stored as null, which has to stay distinct
// from a score of 0.
struct Stored {
  std::optional<double> score;
  std::optional<std::string> json;
};

struct Fixture {
  bfx_test::TempCatalog cat;
  bfx_test::LibraryBuilder build{*cat.db};
  std::int64_t project = build.project("P");
  std::int64_t folder = build.folder(project, "/p");

  // Without measurements the photo gets no photo_analysis row at all, which is how a test sets up
  // a photo that was never analysed.
  std::int64_t photo(std::int64_t in_project, std::int64_t in_folder, std::optional<std::string> measurements,
                     std::int64_t flags = 0) {
    bfx_test::PhotoSpec item_spec;
    item_spec.project_id = in_project;
    item_spec.folder_id = in_folder;
    // The counter keeps the file names within one fixture distinct: f0.jpg, f1.jpg and so on.
    item_spec.file_name = "f" + std::to_string(next_++) + ".jpg";
    const std::int64_t id = build.photo(item_spec);
    if (measurements) {
      EXPECT_TRUE(cat.db->write([&](db::Connection& c) {
        return c.execute(
            "INSERT INTO photo_analysis (photo_id, engine_version, measurements_json, technical_flags, score, "
            "score_json, analyzed_at) VALUES (?1, 1, ?2, ?3, 12.5, 'old', 0)",
            id, *measurements, flags);
      }));
    }
    return id;
  }
  Stored stored(std::int64_t id) {
    // The result is dereferenced unchecked, so call this only for a photo that has an analysis
    // row.
    return *cat.db->read([&](db::Connection& c) {
      return c.query_row(
          "SELECT score, score_json FROM photo_analysis WHERE photo_id = ?1",
          [](const db::Statement& s) {
            return Stored{s.column_opt_f64(0), s.column_opt_text(1)};
          },
          id);
    });
  }
  std::int64_t next_ = 0;
};

}  // namespace

TEST(RescoreTest, EveryAnalysedPhotoOfTheProjectIsScoredAgain) {
  Fixture f;
  const auto plain = f.photo(f.project, f.folder, classic(80, 60).to_text());
  // The row's technical flags count, not the flags inside the measurements.
  const auto blurred = f.photo(f.project, f.folder, classic(80, 60).to_text(), 0x1);
  const auto unreadable = f.photo(f.project, f.folder, std::string("{}"));
  const auto unanalysed = f.photo(f.project, f.folder, std::nullopt);
  const auto other_project = f.build.project("Q");
  const auto elsewhere = f.photo(other_project, f.build.folder(other_project, "/q"), classic(80, 60).to_text());

  log::Capture logs;
  const auto scored = rescore_project(*f.cat.db, f.project, Preset::Product, Preset(Preset::Product).weights());
  ASSERT_TRUE(scored) << scored.error().to_string();
  // Only plain and blurred count; the unreadable, unanalysed and other project's photos do not.
  EXPECT_EQ(*scored, 2u);

  // Product weighs sharpness 0.34 and exposure 0.30.
  const auto a = f.stored(plain);
  ASSERT_TRUE(a.score);
  // Only measured components enter the mean: (27.2 + 18) / 0.64 = 70.625.
  EXPECT_NEAR(*a.score, (0.34 * 80 + 0.30 * 60) / 0.64, 1e-3);
  const auto breakdown = scoring::ScoreBreakdown::from_text(*a.json);
  ASSERT_TRUE(breakdown) << breakdown.error();
  EXPECT_EQ(breakdown->preset, Preset::Product);
  EXPECT_TRUE(breakdown->missing.empty());  // faces weigh nothing under product

  const auto b = f.stored(blurred);
  // The same measurements give 70.625 without the flag, so the 35 comes from the row's flag alone.
  EXPECT_EQ(b.score, 35.0);
  EXPECT_NE(b.json->find("severe_blur:35"), std::string::npos);

  EXPECT_EQ(f.stored(unreadable).score, 12.5);
  EXPECT_EQ(f.stored(unreadable).json, "old");
  EXPECT_EQ(f.stored(elsewhere).score, 12.5);
  // Rescoring must not create a row for a photo without an analysis, so this query has to find
  // nothing.
  EXPECT_FALSE(f.cat.db->read([&](db::Connection& c) {
    return c.query_row(
        "SELECT 1 FROM photo_analysis WHERE photo_id = ?1", [](const db::Statement&) { return 1; }, unanalysed);
  }));
  EXPECT_TRUE(logs.contains("stored measurements do not read; the photo keeps its score"));
}

TEST(RescoreTest, NothingWeightedMeasuredClearsTheScore) {
  Fixture f;
  const auto id = f.photo(f.project, f.folder, classic(80, 60).to_text());
  // classic leaves faces pending, so the only component with a weight has no value to score.
  scoring::Weights faces_only{};
  faces_only.faces = 1;
  ASSERT_TRUE(rescore_project(*f.cat.db, f.project, Preset::Portrait, faces_only));
  EXPECT_FALSE(f.stored(id).score);
  EXPECT_FALSE(f.stored(id).json);
}

TEST(RescoreTest, ManyPhotosAcrossPages) {
  Fixture f;
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 600; ++i)
    ids.push_back(f.photo(f.project, f.folder, classic(static_cast<float>(i % 100), 50).to_text()));
  const auto scored = rescore_project(*f.cat.db, f.project, Preset::General, scoring::Weights{1, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(scored);
  EXPECT_EQ(*scored, 600u);
  // Sharpness alone has weight, so the score is i % 100: photo 599 gets 99. Photo 0 gets a real 0,
  // not a cleared score.
  EXPECT_EQ(f.stored(ids[599]).score, 99.0);
  EXPECT_EQ(f.stored(ids[0]).score, 0.0);
}
