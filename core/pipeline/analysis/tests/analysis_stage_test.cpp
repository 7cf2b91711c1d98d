/*
 * Drives the analysis stage against a temporary catalog and preview cache, and checks what it
 * leaves in the database. A test adds photos, writes previews for them, lets the stage process
 * each photo and then commits the batch in one catalog write. Results are read back through SQL,
 * so the checks cover stored rows and state columns and not just return values. The tests span
 * selection of pending photos, scoring, failures, metadata, repeated analysis and a truncated file
 * that passes through the thumbnail stage first.
 */
#include "core/pipeline/analysis/analysis_stage.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/analysis/breakdown.hpp"
#include "core/analysis/descriptor.hpp"
#include "core/analysis/tests/pictures.hpp"
#include "core/catalog/counts.hpp"
#include "core/catalog/tests/library_fixture.hpp"
#include "core/imaging/encode.hpp"
#include "core/log.hpp"
#include "core/pipeline/analysis/tests/analysis_row.hpp"
#include "core/pipeline/stages/thumb_stage.hpp"
#include "core/similarity/rank.hpp"
#include "core/tests/test_support.hpp"

using namespace bfx_core;
using bfx_core::pipeline::ResultPair;
using bfx_core::pipeline::analysis::AnalysisStage;
using bfx_core::pipeline::stages::Failure;
using Output = bfx_core::analysis::AnalysisOutput;

namespace analysis_stage_test {

using Row = bfx_test::AnalysisRow;

// Members are initialised in declaration order and the later ones use the earlier: the builder
// needs the catalog, the folder needs the project, and the stage needs the cache, catalog and
// project. Keep that order when adding a member.
struct Fixture {
  bfx_test::TempCatalog cat;
  bfx_test::LibraryBuilder build{*cat.db};
  std::int64_t project = build.project("P");
  std::int64_t folder = build.folder(project, "/p");
  cache::ProjectCache cache{cat.dir / "cache"};
  std::shared_ptr<AnalysisStage> stage = std::make_shared<AnalysisStage>(cache, cat.db, project);
  // Gives each photo its own file name within the folder: p0.jpg, p1.jpg and so on.
  int next = 0;

