// The facade over the stand-in models and the real runtime.
#include "ai/ai_runtime.hpp"

#include <gtest/gtest.h>

#include "ai/tests/twins.hpp"
#include "core/analysis/components.hpp"

namespace ai_runtime_test {

using namespace bfx_ai;
using bfx_core::json::Json;
using Picture = bfx_core::imaging::RgbPicture;
namespace fs = std::filesystem;

// Three bytes per pixel, rows packed without padding. The size is computed in size_t, so large
// sides do not overflow 32 bits.
Picture solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb) {
  Picture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) std::copy(rgb.begin(), rgb.end(), p.pixels.begin() + i * 3);
  return p;
}
// Yellow with one blue block on the detector's stride-32 grid: one face.
Picture face_picture() {
  Picture p = solid(640, 480, {255, 255, 0});
  // Rows 224 to 255 and columns 320 to 351 fill exactly one 32-pixel cell, row 7 and column 10.
  // Moving the block changes the box the tests expect.
  for (std::uint32_t y = 224; y < 256; ++y) {
    for (std::uint32_t x = 320; x < 352; ++x) {
      auto* px = &p.pixels[(std::size_t{y} * 640 + x) * 3];
      px[0] = 0;
      px[1] = 0;
      px[2] = 255;
    }
  }
  return p;
}

// Builds the smallest data the scorer accepts here: 512 weights to match the encoder's vector
// length, and five prompt pairs. The load result is dereferenced unchecked, so the data must stay
// valid.
clip::AestheticModel test_aesthetic() {
  Json pairs = Json::array();
  for (const char* pos :
       {"Good photo.", "Sharp photo.", "Well-exposed photo.", "Beautiful photo.", "A photo with eyes open."}) {
    pairs.push_back({{"positive", pos},
                     {"negative", "x"},
                     {"pos", std::vector<float>(512, 0.1f)},
                     {"neg", std::vector<float>(512, 0.0f)}});
  }
  return *clip::AestheticModel::load(Json{{"weight", std::vector<float>(512, 1.0f)}, {"bias", 1.0}}.dump(),
                                     Json{{"logit_scale", 100.0}, {"pairs", pairs}}.dump());
}

// Every test gets its own folder, and no model is in it until the test installs one, so tests can
// add and remove files freely.
struct AiRuntimeTest : ::testing::Test {
  void SetUp() override { bfx_test::load_runtime(); }
  bfx_test::TempDir dir;
  fs::path models() const { return dir / "models"; }
  AiConfig config(bool gpu = false) const {
    // The twin table goes with the twin files; with the built-in table their sizes and digests
    // would not match.
    return {.models_dir = models(),
            .runtime_candidates = {bfx_test::ort_library()},
            .threads = 4,
            .gpu = gpu,
            .table = bfx_test::twin_table()};
  }
};

