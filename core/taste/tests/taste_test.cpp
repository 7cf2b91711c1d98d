/*
 * Follows the taste model through the catalog: which labels count, what a training stores or
 * refuses, how photos are scored, and when a refresh learns again. Tests add labelled photos
 * through the fixture, call the library and then read the tables directly, because the returned
 * status alone does not show what was stored or removed. Some insert rows into taste_models by
 * hand to stand for an earlier training. Messages shown to the photographer are checked in both
 * languages.
 */
#include "core/taste/taste.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/catalog/settings.hpp"
#include "core/taste/tests/taste_fixture.hpp"

namespace {

namespace taste = bfx_core::taste;
using bfx_core::ErrorKind;
using bfx_core::json::Json;
using Counts = std::pair<std::int64_t, std::int64_t>;

struct TasteTest : bfx_test::TasteFixture {
  // Picks lean along axis 0, rejects against it; 8 values, the given keys.
  std::vector<std::int64_t> labels(std::size_t picks, std::size_t rejects, bool classic, bool clip,
                                   unsigned variant = 11) {
    // The same variant repeats the same vectors, so a test that adds further batches passes
    // another one.
    std::mt19937 rng(variant);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<Shot> shots;
    for (std::size_t i = 0; i < picks + rejects; ++i) {
      Shot s;
      const bool pick = i < picks;
      s.decision = pick ? 4 : 1;
      // The score leans the same way as the vector: 70 becomes a feature of 0.8 and 40 becomes
      // -0.4.
      s.score = pick ? 70 : 40;
      std::vector<float> v(8);
      for (auto& x : v) x = noise(rng);
      v[0] += pick ? 0.5f : -0.5f;
      // Both keys receive the same vector, so any difference between their models comes from the
      // key and not from the data.
      if (classic) s.classic = v;
      if (clip) s.clip = v;
      shots.push_back(std::move(s));
    }
    return add(shots);
  }
  // Reads the setting as the library does, so a setting that was never stored also gives true.
  bool enabled() { return *taste::enabled(*cat.db); }
};

TEST_F(TasteTest, LabelsAreThePhotographersOwnWithAnEmbedding) {
  const auto ids = labels(3, 2, true, false);
  // A Pick by its decision, yet the counts below stay at 3 and 2 because it has no vector under
  // any key.
  add({Shot{4, 50, {}, {}}});  // no embedding: no label
  auto counts = [&](std::optional<std::string_view> key) {
    return *cat.db->read([&](bfx_core::db::Connection& c) { return taste::labelled_counts(c, key); });
  };
  EXPECT_EQ(counts(std::nullopt), (Counts{3, 2}));
  EXPECT_EQ(counts(taste::kClip), (Counts{0, 0}));
  // A decision auto-cull recorded is auto-cull's until the photographer changes it.
  exec("INSERT INTO auto_decisions (photo_id, decision) VALUES (" + std::to_string(ids[0]) + ", 4), (" +
       std::to_string(ids[3]) + ", 4)");
  // ids[0] is a Pick that matches its recorded auto decision, so it drops out. ids[3] is a Reject
  // recorded as 4: the decision was changed since, which makes it the photographer's own, and the
  // Rejects stay at 2.
  EXPECT_EQ(counts(taste::kClassic), (Counts{2, 2}));
  exec("UPDATE selections SET decision = 1 WHERE photo_id = " + std::to_string(ids[0]));
  // The changed decision no longer matches the recorded one, so the photo returns, now as a
  // Reject.
  EXPECT_EQ(counts(taste::kClassic), (Counts{2, 3}));
  auto samples = *cat.db->read([&](bfx_core::db::Connection& c) { return taste::labelled(c, taste::kClassic); });
  ASSERT_EQ(samples.size(), 5u);
  // Samples come by photo id, so the first is ids[0], the photo just turned into a Reject.
  EXPECT_FALSE(samples[0].pick);
  EXPECT_EQ(samples[0].features.size(), 9u);
  EXPECT_EQ(samples[0].features.back(), 0.8f);  // (70 − 50) / 25
}

TEST_F(TasteTest, TooFewLabelsStoreNothing) {
  // Both keys have vectors, so the refusal is due to the Rejects alone, one short of 25.
  labels(25, 24, true, true);
  // A model from an earlier training, recognised by its trained_at of 5; a refused training must
  // not remove it.
  exec("INSERT INTO taste_models VALUES ('classic-v1', 1, x'0000803f', 0, 1, 1, NULL, 5)");
  for (auto lang : {bfx_core::i18n::Lang::English, bfx_core::i18n::Lang::Indonesian}) {
    bfx_test::LanguageScope scope(lang);
    auto trained = taste::train(*cat.db);
    ASSERT_FALSE(trained);
    EXPECT_TRUE(trained.error().is(ErrorKind::InvalidInput));
    EXPECT_EQ(trained.error().text(),
              lang == bfx_core::i18n::Lang::English
                  ? "learning your taste needs at least 25 Picks and 25 Rejects of your own"
                  : "mempelajari selera Anda butuh minimal 25 Pick dan 25 Reject dari Anda sendiri");
  }
  EXPECT_EQ(scalar("SELECT trained_at FROM taste_models"), 5);
  // Taste is turned on by a training that succeeds, so the refused one must not have stored true.
  EXPECT_FALSE(*bfx_core::catalog::settings::get<bool>(*cat.db, taste::kEnabledKey));
}

TEST_F(TasteTest, TrainingStoresBothModelsAndPrefersClip) {
  labels(25, 25, true, true);
  // Gives each photo a score from an older model. Training has to delete these, or they would
  // stand beside the new models.
  exec("INSERT INTO photo_taste (photo_id, score, model_at) SELECT id, 1, 0 FROM photos");
  auto status = taste::train(*cat.db);
  ASSERT_TRUE(status) << status.error().to_string();
  EXPECT_EQ(scalar("SELECT count(*) FROM taste_models WHERE version = 1"), 2);
  EXPECT_EQ(scalar("SELECT count(*) FROM photo_taste"), 0);
  // Eight embedding weights and the score's weight make 9 floats of 4 bytes.
  EXPECT_EQ(scalar("SELECT length(weights) FROM taste_models WHERE feature = 'classic-v1'"), 36);
  // The models of one training share one time stamp, so a single model_at value marks a score as
  // current whichever of them made it.
  EXPECT_EQ(scalar("SELECT count(DISTINCT trained_at) FROM taste_models"), 1);
  Json j = status->to_json();
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // The order of the keys is checked too, and "notes" must be missing because all labels have one
  // length.
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "model", "picks", "rejects", "minEach"}));
  std::vector<std::string> model_keys;
  for (const auto& [k, v] : j["model"].items()) model_keys.push_back(k);
  EXPECT_EQ(model_keys, (std::vector<std::string>{"feature", "picks", "rejects", "accuracy", "trainedAt"}));
  EXPECT_EQ(j["enabled"], true);
  // Both keys were trained on equal data, so the order of preference decides which model the
  // status shows.
  EXPECT_EQ(j["model"]["feature"], "clip-vit-b32");
  EXPECT_EQ(j["model"]["picks"], 25);
  EXPECT_EQ(j["picks"], 25);
  EXPECT_EQ(j["minEach"], 25);
  EXPECT_TRUE(enabled());
  // enabled() would be true without any stored setting; this line shows that the training really
  // wrote it.
  EXPECT_EQ(*bfx_core::catalog::settings::get<bool>(*cat.db, taste::kEnabledKey), true);
}