  // Adds only the catalog row. The default state of 1 says a preview exists, but no file is
  // written until preview() is called, which is how a test gets a photo whose preview is missing.
  std::int64_t photo(std::int64_t thumb_state = 1) {
    bfx_test::PhotoSpec item_spec;
    item_spec.project_id = project;
    item_spec.folder_id = folder;
    item_spec.file_name = "p" + std::to_string(next++) + ".jpg";
    item_spec.thumb_state = thumb_state;
    return build.photo(item_spec);
  }
  void preview(std::int64_t id, const bfx_test::Picture& p) {
    // The picture goes through lossy JPEG, so the stage measures decoded pixels that may differ
    // slightly from the generated ones.
    auto jpeg = imaging::encode::encode_jpeg(imaging::RgbPicture{p.width, p.height, p.pixels}, 85);
    ASSERT_TRUE(jpeg);
    ASSERT_TRUE(cache.write(cache::CacheKind::Preview, id, *jpeg));
  }
  void sql(const std::string& statement) { build.exec(statement); }
  // A failed commit is recorded as a test failure and gives an empty list, so the calling test
  // carries on to its own checks. The error text is evaluated only when the expectation fails.
  std::vector<std::int64_t> commit(std::vector<ResultPair<Output>>& results) {
    auto ids = cat.db->write([&](db::Connection& c) { return stage->commit(c, results); });
    EXPECT_TRUE(ids) << ids.error().to_string();
    return ids ? *ids : std::vector<std::int64_t>{};
  }
  // Processes and commits the photos as one batch.
  std::vector<std::int64_t> run(const std::vector<std::int64_t>& ids) {
    std::vector<ResultPair<Output>> results;
    for (auto id : ids) results.emplace_back(id, stage->process(id));
    return commit(results);
  }
  std::optional<Row> row(std::int64_t id) { return bfx_test::analysis_row(*cat.db, id); }
  // The pair is thumb_state first, then analysis_state; both are integers, so a swapped
  // expectation would still compile.
  std::pair<std::int64_t, std::int64_t> states(std::int64_t id) {
    return *cat.db->read([&](db::Connection& c) {
      return c.query_row(
          "SELECT thumb_state, analysis_state FROM photos WHERE id = ?1",
          [](const db::Statement& s) {
            return std::pair{s.column_i64(0), s.column_i64(1)};
          },
          id);
    });
  }
};

TEST(AnalysisStageTest, PendingTakesPhotosWithTheirPreviewMade) {
  Fixture f;
  // Only a and c qualify: b has no preview yet, and d is given analysis state 2 below, the state a
  // corrupt preview ends in.
  const auto a = f.photo(1), b = f.photo(0), c = f.photo(1), d = f.photo(1);
  f.sql("UPDATE photos SET analysis_state = 2 WHERE id = " + std::to_string(d));
  (void)b;
  auto pending = f.cat.db->read([&](db::Connection& conn) { return f.stage->pending(conn, f.project, 0, 512); });
  ASSERT_TRUE(pending);
  EXPECT_EQ(*pending, (std::vector<std::int64_t>{a, c}));
  // The third argument is an exclusive lower bound on the id: passing a leaves a out and returns
  // c. The fourth caps the number of ids, so a limit of 1 from the start returns a alone.
  EXPECT_EQ(*f.cat.db->read([&](db::Connection& conn) { return f.stage->pending(conn, f.project, a, 512); }),
            std::vector<std::int64_t>{c});
  EXPECT_EQ(*f.cat.db->read([&](db::Connection& conn) { return f.stage->pending(conn, f.project, 0, 1); }),
            std::vector<std::int64_t>{a});
}

TEST(AnalysisStageTest, StoresTheAnalysisScoredUnderTheProjectPreset) {
  Fixture f;
  const auto id = f.photo();
  f.preview(id, bfx_test::grey(800, 600, 128));
  EXPECT_EQ(f.run({id}), std::vector<std::int64_t>{id});

  const auto row = f.row(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->engine_version, 1);
  EXPECT_FALSE(row->faces);
  // The blob holds 256 bins of two bytes each, so bin n starts at byte 2n. The picture is a flat
  // grey of 128, which puts its bin at bytes 256 and 257.
  EXPECT_EQ(row->histogram.size(), 512u);
  EXPECT_EQ(row->histogram[256], 0xff);  // bin 128 is the fullest: 65535
  EXPECT_EQ(row->histogram[257], 0xff);
  const auto map = analysis::FocusMap::from_blob(row->focus_map);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->cols, 13);
  EXPECT_EQ(map->rows, 10);
  EXPECT_EQ(row->flags, 0);
  ASSERT_TRUE(row->score);
  EXPECT_NEAR(*row->score, 76.4792, 1e-3);
  EXPECT_EQ(analysis::scoring::ScoreBreakdown::from_text(*row->score_json)->preset, analysis::scoring::Preset::General);
  EXPECT_GT(row->analyzed_at, 0);
  // Parsing the stored text back proves that it can be read again, not merely that something was
  // written.
  const auto m = analysis::Measurements::from_text(row->measurements);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->components.size(), 7u);
  EXPECT_EQ(f.states(id), (std::pair<std::int64_t, std::int64_t>{1, 1}));

  const auto vector = *f.cat.db->read([&](db::Connection& c) {
    return c.query_row(
        "SELECT model, dim, vector FROM photo_embeddings WHERE photo_id = ?1",
        [](const db::Statement& s) {
          return std::tuple{s.column_text(0), s.column_i64(1), s.column_blob(2)};
        },
        id);
  });
  EXPECT_EQ(std::get<0>(vector), "classic-v1");
  EXPECT_EQ(std::get<1>(vector), 384);
  EXPECT_EQ(analysis::embedding::from_blob(std::get<2>(vector)).size(), 384u);

  // Scored under the project's choice: custom weights that weigh only faces give no score.
  f.sql(
      "UPDATE projects SET scoring_preset = 'product', settings_json = "
      "'{\"customWeights\":{\"sharpness\":0,\"exposure\":0,\"noise\":0,\"composition\":0,\"faces\":1,\"eyes\":0,"
      "\"aesthetic\":0}}' WHERE id = " +
      std::to_string(f.project));
  // The stage was built before the project row changed, so this photo also shows that the preset
  // and weights are not fixed at construction.
  const auto second = f.photo();
  f.preview(second, bfx_test::grey(300, 200, 90));
  f.run({second});
  const auto unscored = f.row(second);
  ASSERT_TRUE(unscored);
  // With the whole weight on faces, and none measured here, both score columns stay null. The
  // photo still reaches state 1, because having no score is not a failure.
  EXPECT_FALSE(unscored->score);
  EXPECT_FALSE(unscored->score_json);
  EXPECT_EQ(f.states(second).second, 1);
}