// One picture with a face, one plain picture and one of a single pixel go through together, so the
// smallest input is covered as well.
TEST_F(AiRuntimeTest, BatchGivesFacesEmbeddingsAndAesthetics) {
  bfx_test::install_all_twins(models());
  AiExtras extras;
  extras.aesthetic = test_aesthetic();
  AiRuntime ai(config(), extras);
  EXPECT_EQ(ai.unusable(), std::nullopt);
  const auto outcomes = ai.analyze_batch({face_picture(), solid(300, 200, {255, 0, 0}), solid(1, 1, {0, 0, 0})});
  // ASSERT and not EXPECT, because the lines below index the list and dereference its results.
  ASSERT_EQ(outcomes.size(), 3u);
  ASSERT_TRUE(outcomes[0].faces.has_value()) << outcomes[0].faces.error().display();
  ASSERT_EQ(outcomes[0].faces->size(), 1u);
  const auto& f = outcomes[0].faces->front();
  // The box is in fractions of the picture: 320 / 640 = 0.5 for the left edge, 224 / 480 for the
  // top, and 32 / 640 = 0.05 for the width.
  EXPECT_FLOAT_EQ(f.bbox[0], 0.5f);
  EXPECT_FLOAT_EQ(f.bbox[1], 224.0f / 480.0f);
  EXPECT_FLOAT_EQ(f.bbox[2], 0.05f);
  EXPECT_FLOAT_EQ(f.score, 1.0f);
  ASSERT_TRUE(f.eyes.has_value());
  EXPECT_EQ(f.eyes->state, bfx_core::analysis::ai::EyeState::Open);
  ASSERT_TRUE(f.quality.has_value());
  ASSERT_TRUE(f.expression.has_value());
  // No face is a success with an empty list, not an error.
  for (std::size_t i = 1; i < 3; ++i) {
    ASSERT_TRUE(outcomes[i].faces.has_value());
    EXPECT_TRUE(outcomes[i].faces->empty());
  }
  for (const auto& o : outcomes) {
    ASSERT_TRUE(o.embedding.has_value());
    EXPECT_EQ(o.embedding->size(), 512u);
    ASSERT_TRUE(o.aesthetic.has_value());
    // Four prompts come out although the test data holds five pairs.
    EXPECT_EQ(o.aesthetic->prompts.size(), 4u);
  }
  EXPECT_TRUE(ai.analyze_batch({}).empty());
}

TEST_F(AiRuntimeTest, AFullBatchGivesEachPictureWhatItGetsAlone) {
  bfx_test::install_all_twins(models());
  AiExtras extras;
  extras.aesthetic = test_aesthetic();
  AiRuntime ai(config(), extras);
  // Eight different pictures, as the AI loop's full batches hold.
  std::vector<Picture> pictures;
  // Even pictures contain the face, odd ones are plain and differ in size and colour. For i = 7
  // that is 208 by 120 pixels in (210, 90, 60), so the byte casts lose nothing.
  for (std::uint8_t i = 0; i < 8; ++i) {
    pictures.push_back(i % 2 == 0
                           ? face_picture()
                           : solid(96 + 16 * i, 64 + 8 * i,
                                   {static_cast<std::uint8_t>(30 * i), 90, static_cast<std::uint8_t>(200 - 20 * i)}));
    // Sets the first red byte to 0, 80, 160 and 240 for i = 0, 2, 4 and 6.
    if (i % 2 == 0) pictures.back().pixels[0] = static_cast<std::uint8_t>(40 * i);  // no two alike
  }
  const auto batch = ai.analyze_batch(pictures);
  ASSERT_EQ(batch.size(), 8u);
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE(i);
    // The same runtime object is used again, so the sessions are already loaded and only the batch
    // size differs.
    const auto alone = ai.analyze_batch({pictures[i]});
    ASSERT_EQ(alone.size(), 1u);
    ASSERT_TRUE(batch[i].faces && alone[0].faces);
    // Faces must be equal to the bit, while vectors and scores get a small tolerance for float
    // rounding.
    EXPECT_EQ(*batch[i].faces, *alone[0].faces);
    ASSERT_TRUE(batch[i].embedding && alone[0].embedding);
    ASSERT_EQ(batch[i].embedding->size(), alone[0].embedding->size());
    for (std::size_t k = 0; k < batch[i].embedding->size(); ++k) {
      EXPECT_NEAR((*batch[i].embedding)[k], (*alone[0].embedding)[k], 1e-5f) << k;
    }
    ASSERT_TRUE(batch[i].aesthetic && alone[0].aesthetic);
    EXPECT_NEAR(batch[i].aesthetic->laion, alone[0].aesthetic->laion, 1e-3f);
  }
}

