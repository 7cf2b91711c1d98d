// CLIP ViT-B/32 image embeddings and the aesthetic model over them (the
// LAION linear head and CLIP-IQA prompt pairs).
//
// The head's weights and the prompts' text embeddings are published data
// that this build does not carry; the runtime is given them (tests bring
// their own), and without them every aesthetic result is unavailable
// (AestheticDataMissing), never an inference failure.
//
// Threading: `embed` runs with the encoder session locked by the caller; an
// AestheticModel never changes and is read without a lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/face.hpp"
#include "core/analysis/ai_records.hpp"

namespace bfx_ai::clip {

using Picture = face::Picture;
using bfx_core::analysis::ai::AestheticResult;

inline constexpr std::uint32_t kSide = 224;
inline constexpr std::size_t kDims = 512;

// The resized size and the crop's corner for a picture of W × H.
struct CropGeometry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  bool operator==(const CropGeometry&) const = default;
};
CropGeometry crop_geometry(std::uint32_t width, std::uint32_t height);
// Short side to 224 (Catmull-Rom), then the centred 224 × 224 region.
Picture crop224(const Picture& picture);
AiResult<std::vector<std::vector<float>>> embed_crops(runtime::Session& session, const std::vector<Picture>& crops);
AiResult<std::vector<std::vector<float>>> embed(runtime::Session& session, const std::vector<Picture>& pictures);

struct LinearHead {
  std::vector<float> weight;
  float bias = 0;
};
struct PromptPair {
  std::string positive;
  std::string negative;
  std::vector<float> pos;
  std::vector<float> neg;
};
struct PromptFile {
  float logit_scale = 100.0f;
  std::vector<PromptPair> pairs;
};

class AestheticModel {
 public:
  // The head text ("weight", "bias") and the prompts text ("logit_scale", "pairs").
  static std::expected<AestheticModel, std::string> load(std::string_view head, std::string_view prompts);
  AestheticResult score(const std::vector<float>& embedding) const;

  LinearHead head;
  PromptFile prompts;
};

// The error of every aesthetic result when the model's data is absent.
AiError aesthetic_data_missing();

}  // namespace bfx_ai::clip