TEST(AnalysisStageTest, FailuresKeepTheirOwnState) {
  Fixture f;
  // The capture has to exist before the photos are processed and committed, or the messages
  // counted at the end could be missed.
  log::Capture logs;
  const auto missing = f.photo(), corrupt = f.photo(), cancelled = f.photo(), good = f.photo();
  {
    // The bytes open with the JPEG start marker but hold no image, so the preview is found and
    // then fails to decode. That separates "corrupt" from "not_found".
    std::vector<std::uint8_t> junk = {0xFF, 0xD8, 1, 2, 3};
    ASSERT_TRUE(f.cache.write(cache::CacheKind::Preview, corrupt, junk));
  }
  f.preview(good, bfx_test::checkerboard(200, 150, 10));
  // An older analysis of the corrupt photo stays as it was.
  f.sql("INSERT INTO photo_analysis (photo_id, engine_version, measurements_json, analyzed_at) VALUES (" +
        std::to_string(corrupt) + ", 1, 'older', 5)");

  std::vector<ResultPair<Output>> results;
  results.emplace_back(missing, f.stage->process(missing));
  results.emplace_back(corrupt, f.stage->process(corrupt));
  // Cancellation is put in by hand, since process() is not interrupted here; commit sees it like
  // any other failed result.
  results.emplace_back(cancelled, std::unexpected(Failure::from(CoreError::cancelled())));
  results.emplace_back(good, f.stage->process(good));
  ASSERT_FALSE(results[0].second);
  EXPECT_EQ(results[0].second.error().code, "not_found");
  EXPECT_EQ(results[1].second.error().code, "corrupt");
  // Commit returns the failed and cancelled ids along with the good one, in batch order, so a
  // returned id means handled, not analysed.
  EXPECT_EQ(f.commit(results), (std::vector<std::int64_t>{missing, corrupt, cancelled, good}));

  EXPECT_EQ(f.states(missing), (std::pair<std::int64_t, std::int64_t>{0, 0}));  // the preview is made again
  // The preview state is kept and the analysis is marked 2, which takes the photo out of pending.
  // The cancelled photo below stays at 0 and so remains eligible for another run.
  EXPECT_EQ(f.states(corrupt), (std::pair<std::int64_t, std::int64_t>{1, 2}));
  EXPECT_EQ(f.states(cancelled), (std::pair<std::int64_t, std::int64_t>{1, 0}));
  EXPECT_EQ(f.states(good), (std::pair<std::int64_t, std::int64_t>{1, 1}));
  EXPECT_FALSE(f.row(missing));
  EXPECT_EQ(f.row(corrupt)->measurements, "older");
  EXPECT_FALSE(f.row(cancelled));
  const auto status = *f.cat.db->read([&](db::Connection& c) {
    return c.query_row(
        "SELECT status FROM photos WHERE id = ?1", [](const db::Statement& s) { return s.column_text(0); }, corrupt);
  });
  // A preview that can't be analysed does not change the status of the photo itself.
  EXPECT_EQ(status, "ok");
  // Three of the four results carry an error, yet just two log entries are expected.
  EXPECT_EQ(logs.find("analysis failed").size(), 2u);
}

TEST(AnalysisStageTest, ExposureBiasComesFromTheMetadata) {
  Fixture f;
  const auto plain = f.photo(), compensated = f.photo(), unknown = f.photo();
  // All three previews are the same black frame, so a difference in tone key can come only from
  // the metadata.
  for (auto id : {plain, compensated, unknown}) f.preview(id, bfx_test::grey(120, 90, 0));
  f.sql("INSERT INTO photo_metadata (photo_id, exposure_bias) VALUES (" + std::to_string(compensated) + ", -1.0)");
  // A metadata row with a null bias must act like no metadata row at all, hence the separate photo
  // beside the plain one.
  f.sql("INSERT INTO photo_metadata (photo_id, exposure_bias) VALUES (" + std::to_string(unknown) + ", NULL)");
  f.run({plain, compensated, unknown});
  auto key = [&](std::int64_t id) { return analysis::Measurements::from_text(f.row(id)->measurements)->exposure.key; };
  EXPECT_EQ(key(plain), analysis::ToneKey::Underexposed);
  EXPECT_EQ(key(compensated), analysis::ToneKey::LowKey);
  EXPECT_EQ(key(unknown), analysis::ToneKey::Underexposed);
  EXPECT_EQ(f.row(plain)->flags, analysis::scoring::flags::kUnderexposed);
}