// "classic-v1" labels whose vectors have the given length; picks lean along axis 0.
std::vector<TasteTest::Shot> of_length(std::size_t picks, std::size_t rejects, std::size_t length) {
  std::vector<TasteTest::Shot> shots;
  for (std::size_t i = 0; i < picks + rejects; ++i) {
    const bool pick = i < picks;
    // Uses a fixed pattern of 0, 0.1 and 0.2 in place of random noise, so the vectors are the same
    // on each run.
    std::vector<float> v(length, 0.1f * static_cast<float>(i % 3));
    v[0] += pick ? 0.5f : -0.5f;
    shots.push_back(TasteTest::Shot{pick ? 4 : 1, pick ? 70.0 : 40.0, v, {}});
  }
  return shots;
}

TEST_F(TasteTest, TheLengthMostLabelsShareIsLearned) {
  // 42 Picks and 28 Rejects of 8 values, but the sample the shuffle puts
  // first has 4: all 69 others are learned from, not that one alone.
  auto shots = of_length(42, 28, 8);
  // Shortening this sample catches a reader that takes the length from the first shuffled row: it
  // would keep 1 label instead of 69.
  shots[taste::shuffled_order(shots.size()).front()].classic.resize(4);
  add(shots);
  // The second pass trains again on the same labels, which shows that the note is written in the
  // language in force when the status is read.
  for (auto lang : {bfx_core::i18n::Lang::English, bfx_core::i18n::Lang::Indonesian}) {
    bfx_test::LanguageScope scope(lang);
    auto status = taste::train(*cat.db);
    ASSERT_TRUE(status) << status.error().to_string();
    // The model reports the labels before the length is chosen, so the shortened photo is still
    // counted among the 70.
    EXPECT_EQ(status->model->picks, 42);
    EXPECT_EQ(status->model->rejects, 28);
    EXPECT_EQ(status->notes,
              std::vector<std::string>{lang == bfx_core::i18n::Lang::English
                                           ? "classic-v1: 1 of 70 labels are left out of learning: their embedding "
                                             "has another length"
                                           : "classic-v1: 1 dari 70 label tidak dipakai untuk belajar: panjang "
                                             "embedding-nya berbeda"});
    EXPECT_EQ(status->to_json()["notes"], Json(status->notes));
  }
  EXPECT_EQ(scalar("SELECT length(weights) FROM taste_models WHERE feature = 'classic-v1'"), 36);
  // The photo with 4 values gets no score, as the one stored model expects 8.
  EXPECT_EQ(*taste::score_project(*cat.db, project), 69);
  auto samples = *cat.db->read([&](bfx_core::db::Connection& c) { return taste::read_samples(c, taste::kClassic); });
  ASSERT_TRUE(samples);
  EXPECT_EQ(samples->picks.size(), 69u);
  EXPECT_EQ(samples->k, 9u);
}

