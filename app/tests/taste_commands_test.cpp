// The taste commands through bfx-headless: learning from the photographer's
// own Picks and Rejects, the held-out check, the scores, learning again after
// enough new labels and forgetting.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "app/tests/cull_fixture.hpp"
#include "core/taste/taste.hpp"
#include "core/taste/tests/reference_fit.hpp"

namespace taste_commands_test {

using bfx_core::json::Json;

// Shared setup for both tests: labelled() fills the project with photos and embeddings, and the
// readers below fetch what learning stored, so tests can compare the database with their own
// arithmetic.
struct TasteCommandsTest : bfx_test::CullCommandsTest {
  // The fixed seed makes the noise repeat on each run; drawing extra numbers or reordering the
  // labelled() calls changes the vectors of the photos that follow.
  std::mt19937 rng{5};
  // Kept in labelling order, because an index here is the sample position that the shuffle and the
  // planted misfits refer to.
  std::vector<std::int64_t> photos;
  std::map<std::int64_t, std::vector<float>> clip;  // the CLIP vector of each photo

  // A labelled photo whose 8 values lean along axis 0 as its taste says.
  std::int64_t labelled(bool pick, bool looks_like_pick) {
    std::normal_distribution<float> noise(0.0f, 0.1f);
    // The score follows the label, not the vector, so a misfit has a Pick's 72 with a Reject's
    // direction, or the reverse.
    const auto id = shot({pick ? 72.0 : 38.0, 0, pick ? 4 : 1});
    std::vector<float> v(8);
    for (auto& x : v) x = noise(rng);
    // The lean of 0.5 is five times the noise's deviation, so axis 0 separates the two groups
    // almost surely.
    v[0] += looks_like_pick ? 0.5f : -0.5f;
    // The same vector goes in under both features, which gives each of the two models a full set
    // of samples.
    embed(id, "clip-vit-b32", v);
    embed(id, "classic-v1", v);
    clip[id] = v;
    photos.push_back(id);
    return id;
  }
  std::vector<float> stored_weights(const std::string& feature) {
    auto blob = *db->read([&](bfx_core::db::Connection& c) {
      return c.query_row(
          "SELECT weights FROM taste_models WHERE feature = ?1",
          [](const bfx_core::db::Statement& s) { return s.column_blob(0); }, feature);
    });
    // The blob is raw 4-byte floats: 8 embedding weights and one score weight make 36 bytes, hence
    // 9 entries.
    std::vector<float> w(blob.size() / 4);
    std::memcpy(w.data(), blob.data(), w.size() * 4);
    return w;
  }
  double stored_bias(const std::string& feature) {
    return *db->read([&](bfx_core::db::Connection& c) {
      return c.query_row(
          "SELECT bias FROM taste_models WHERE feature = ?1",
          [](const bfx_core::db::Statement& s) { return s.column_f64(0); }, feature);
    });
  }
  Json learn() { return app.command("learn_taste", {{"projectId", project}}); }
};

TEST_F(TasteCommandsTest, LearnsFromTwentyFivePicksAndRejectsAndScoresThePhotos) {
  // Positions 8 and 22 (Picks) and 26 (a Reject) are held out by the seeded
  // shuffle of 50 samples; they are planted as misfits.
  for (int i = 0; i < 25; ++i) labelled(true, i != 8 && i != 22);
  // Only 24 Rejects, one below the minimum, so that the first attempts to learn are refused.
  for (int i = 25; i < 49; ++i) labelled(false, i == 26);
  // English comes last so that the rest of the test runs in it.
  for (const char* language : {"id", "en"}) {
    ASSERT_EQ(app.command("set_ui_language", {{"language", language}})["ok"], nullptr);
    Json refused = learn();
    EXPECT_EQ(refused["error"]["code"], "invalid_input");
    EXPECT_EQ(refused["error"]["message"],
              std::string(language) == "en"
                  ? "learning your taste needs at least 25 Picks and 25 Rejects of your own"
                  : "mempelajari selera Anda butuh minimal 25 Pick dan 25 Reject dari Anda sendiri");
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM taste_models"), 0);
  EXPECT_EQ(app.command("taste_status")["ok"],
            (Json{{"enabled", true}, {"model", nullptr}, {"picks", 25}, {"rejects", 24}, {"minEach", 25}}));

  // The 25th Reject takes position 49 and completes the 50 samples.
  labelled(false, false);
  // A photo whose CLIP vector the CLIP model does not fit: judged by the classic model.
  const auto odd = shot({55.0});
  // Four values cannot meet a model trained on eight. The photo carries no label, so it is scored
  // without changing the 25 and 25 counted below.
  embed(odd, "clip-vit-b32", {0.1f, 0.2f, 0.3f, 0.4f});
  const std::vector<float> odd_classic{0.3f, 0.1f, 0.0f, -0.1f, 0.2f, 0.0f, 0.1f, 0.0f};
  embed(odd, "classic-v1", odd_classic);

  Json learned = learn();
  ASSERT_TRUE(learned.contains("ok")) << learned;
  const Json& status = learned["ok"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : status.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "model", "picks", "rejects", "minEach"}));
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["model"]["feature"], "clip-vit-b32");
  EXPECT_EQ(status["model"]["picks"], 25);
  EXPECT_EQ(status["model"]["rejects"], 25);
  // The three planted misfits are judged wrongly: 7 right out of 10 held out gives 0.7.
  EXPECT_EQ(status["model"]["accuracy"], 0.7);
  const std::int64_t trained_at = status["model"]["trainedAt"];
  // One row per feature, both stamped with the same time.
  EXPECT_EQ(scalar("SELECT count(*) FROM taste_models WHERE trained_at = " + std::to_string(trained_at)), 2);
  wait_taste_changed(1);

  // The stored weights agree with an independent float fit of the shuffled samples.
  std::vector<std::vector<float>> rows;
  std::vector<bool> labels;
  // The samples must be fed in the same shuffled order as in learning, since the result of the fit
  // can depend on it.
  for (std::size_t position : bfx_core::taste::shuffled_order(photos.size())) {
    std::vector<float> x = clip[photos[position]];
    // Scaling by the root of the length brings the components of a unit vector to about 1, a size
    // comparable with the score input below.
    for (auto& v : x) v *= std::sqrt(8.0f);
    const bool pick = position < 25;
    // The score becomes the ninth input, centred on 50: 72 gives 0.88 and 38 gives -0.48.
    x.push_back(static_cast<float>(((pick ? 72.0 : 38.0) - 50.0) / 25.0));
    rows.push_back(x);
    labels.push_back(pick);
  }
  const auto expected = bfx_test::reference_fit(rows, labels);
  const auto weights = stored_weights("clip-vit-b32");
  ASSERT_EQ(weights.size(), 9u);
  for (std::size_t j = 0; j < 9; ++j) EXPECT_NEAR(weights[j], expected.weights[j], 2e-3) << j;
  EXPECT_NEAR(stored_bias("clip-vit-b32"), expected.bias, 2e-3);

  // Every photo's score is the stored model's judgement of it.
  auto judge = [&](const std::string& feature, const std::vector<float>& v, double score) {
    const auto w = stored_weights(feature);
    const float root = std::sqrt(static_cast<float>(v.size()));
    float z = 0;
    // Kept in float and summed in this order, because the comparison below allows only a few units
    // of rounding.
    for (std::size_t j = 0; j < v.size(); ++j) z += w[j] * (v[j] * root);
    z += w[v.size()] * static_cast<float>((score - 50.0) / 25.0);
    z += static_cast<float>(stored_bias(feature));
    // The logistic curve maps the sum to 0..100; a sum of 0 gives 50.
    return (1.0f / (1.0f + std::exp(-z))) * 100.0f;
  };
  auto rows_of = *db->read([&](bfx_core::db::Connection& c) {
    return c.query_all("SELECT photo_id, score, model_at FROM photo_taste ORDER BY photo_id",
                       [](const bfx_core::db::Statement& s) {
                         return std::tuple{s.column_i64(0), s.column_f64(1), s.column_i64(2)};
                       });
  });
  // The 50 labelled photos and the unlabelled one.
  ASSERT_EQ(rows_of.size(), 51u);
  for (const auto& [photo, score, model_at] : rows_of) {
    EXPECT_EQ(model_at, trained_at);
    if (photo == odd) {
      EXPECT_FLOAT_EQ(static_cast<float>(score), judge("classic-v1", odd_classic, 55.0));
    } else {
      // The first 25 entries are the Picks; a search that ends at the 25th position found a
      // Reject.
      const bool pick = std::find(photos.begin(), photos.begin() + 25, photo) != photos.begin() + 25;
      EXPECT_FLOAT_EQ(static_cast<float>(score), judge("clip-vit-b32", clip[photo], pick ? 72.0 : 38.0)) << photo;
    }
  }
}