TEST(AnalysisStageTest, AnalysingAgainReplacesTheWholeRowAndSendsThePhotoBackToAi) {
  Fixture f;
  const auto id = f.photo();
  f.preview(id, bfx_test::grey(100, 100, 128));
  f.run({id});
  // Plants values that the stage does not produce for this picture. If the second commit updated
  // only some columns, they would survive and the checks below would fail.
  f.sql("UPDATE photo_analysis SET faces_json = '[]', technical_flags = 128 WHERE photo_id = " + std::to_string(id));
  f.sql("UPDATE photos SET analysis_state = 0, ai_state = 1 WHERE id = " + std::to_string(id));
  f.run({id});
  EXPECT_FALSE(f.row(id)->faces);
  EXPECT_EQ(f.row(id)->flags, 0);
  const auto ai_state = *f.cat.db->read([&](db::Connection& c) {
    return c.query_row(
        "SELECT ai_state FROM photos WHERE id = ?1", [](const db::Statement& s) { return s.column_i64(0); }, id);
  });
  EXPECT_EQ(ai_state, 0);  // the AI results are gone with the old row: the AI stage runs again
}

TEST(AnalysisStageTest, AFileCutShortIsAProblemAndNeverItsBurstsBestShot) {
  Fixture f;
  // Two frames of a burst: the whole one a little soft, the sharper one cut
  // short by a bad card (its lost rows decode grey).
  const auto sharp = bfx_test::graded_mosaic(1200, 800, 5, 3);
  const std::filesystem::path dir = f.cat.dir / "card";
  std::filesystem::create_directories(dir);
  // Writes the first part of an encoded JPEG to disk and adds a photo pointing at it. A keep of
  // 0.7 drops the last 30% of the bytes, leaving the header and the upper rows. Thumb state 0
  // means the preview has yet to be made.
  auto file = [&](const std::string& name, const bfx_test::Picture& p, double keep) {
    auto jpeg = *imaging::encode::encode_jpeg(imaging::RgbPicture{p.width, p.height, p.pixels}, 92);
    jpeg.resize(static_cast<std::size_t>(static_cast<double>(jpeg.size()) * keep));
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    const std::int64_t id = f.photo(0);
    f.sql("UPDATE photos SET path = '" + (dir / name).string() + "' WHERE id = " + std::to_string(id));
    return id;
  };
  const std::int64_t whole = file("whole.jpg", bfx_test::blur(sharp, 1), 1.0);
  const std::int64_t cut = file("cut.jpg", sharp, 0.7);
  // The real thumbnail stage makes these previews from the files on disk, and its results are
  // committed before the analysis runs. Writing previews directly would bypass the damaged source.
  pipeline::stages::ThumbStage thumbs(f.cache, f.cat.db, f.project);
  std::vector<ResultPair<pipeline::stages::Thumb>> made;
  for (auto id : {whole, cut}) made.emplace_back(id, thumbs.process(id));
  ASSERT_TRUE(f.cat.db->write([&](db::Connection& c) { return thumbs.commit(c, made); }));
  f.run({whole, cut});

  namespace flags = analysis::scoring::flags;
  // Masking with the one flag keeps the check independent of other flags the pictures may raise.
  EXPECT_EQ(f.row(whole)->flags & flags::kDamaged, 0);
  EXPECT_EQ(f.row(cut)->flags & flags::kDamaged, flags::kDamaged);
  // The grey rows measure better than the whole frame; the stored score is
  // capped as low as a severe blur's, so no pick threshold is reached.
  auto breakdown = analysis::scoring::ScoreBreakdown::from_text(*f.row(cut)->score_json);
  ASSERT_TRUE(breakdown);
  // Proves that the cap decides the outcome: without it the cut frame would outscore the whole one
  // and the ranking below would prove nothing.
  EXPECT_GT(breakdown->uncapped, *f.row(whole)->score);
  EXPECT_EQ(*f.row(cut)->score, analysis::scoring::kDamagedCap);
  EXPECT_EQ(breakdown->caps, std::vector<std::string>{"damaged:35"});
  auto counts = catalog::photos::section_counts_of(*f.cat.db, f.project, std::nullopt);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->problems, 1);

  // The group starts with the cut frame as its best, so the expected result can come only from the
  // reranking changing it.
  const std::int64_t group = f.build.group(f.project, 1, "burst", {{cut, "best"}, {whole, "similar"}}, cut);
  ASSERT_TRUE(f.cat.db->write([&](db::Connection& c) { return similarity::grouping::rerank_group(c, group); }));
  EXPECT_EQ(*f.cat.db->read([&](db::Connection& c) {
    return c.query_row(
        "SELECT best_photo_id FROM similarity_groups WHERE id = ?1",
        [](const db::Statement& s) { return s.column_i64(0); }, group);
  }),
            whole);
  // The language holds until the end of the scope, so the description is built in Indonesian. The
  // mask leaves a single flag and therefore a single string.
  bfx_test::LanguageScope id(i18n::Lang::Indonesian);
  EXPECT_EQ(analysis::scoring::flags::describe(f.row(cut)->flags & flags::kDamaged),
            std::vector<std::string>{"Berkas rusak: sebagian gambar hilang"});
}

}  // namespace analysis_stage_test
