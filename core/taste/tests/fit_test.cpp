/*
 * Pins the numeric core of the taste model: the seeded shuffle, the feature layout, the score and
 * the fit. The first four tests call the library on values built in memory, and the fit is held
 * against the serial reference_fit. The fixture-based tests then store labelled photos and go
 * through read_samples and fit_model, so the choice of length, the cap and the minimum of 25 are
 * exercised before any weights are computed. Nothing here writes a model to the catalog.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/taste/taste.hpp"
#include "core/taste/tests/reference_fit.hpp"
#include "core/taste/tests/taste_fixture.hpp"

namespace {

namespace taste = bfx_core::taste;

// The exact permutation is part of the behaviour. It decides which samples survive the cap and the
// order in which the fit adds them up, so a changed seed or an extra draw would silently change
// trained models.
TEST(TasteShuffleTest, TheSeededOrderIsFixed) {
  EXPECT_EQ(taste::shuffled_order(10), (std::vector<std::size_t>{5, 1, 4, 7, 8, 2, 3, 6, 0, 9}));
  const auto fifty = taste::shuffled_order(50);
  EXPECT_EQ(std::vector<std::size_t>(fifty.begin(), fifty.begin() + 10),
            (std::vector<std::size_t>{26, 8, 42, 49, 22, 12, 3, 41, 24, 48}));
  EXPECT_TRUE(taste::shuffled_order(0).empty());
  EXPECT_EQ(taste::shuffled_order(1), std::vector<std::size_t>{0});
}

TEST(TasteFeaturesTest, EmbeddingTimesRootOfLengthThenTheScore) {
  const std::vector<float> v{0.5f, -0.25f, 1.0f, 0.0f};
  auto bytes = bfx_test::TasteFixture::blob(v);
  bytes.push_back(0xff);  // a trailing byte that fills no float
  // Four values give a factor of √4 = 2, so 0.5 becomes 1.0 and -0.25 becomes -0.5. The score adds
  // (75 − 50) / 25 = 1 at the end.
  EXPECT_EQ(taste::features(bytes, 75.0), (std::vector<float>{1.0f, -0.5f, 2.0f, 0.0f, 1.0f}));
  EXPECT_EQ(taste::features(bytes, std::nullopt).back(), 0.0f);
  EXPECT_EQ(taste::score_feature(50.0), 0.0f);
  EXPECT_EQ(taste::score_feature(0.0), -2.0f);
  EXPECT_EQ(taste::features({}, 100.0), std::vector<float>{2.0f});
}

TEST(TasteJudgeTest, ScoresAreTheSigmoidOfTheFeatures) {
  // Three weights fit an embedding of two values, the third being the score's. The initializer
  // follows the field order, so the 1 is trained_at and the bias comes last.
  taste::Model zero{"classic-v1", std::vector<float>(3, 0.5f), 1, -0.5f};
  // z = 0.5·(0.5·√2) + 0.5·(0.5·√2) + 0.5·0 − 0.5
  const float z = 0.5f * (0.5f * std::sqrt(2.0f)) + 0.5f * (0.5f * std::sqrt(2.0f)) + 0.0f - 0.5f;
  // z is about 0.207, which gives a score of about 55.2; the missing score adds nothing.
  EXPECT_FLOAT_EQ(*zero.judge(std::vector<float>{0.5f, 0.5f}, std::nullopt), 100.0f / (1.0f + std::exp(-z)));
  taste::Model flat{"classic-v1", std::vector<float>(3, 0.0f), 1, 0.0f};
  EXPECT_EQ(flat.judge(std::vector<float>{0.3f, 0.7f}, 12.0), 50.0f);
  // The embedding must be exactly one shorter than the weights; one value and three values are
  // both refused instead of being padded or cut.
  EXPECT_FALSE(flat.judge(std::vector<float>{0.3f}, 12.0));
  EXPECT_FALSE(flat.judge(std::vector<float>{0.3f, 0.2f, 0.1f}, 12.0));
}

TEST(TasteFitTest, MatchesASerialFitOfTheDefinition) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  const std::size_t n = 700, k = 9;
  std::vector<std::vector<float>> rows(n, std::vector<float>(k));
  std::vector<bool> labels(n);
  std::vector<float> flat;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < n; ++i) {
    // 234 Picks against 466 Rejects: the uneven split makes the class weights differ, so an error
    // in them would show in the comparison.
    labels[i] = i % 3 == 0;
    for (std::size_t j = 0; j < k; ++j) rows[i][j] = noise(rng) + (labels[i] && j < 3 ? 0.4f : 0.0f);
    flat.insert(flat.end(), rows[i].begin(), rows[i].end());
    bytes.push_back(labels[i] ? 1 : 0);
  }
  const auto fitted = taste::fit(flat, k, bytes);
  const auto expected = bfx_test::reference_fit(rows, labels);
  ASSERT_EQ(fitted.weights.size(), k);
  // A tolerance is needed because the library adds chunk sums while the reference adds row by row,
  // and float addition rounds differently in another order.
  for (std::size_t j = 0; j < k; ++j) EXPECT_NEAR(fitted.weights[j], expected.weights[j], 1e-4) << j;
  EXPECT_NEAR(fitted.bias, expected.bias, 1e-4);
  // The same rows give the same fit every time.
  const auto again = taste::fit(flat, k, bytes);
  EXPECT_EQ(again.weights, fitted.weights);
  // A subset through positions equals the fit of the copied rows.
  std::vector<std::size_t> order{5, 1, 600, 3, 33};
  // The positions are out of order and mix three Picks with two Rejects, so rows and labels must
  // be looked up through the same position.
  std::vector<float> copied;
  std::vector<std::uint8_t> copied_labels;
  for (auto i : order) {
    copied.insert(copied.end(), rows[i].begin(), rows[i].end());
    copied_labels.push_back(bytes[i]);
  }
  // Exact equality holds because both fits see the same rows in the same order, hence the same
  // roundings.
  EXPECT_EQ(taste::fit_rows(flat, k, bytes, order).weights, taste::fit(copied, k, copied_labels).weights);
}

// Trains without storing: train calls read_samples and fit_model directly, which exposes fitted, a
// number the stored model lacks.
struct TasteTrainingTest : bfx_test::TasteFixture {
  // n labelled photos with 8-value classic vectors; `separable` moves the picks along one axis.
  void labelled(std::size_t picks, std::size_t rejects, bool separable, unsigned variant = 3) {
    std::mt19937 rng(variant);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<bool> labels;
    for (std::size_t i = 0; i < picks + rejects; ++i) labels.push_back(i < picks);
    if (!separable) std::shuffle(labels.begin(), labels.end(), rng);
    std::vector<Shot> shots;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      Shot s;
      s.decision = labels[i] ? 4 : 1;
      // A score of 50 becomes a feature of 0, leaving the vector as the sole source of signal.
      s.score = 50;
      s.classic.resize(8);
      for (auto& x : s.classic) x = noise(rng);
      if (separable) s.classic[0] += (i < picks ? 0.5f : -0.5f);
      shots.push_back(std::move(s));
    }
    add(shots);
  }
  std::optional<taste::TrainedModel> train(std::string_view key = taste::kClassic) {
    auto samples = cat.db->read([&](bfx_core::db::Connection& c) { return taste::read_samples(c, key); });
    EXPECT_TRUE(samples) << samples.error().to_string();
    if (!samples || !*samples) return std::nullopt;
    return taste::fit_model(**samples);
  }
};

TEST_F(TasteTrainingTest, SeparableTastesAreLearned) {
  labelled(60, 60, true);
  auto model = train();
  ASSERT_TRUE(model);
  ASSERT_TRUE(model->accuracy);
  // The Picks and Rejects sit 1.0 apart on axis 0 with noise of 0.2, so held-out samples are
  // almost never confused.
  EXPECT_GE(*model->accuracy, 0.95);
  EXPECT_EQ(model->weights.size(), 9u);
  EXPECT_GT(model->weights[0], 0.0f);
  EXPECT_FALSE(train(taste::kClip));  // no CLIP vectors
}

TEST_F(TasteTrainingTest, ShuffledLabelsLearnNothing) {
  labelled(300, 300, false);
  auto model = train();
  ASSERT_TRUE(model && model->accuracy);
  // Labels unrelated to the vectors should give about one half on held-out samples; a value well
  // above it would mean the check sees samples it was fitted on.
  EXPECT_GE(*model->accuracy, 0.35);
  EXPECT_LE(*model->accuracy, 0.65);
}

TEST_F(TasteTrainingTest, TheCapKeepsTwentyThousandOfThirtyThousand) {
  labelled(15000, 15000, true);
  auto model = train();
  ASSERT_TRUE(model);
  // The counts are those before the cap, while fitted is the number after it.
  EXPECT_EQ(model->positives, 15000);
  EXPECT_EQ(model->negatives, 15000);
  EXPECT_EQ(model->fitted, 20000u);
}

TEST_F(TasteTrainingTest, AVectorOfAnotherLengthIsLeftOut) {
  labelled(30, 30, true);
  std::vector<Shot> longer(3);
  for (auto& s : longer) {
    s.decision = 4;
    s.classic = std::vector<float>(12, 0.1f);
  }
  add(longer);
  auto model = train();
  ASSERT_TRUE(model);
  // The three longer vectors still count as Picks (30 + 3), but the 60 labels of 8 values set the
  // common length and are all that is fitted.
  EXPECT_EQ(model->positives, 33);
  EXPECT_EQ(model->weights.size(), 9u);
  EXPECT_EQ(model->fitted, 60u);
}

TEST_F(TasteTrainingTest, TooFewOfAKindTrainsNothing) {
  // One Reject below the minimum of 25 is enough to get no samples at all.
  labelled(25, 24, true);
  EXPECT_FALSE(train());
}

}  // namespace