TEST_F(TasteCommandsTest, LearnsAgainAfterEnoughNewLabelsAndForgets) {
  for (int i = 0; i < 50; ++i) labelled(i < 25, i < 25);
  ASSERT_TRUE(app.command("learn_taste").contains("ok"));
  const std::int64_t first = scalar("SELECT trained_at FROM taste_models WHERE feature = 'clip-vit-b32'");
  EXPECT_EQ(taste_changed(), 0u);  // no project given
  const Json rules{{"tasteWeight", 30}};

  // 50 labels learned: a change of 20 is needed.
  for (int i = 0; i < 19; ++i) labelled(i % 2 == 0, i % 2 == 0);
  ASSERT_TRUE(plan(rules).contains("ok"));
  // 19 new labels are one too few, so planning keeps the old model but still scores the photos
  // with it.
  EXPECT_EQ(scalar("SELECT trained_at FROM taste_models WHERE feature = 'clip-vit-b32'"), first);
  wait_taste_changed(1);  // the 69 photos scored
  EXPECT_EQ(scalar("SELECT count(*) FROM photo_taste"), 69);
  ASSERT_TRUE(plan(rules).contains("ok"));
  EXPECT_EQ(taste_changed(), 1u);  // nothing new to score

  // The 20th new label reaches the threshold, and the next plan learns again and scores all 70
  // photos.
  labelled(false, false);
  ASSERT_TRUE(plan(rules).contains("ok"));
  EXPECT_NE(scalar("SELECT trained_at FROM taste_models WHERE feature = 'clip-vit-b32'"), first);
  wait_taste_changed(2);
  EXPECT_EQ(scalar("SELECT count(*) FROM photo_taste"), 70);

  Json forgotten = app.command("forget_taste", {{"projectId", project}});
  // Forgetting drops models and scores but not the labels: 25 and 10 later Picks, 25 and 10 later
  // Rejects.
  EXPECT_EQ(forgotten["ok"],
            (Json{{"enabled", false}, {"model", nullptr}, {"picks", 35}, {"rejects", 35}, {"minEach", 25}}));
  wait_taste_changed(3);
  EXPECT_EQ(scalar("SELECT count(*) FROM taste_models"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM photo_taste"), 0);
  // The refresh stays off.
  ASSERT_TRUE(plan(rules).contains("ok"));
  // The count is cumulative, so staying at 3 shows that this plan announced no new scores.
  EXPECT_EQ(taste_changed(), 3u);
  EXPECT_EQ(scalar("SELECT count(*) FROM taste_models"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM photo_taste"), 0);
  EXPECT_EQ(app.command("taste_status")["ok"]["enabled"], false);
}

}  // namespace taste_commands_test
