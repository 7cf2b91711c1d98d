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
  };
  const Case cases[] = {
      {ModelId::FaceDetector, "face_detector", "FaceDetector", "face_detection_yunet_2026may.onnx",
       "YuNet face detector", "MIT", 229738, false},
      {ModelId::FaceLandmarks, "face_landmarks", "FaceLandmarks", "mediapipe_face_landmarks_478.onnx",
       "MediaPipe Face Mesh v2", "Apache-2.0", 4920995, false},
      {ModelId::ImageEmbedding, "image_embedding", "ImageEmbedding", "clip_vit_b32_vision_fp16.onnx",
       "CLIP ViT-B/32 image encoder", "MIT (OpenAI CLIP)", 176080659, false},
      {ModelId::FaceQuality, "face_quality", "FaceQuality", "ediffiqa_tiny_jun2024.onnx", "eDifFIQA(T) face quality",
       "CC-BY-4.0", 7272678, true},
      {ModelId::Expression, "expression", "Expression", "facial_expression_recognition_mobilefacenet_2022july.onnx",
       "Facial expression (MobileFaceNet)", "Apache-2.0", 4791892, true},
      {ModelId::FaceRecognition, "face_recognition", "FaceRecognition", "face_recognition_sface_2021dec.onnx",
       "SFace face recognition", "Apache-2.0", 38696353, true},
  };
  const auto table = registry::ModelTable::builtin();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto& e = table->entry(c.id);
    EXPECT_EQ(registry::json_name(c.id), c.json);
    EXPECT_EQ(registry::debug_name(c.id), c.debug);
    EXPECT_EQ(registry::parse(c.json), c.id);
    EXPECT_EQ(e.file, c.file);
    EXPECT_EQ(e.title, c.title);
    EXPECT_EQ(e.license, c.license);
    EXPECT_EQ(e.bytes, c.bytes);
    EXPECT_EQ(e.optional, c.optional);
    EXPECT_FALSE(e.purpose_en.empty());
    EXPECT_FALSE(e.purpose_id.empty());
    // Addresses and digests are not known to this build; they stay empty, never made up.
    EXPECT_EQ(e.url, "");
    EXPECT_EQ(e.sha256, "");
    EXPECT_EQ(e.attribution.has_value(), c.id == ModelId::FaceQuality);
  }
  EXPECT_EQ(table->entry(ModelId::Expression).purpose(false),
            "Reads expressions (happy, neutral, surprised\u2026) for portrait and event presets");
  EXPECT_EQ(table->entry(ModelId::FaceDetector).purpose(true),
            "Menemukan wajah dan titik penanda wajah (multi-skala, cocok untuk foto grup)");
  EXPECT_EQ(registry::parse("Face_Detector"), std::nullopt);
}

TEST(ModelTableTest, OverridesReplaceSizeDigestAndAddress) {
  const std::string digest(64, 'a');
  auto table = registry::ModelTable::with_overrides(
      Json{{"face_quality", {{"bytes", 12}, {"sha256", digest}, {"url", "http://127.0.0.1:1/q.onnx"}}}});
  ASSERT_TRUE(table.has_value()) << table.error();
  EXPECT_EQ(table->entry(ModelId::FaceQuality).bytes, 12u);
  EXPECT_EQ(table->entry(ModelId::FaceQuality).sha256, digest);
  EXPECT_EQ(table->entry(ModelId::FaceQuality).url, "http://127.0.0.1:1/q.onnx");
  EXPECT_EQ(table->entry(ModelId::FaceDetector).bytes, 229738u);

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
