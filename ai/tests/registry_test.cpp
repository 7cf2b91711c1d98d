/*
 * Pins the built-in model table value by value and checks how JSON overrides are laid over it. The
 * first test looks up the six ids and compares names, size, licence, digest and address with a
 * literal copy, so a change to the table has to be made here too. The second builds a table
 * through with_overrides, confirms that untouched models keep their built-in values, and then
 * feeds in malformed overrides that must be refused.
 */
#include "ai/registry.hpp"

#include <gtest/gtest.h>

namespace {

using namespace bfx_ai;
using bfx_core::json::Json;

TEST(ModelTableTest, BuiltInTableHasTheSixModelsInOrder) {
  struct Case {
    ModelId id;
    std::string_view json, debug, file, title, license;
    std::uint64_t bytes;
    bool optional;
    std::string_view sha256, url;  // empty: not known to this build, never made up
  };
  // The cases hold only the revision and path after this prefix. The two parts are joined when the
  // address is compared.
  const std::string zoo = "https://github.com/opencv/opencv_zoo/raw/";
  const Case cases[] = {
      {ModelId::FaceDetector, "face_detector", "FaceDetector", "face_detection_yunet_2026may.onnx",
       "YuNet face detector", "MIT", 229738, false, "", ""},
      {ModelId::FaceLandmarks, "face_landmarks", "FaceLandmarks", "mediapipe_face_landmarks_478.onnx",
       "MediaPipe Face Mesh v2", "Apache-2.0", 4920995, false, "", ""},
      {ModelId::ImageEmbedding, "image_embedding", "ImageEmbedding", "clip_vit_b32_vision_fp16.onnx",
       "CLIP ViT-B/32 image encoder", "MIT (OpenAI CLIP)", 176080659, false, "", ""},
      {ModelId::FaceQuality, "face_quality", "FaceQuality", "ediffiqa_tiny_jun2024.onnx", "eDifFIQA(T) face quality",
       "CC-BY-4.0", 7272678, true, "9426c899cc0f01665240cb7d9e7f98e18e24e456c178326c771a43da289bfc6a",
       "85e6d8ff851728d5198efb892f1fdb0c7847d07f/models/face_image_quality_assessment_ediffiqa/"
       "ediffiqa_tiny_jun2024.onnx"},
      {ModelId::Expression, "expression", "Expression", "facial_expression_recognition_mobilefacenet_2022july.onnx",
       "Facial expression (MobileFaceNet)", "Apache-2.0", 4791892, true,
       "4f61307602fc089ce20488a31d4e4614e3c9753a7d6c41578c854858b183e1a9",
       "7091f16d2deca9ffba13f0a05c2eb22c810928c5/models/facial_expression_recognition/"
       "facial_expression_recognition_mobilefacenet_2022july.onnx"},
      {ModelId::FaceRecognition, "face_recognition", "FaceRecognition", "face_recognition_sface_2021dec.onnx",
       "SFace face recognition", "Apache-2.0", 38696353, true,
       "0ba9fbfa01b5270c96627c4ef784da859931e02f04419c829e83484087c34e79",
       "edef535367a4f8053b5bfb7580935c83772a9639/models/face_recognition_sface/face_recognition_sface_2021dec.onnx"},
  };
  const auto table = registry::ModelTable::builtin();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto& e = table->entry(c.id);
    EXPECT_EQ(registry::json_name(c.id), c.json);
    EXPECT_EQ(registry::debug_name(c.id), c.debug);
    // parse has to undo json_name, so a name written to JSON leads back to the same id.
    EXPECT_EQ(registry::parse(c.json), c.id);
    EXPECT_EQ(e.file, c.file);
    EXPECT_EQ(e.title, c.title);
    EXPECT_EQ(e.license, c.license);
    EXPECT_EQ(e.bytes, c.bytes);
    EXPECT_EQ(e.optional, c.optional);
    EXPECT_FALSE(e.purpose_en.empty());
    EXPECT_FALSE(e.purpose_id.empty());
    // The zoo's files are pinned to one revision each; the others stay empty.
    EXPECT_EQ(e.sha256, c.sha256);
    // Where a case lists no address, the entry's must be empty as well. Without this choice the
    // bare prefix would be expected.
    EXPECT_EQ(e.url, c.url.empty() ? std::string() : zoo + std::string(c.url));
    // The face quality model, listed under CC-BY-4.0, is the one entry that carries an
    // attribution.
    EXPECT_EQ(e.attribution.has_value(), c.id == ModelId::FaceQuality);
  }
  // The flag selects the language: false gives English, true Indonesian.
  EXPECT_EQ(table->entry(ModelId::Expression).purpose(false),
            "Reads expressions (happy, neutral, surprised\u2026) for portrait and event presets");
  EXPECT_EQ(table->entry(ModelId::FaceDetector).purpose(true),
            "Menemukan wajah dan titik penanda wajah (multi-skala, cocok untuk foto grup)");
  // Names match by exact case, so a capitalised spelling is unknown and gives nullopt.
  EXPECT_EQ(registry::parse("Face_Detector"), std::nullopt);
}

TEST(ModelTableTest, OverridesReplaceSizeDigestAndAddress) {
  // Sixty-four hex digits satisfy the format check on digests. No file is hashed here.
  const std::string digest(64, 'a');
  auto table = registry::ModelTable::with_overrides(
      Json{{"face_quality", {{"bytes", 12}, {"sha256", digest}, {"url", "http://127.0.0.1:1/q.onnx"}}}});
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // good result.
  ASSERT_TRUE(table.has_value()) << table.error();
  EXPECT_EQ(table->entry(ModelId::FaceQuality).bytes, 12u);
  EXPECT_EQ(table->entry(ModelId::FaceQuality).sha256, digest);
  EXPECT_EQ(table->entry(ModelId::FaceQuality).url, "http://127.0.0.1:1/q.onnx");
  EXPECT_EQ(table->entry(ModelId::FaceDetector).bytes, 229738u);

  // In order: a top level that is not an object, an unknown model name, a negative size, a digest
  // of three characters, a digest of the right length whose letters are not hex digits, and an
  // address that is a number.
  const Json refused[] = {
      Json::array(),
      Json{{"nose_model", Json::object()}},
      Json{{"expression", {{"bytes", -1}}}},
      Json{{"expression", {{"sha256", "ABC"}}}},
      Json{{"expression", {{"sha256", std::string(64, 'G')}}}},
      Json{{"expression", {{"url", 5}}}},
  };
  for (const auto& r : refused) EXPECT_FALSE(registry::ModelTable::with_overrides(r).has_value()) << r.dump();
}

}  // namespace