TEST_F(TasteTest, AKeyWithTooFewLabelsOfOneLengthIsNotLearned) {
  // 45 Picks and 30 Rejects in all, but only 10 Rejects among the 8-value vectors most labels have.
  auto shots = of_length(30, 10, 8);
  // Now 40 labels have 8 values and 35 have 4, so 8 is the common length. The totals of 45 and 30
  // would pass the minimum, but the 10 Rejects of that length do not.
  for (auto& shot : of_length(15, 20, 4)) shots.push_back(shot);
  add(shots);
  exec("INSERT INTO taste_models VALUES ('classic-v1', 1, x'0000803f', 0, 1, 1, NULL, 5)");
  for (auto lang : {bfx_core::i18n::Lang::English, bfx_core::i18n::Lang::Indonesian}) {
    bfx_test::LanguageScope scope(lang);
    const bool english = lang == bfx_core::i18n::Lang::English;
    const std::string note = english ? "classic-v1: not learned: only 30 Picks and 10 Rejects have embeddings of "
                                       "one length, 25 of each are needed"
                                     : "classic-v1: tidak dipelajari: hanya 30 Pick dan 10 Reject yang panjang "
                                       "embedding-nya sama, dibutuhkan 25 dari masing-masing";
    auto trained = taste::train(*cat.db);
    ASSERT_FALSE(trained);
    EXPECT_TRUE(trained.error().is(ErrorKind::InvalidInput));
    // The general message comes first and the note of the key follows after a semicolon, so the
    // photographer learns why 45 Picks and 30 Rejects were not enough.
    EXPECT_EQ(trained.error().text(),
              (english ? "learning your taste needs at least 25 Picks and 25 Rejects of your own; "
                       : "mempelajari selera Anda butuh minimal 25 Pick dan 25 Reject dari Anda sendiri; ") +
                  note);
    auto status = taste::status(*cat.db, true);
    ASSERT_TRUE(status);
    // The status counts all labels with a vector, whatever its length; the note alone speaks of
    // those that share one.
    EXPECT_EQ(status->picks, 45);
    EXPECT_EQ(status->rejects, 30);
    EXPECT_EQ(status->notes, std::vector<std::string>{note});
  }
  EXPECT_EQ(scalar("SELECT trained_at FROM taste_models"), 5);  // the stored model stays
}