TEST_F(AiRuntimeTest, WithoutAestheticDataEveryAestheticResultIsUnavailable) {
  bfx_test::install_all_twins(models());
  // No extras are given, so there is nothing to score with even though every model is installed.
  AiRuntime ai(config());
  const auto outcomes = ai.analyze_batch({solid(64, 64, {9, 9, 9})});
  ASSERT_TRUE(outcomes[0].embedding.has_value());
  ASSERT_FALSE(outcomes[0].aesthetic.has_value());
  // Not an inference failure: the model ran, the build has no data to score with.
  EXPECT_EQ(outcomes[0].aesthetic.error().kind(), AiError::Kind::AestheticDataMissing);
  EXPECT_EQ(outcomes[0].aesthetic.error().display(), "the aesthetic data is not included in this build");
  EXPECT_EQ(
      bfx_core::analysis::scoring::Unavailable::from_ai_error(outcomes[0].aesthetic.error()),
      bfx_core::analysis::scoring::Unavailable(bfx_core::analysis::scoring::Unavailable::Code::AestheticDataMissing));
}

// Only the detector and landmarks are installed. Faces and eyes must still work, the two optional
// attributes are simply absent, and the missing encoder fails the embedding.
TEST_F(AiRuntimeTest, MissingEncoderAndOptionalModels) {
  for (auto id : {ModelId::FaceDetector, ModelId::FaceLandmarks}) bfx_test::install_twin(models(), id);
  AiRuntime ai(config());
  const auto outcomes = ai.analyze_batch({face_picture()});
  ASSERT_TRUE(outcomes[0].faces.has_value());
  ASSERT_EQ(outcomes[0].faces->size(), 1u);
  EXPECT_TRUE(outcomes[0].faces->front().eyes.has_value());
  EXPECT_FALSE(outcomes[0].faces->front().quality.has_value());
  EXPECT_FALSE(outcomes[0].faces->front().expression.has_value());
  // The aesthetic score is computed from the embedding, so it carries the encoder's error.
  for (const auto& error : {outcomes[0].embedding.error(), outcomes[0].aesthetic.error()}) {
    EXPECT_EQ(error.display(), "model not installed: CLIP ViT-B/32 image encoder");
  }
  const Json status = ai.status(false);
  EXPECT_FALSE(status["ready"].get<bool>());
  // The same object must notice the new file without a reset, so status has to look at the folder
  // each time.
  bfx_test::install_twin(models(), ModelId::ImageEmbedding);
  EXPECT_TRUE(ai.status(false)["ready"].get<bool>());
}

TEST_F(AiRuntimeTest, AShortEncoderOutputLeavesTheLastPictureWithoutAVector) {
  bfx_test::install_all_twins(models());
  bfx_test::install_twin(models(), ModelId::ImageEmbedding, "variant_clip_short.onnx");
  const auto file = bfx_test::twin_folder() / "variant_clip_short.onnx";
  // The table needs the size and digest of the variant file, or the check before loading would
  // report the model as corrupt.
  auto table = registry::ModelTable::with_overrides(
      Json{{"image_embedding", {{"bytes", fs::file_size(file)}, {"sha256", *provision::sha256_file(file)}}}});
  auto cfg = config();
  // with_overrides starts from the built-in table, whose other entries do not fit the twins. Only
  // the encoder's entry is therefore moved into a copy of the twin table.
  auto merged = *bfx_test::twin_table();
  merged.mutable_entry(ModelId::ImageEmbedding) = table->entry(ModelId::ImageEmbedding);
  cfg.table = std::make_shared<const registry::ModelTable>(merged);
  AiRuntime ai(cfg);
  // Three pictures go in and the variant returns too few vectors: the first two keep theirs and
  // only the last fails.
  const auto outcomes = ai.analyze_batch({solid(8, 8, {1, 1, 1}), solid(8, 8, {2, 2, 2}), solid(8, 8, {3, 3, 3})});
  EXPECT_TRUE(outcomes[0].embedding.has_value());
  EXPECT_TRUE(outcomes[1].embedding.has_value());
  ASSERT_FALSE(outcomes[2].embedding.has_value());
  EXPECT_EQ(outcomes[2].embedding.error().kind(), AiError::Kind::Inference);
  EXPECT_EQ(outcomes[2].aesthetic.error(), outcomes[2].embedding.error());
}

TEST_F(AiRuntimeTest, FaceIdentitiesPerPicture) {
  bfx_test::install_all_twins(models());
  AiRuntime ai(config());
  const Picture picture = face_picture();
  auto faces = ai.detect_faces(picture);
  ASSERT_TRUE(faces.has_value());
  ASSERT_EQ(faces->size(), 1u);
  // The quality model is installed here, so its absence shows that detect_faces does not run it.
  EXPECT_FALSE(faces->front().quality.has_value());  // no attributes for the blink check
  // The same face twice must give two equal vectors, which shows that results are lined up with
  // the faces of each picture.
  bfx_core::pipeline::FacesOfPicture with{picture, {faces->front(), faces->front()}};
  bfx_core::pipeline::FacesOfPicture without{solid(10, 10, {0, 0, 0}), {}};
  // A face box placed on a black picture yields no usable feature. The error must stay with this
  // picture and leave the other two alone.
  bfx_core::pipeline::FacesOfPicture dark{solid(640, 480, {0, 0, 0}), {faces->front()}};
  auto ids = ai.face_identities_many({with, without, dark});
  ASSERT_EQ(ids.size(), 3u);
  ASSERT_TRUE(ids[0].has_value());
  ASSERT_EQ(ids[0]->size(), 2u);
  EXPECT_EQ((*ids[0])[0], (*ids[0])[1]);
  EXPECT_EQ((*ids[0])[0].size(), 128u);
  ASSERT_TRUE(ids[1].has_value());
  EXPECT_TRUE(ids[1]->empty());
  ASSERT_FALSE(ids[2].has_value());
  EXPECT_EQ(ids[2].error().display(), "inference failed: empty face feature");

  fs::remove(models() / bfx_test::twin_table()->entry(ModelId::FaceRecognition).file);
  // The recognition session was already in use above, so the reset after deleting the file is what
  // makes the next call look at the folder again.
  ai.reset();
  auto missing = ai.face_identities_many({with, without});
  ASSERT_FALSE(missing[0].has_value());
  EXPECT_EQ(missing[0].error().kind(), AiError::Kind::ModelMissing);
  // A picture without faces needs no model, so it succeeds even when the model is missing.
  EXPECT_TRUE(missing[1].has_value());
}