TEST_F(TasteTest, ScoresComeFromThePreferredModelThatFits) {
  labels(25, 25, true, false);
  ASSERT_TRUE(taste::train(*cat.db));
  // The model inserted by hand takes the same time stamp, so both look like the result of one
  // training.
  const std::int64_t trained_at = scalar("SELECT trained_at FROM taste_models");
  // A CLIP model of 4 values: photos with a 4-value CLIP vector are judged by it.
  exec("INSERT INTO taste_models VALUES ('clip-vit-b32', 1, zeroblob(20), 0, 25, 25, NULL, " +
       std::to_string(trained_at) + ")");
  // Three cases: a CLIP vector that fits the 4-value model, one of 2 values that does not and
  // leaves the classic vector to be used, and a photo with no vector at all.
  const auto extra =
      add({Shot{0, 90, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f}, {0.5f, 0.5f, 0.5f, 0.5f}},
           Shot{0, 90, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f}, {0.5f, 0.5f}}, Shot{0, std::nullopt, {}, {}}});
  auto scored = taste::score_project(*cat.db, project);
  ASSERT_TRUE(scored) << scored.error().to_string();
  // 25 + 25 labelled photos plus the first two extras. A label is not needed for a score, but a
  // vector that fits some model is.
  EXPECT_EQ(*scored, 52);  // every labelled photo and two of the three
  EXPECT_EQ(scalar("SELECT count(*) FROM photo_taste WHERE model_at != " + std::to_string(trained_at)), 0);
  auto score_of = [&](std::int64_t id) {
    return *cat.db->read([&](bfx_core::db::Connection& c) {
      return c.query_row(
          "SELECT score FROM photo_taste WHERE photo_id = ?1",
          [](const bfx_core::db::Statement& s) { return s.column_f64(0); }, id);
    });
  };
  EXPECT_EQ(score_of(extra[0]), 50.0);  // the zero CLIP model: z = 0
  auto models = *cat.db->read([&](bfx_core::db::Connection& c) { return taste::load_models(c); });
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].feature, "clip-vit-b32");
  // Judges the same vector directly with the classic model. The comparison can be exact because a
  // float widens to double without loss.
  const float classic = *models[1].judge(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f}, 90.0);
  EXPECT_EQ(score_of(extra[1]), static_cast<double>(classic));  // the CLIP vector does not fit
  // Nothing is left to score.
  EXPECT_EQ(*taste::score_project(*cat.db, project), 0);
}

TEST_F(TasteTest, LearningAgainWhenTheLabelsMovedEnough) {
  // Without a model the question is whether some key has enough labels, and an empty catalog has
  // none.
  EXPECT_FALSE(*taste::needs_training(*cat.db));
  labels(30, 30, true, false);
  EXPECT_TRUE(*taste::needs_training(*cat.db));
  ASSERT_TRUE(taste::train(*cat.db));
  EXPECT_FALSE(*taste::needs_training(*cat.db));
  // 30 + 30 learned: a change of 20 is needed.
  labels(10, 9, true, false, 12);
  // 10 Picks and 9 Rejects are a change of 19, one below what is needed.
  EXPECT_FALSE(*taste::needs_training(*cat.db));
  // The twentieth new label tips the decision.
  labels(1, 0, true, false, 13);
  EXPECT_TRUE(*taste::needs_training(*cat.db));
  // The labels move back: no change.
  exec("UPDATE taste_models SET positives = 41, negatives = 39");
  // The catalog now holds 30 + 10 + 1 = 41 Picks and 30 + 9 = 39 Rejects. With the model's own
  // counts set to these, the difference is zero although no label was touched.
  EXPECT_FALSE(*taste::needs_training(*cat.db));
}

TEST_F(TasteTest, RefreshTrainsScoresAndStaysOffOnceForgotten) {
  labels(25, 25, true, false);
  auto refreshed = taste::refresh(*cat.db, project);
  ASSERT_TRUE(refreshed) << refreshed.error().to_string();
  EXPECT_TRUE(*refreshed);
  EXPECT_EQ(scalar("SELECT count(*) FROM photo_taste"), 50);
  // The labels have not moved and all scores are current, so the second refresh writes nothing and
  // says so.
  EXPECT_FALSE(*taste::refresh(*cat.db, project));

  ASSERT_TRUE(taste::forget(*cat.db));
  EXPECT_FALSE(enabled());
  EXPECT_EQ(scalar("SELECT count(*) FROM taste_models"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM photo_taste"), 0);
  // The 50 labels are still there and would be enough to learn from; the stored setting alone
  // holds the refresh back.
  EXPECT_FALSE(*taste::refresh(*cat.db, project));
  EXPECT_EQ(scalar("SELECT count(*) FROM photo_taste"), 0);
  // A training a refresh started before the forget stores nothing after it.
  auto late = taste::train(*cat.db, taste::Trigger::Refresh);
  // A training that arrives too late is not an error: it succeeds and returns a status with taste
  // off and no model.
  ASSERT_TRUE(late);
  EXPECT_FALSE(late->enabled);
  EXPECT_FALSE(late->model);
  EXPECT_EQ(scalar("SELECT count(*) FROM taste_models"), 0);
  EXPECT_FALSE(enabled());
  // The photographer's learn_taste turns it on again.
  ASSERT_TRUE(taste::train(*cat.db));
  EXPECT_TRUE(enabled());
  // forget deleted the scores and training makes none, so this refresh has photos to score and
  // gives true.
  EXPECT_TRUE(*taste::refresh(*cat.db, project));
}

}  // namespace