TEST_F(AiRuntimeTest, ResultsKeyStatusAndBlinkCheck) {
  AiRuntime ai(config());
  // Taken while the folder is still empty, for the comparison with the full key further down.
  const std::string none = ai.results_key();
  EXPECT_EQ(ai.unusable(), AiError::no_models());
  bfx_test::install_twin(models(), ModelId::FaceDetector);
  // The detector alone is not enough for the blink check; the landmarks model is the one named as
  // missing.
  EXPECT_EQ(ai.blink_unavailable(), AiError::model_missing("MediaPipe Face Mesh v2"));
  bfx_test::install_all_twins(models());
  const std::string all = ai.results_key();
  const auto& t = *bfx_test::twin_table();
  // Each part is the model's name, the first 12 characters of its digest and 1 for installed, in
  // the order of kModelIds.
  EXPECT_EQ(all, fmt::format("FaceDetector:{}:1,FaceLandmarks:{}:1,ImageEmbedding:{}:1,FaceQuality:{}:1,"
                             "Expression:{}:1,FaceRecognition:{}:1",
                             t.entry(ModelId::FaceDetector).sha256.substr(0, 12),
                             t.entry(ModelId::FaceLandmarks).sha256.substr(0, 12),
                             t.entry(ModelId::ImageEmbedding).sha256.substr(0, 12),
                             t.entry(ModelId::FaceQuality).sha256.substr(0, 12),
                             t.entry(ModelId::Expression).sha256.substr(0, 12),
                             t.entry(ModelId::FaceRecognition).sha256.substr(0, 12)));
  ASSERT_EQ(none.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (none[i] != all[i]) {
      // The two keys may differ only in the flags: a 0 turned into a 1 directly before a comma or
      // at the very end.
      EXPECT_TRUE(none[i] == '0' && all[i] == '1' && (i + 1 == all.size() || all[i + 1] == ','));
    }
  }
  EXPECT_EQ(ai.blink_unavailable(), std::nullopt);

  Json status = ai.status(true);
  std::vector<std::string> keys;
  for (auto it = status.begin(); it != status.end(); ++it) keys.push_back(it.key());
  // Compares order as well as names, so moving a field in the JSON table fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"runtimeAvailable", "runtimePath", "runtimeError", "gpuRequested",
                                            "provider", "models", "ready"}));
  EXPECT_TRUE(status["runtimeAvailable"].get<bool>());
  EXPECT_EQ(status["runtimePath"], bfx_test::ort_library().string());
  EXPECT_TRUE(status["runtimeError"].is_null());
  // No encoder session has been made yet, so no provider is settled.
  EXPECT_TRUE(status["provider"].is_null());
  EXPECT_TRUE(status["ready"].get<bool>());
  // Index 3 is the face quality model in the order of kModelIds.
  const Json& m = status["models"][3];
  std::vector<std::string> model_keys;
  for (auto it = m.begin(); it != m.end(); ++it) model_keys.push_back(it.key());
  EXPECT_EQ(model_keys, (std::vector<std::string>{"id", "name", "purpose", "license", "attribution", "optional",
                                                  "bytes", "url", "state"}));
  EXPECT_EQ(m["id"], "face_quality");
  EXPECT_EQ(m["purpose"], "Menilai apakah setiap wajah tajam dan terekam dengan baik");
  EXPECT_EQ(m["state"], "installed");
  EXPECT_EQ(status["models"][0]["url"], "");

  // After a batch the encoder's provider shows.
  (void)ai.analyze_batch({solid(8, 8, {1, 2, 3})});  // only the provider choice matters here
  EXPECT_EQ(ai.status(false)["provider"], "CPU");
}

TEST_F(AiRuntimeTest, TheTrialRunsOverBatchesWithTheInjectedClockAndAccelerator) {
  bfx_test::install_all_twins(models());
  // Every run takes one tick of the clock, whichever provider ran it.
  auto ticks = std::make_shared<std::atomic<int>>(0);
  // Each reading returns the next whole number, so the trial's result does not depend on the
  // machine's speed.
  auto clock = [ticks] { return static_cast<double>(ticks->fetch_add(1)); };
  // Really a CPU session that claims to be accelerated. Without the true flag the trial would end
  // at its second run with the CPU chosen.
  auto accelerated = [](ModelId, const fs::path& file, int threads) -> AiResult<runtime::MadeSession> {
    auto s = runtime::Session::create(file, threads, false);
    if (!s) return std::unexpected(AiError::inference(s.error()));
    auto shared = std::make_shared<runtime::SharedSession>();
    shared->session = std::move(s->session);
    return runtime::MadeSession{shared, true};
  };
  AiExtras extras;
  extras.accelerated = accelerated;
  extras.clock = clock;
  // Both parts are needed for a trial: the GPU allowed in the configuration and no provider
  // settled yet.
  AiRuntime ai(config(true), extras);
  EXPECT_TRUE(ai.status(false)["provider"].is_null());
  (void)ai.analyze_batch({solid(8, 8, {1, 2, 3})});  // the trial's first run
  EXPECT_EQ(ai.status(false)["provider"], "timing Core ML against the CPU");
  EXPECT_EQ(ai.status(true)["provider"], "sedang mengukur Core ML dan CPU");
  // Five more batches make six runs, three on each provider. The first on each is not counted, and
  // after the fourth run one equal sample each is not enough to decide. The sixth gives two each,
  // and the tie goes to the CPU.
  for (int i = 0; i < 5; ++i) (void)ai.analyze_batch({solid(8, 8, {1, 2, 3})});
  // Equal timings: the CPU is kept after six runs.
  EXPECT_EQ(ai.status(false)["provider"], "CPU");
}

}  // namespace ai_runtime_test
