// Face detection with the YuNet detector: two passes (long side 640, then
// 320) merged by non-maximum suppression, in the pixels of the picture given.
//
// Threading: the caller holds the detector session's lock for `detect`.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "ai/ort.hpp"
#include "core/imaging/picture.hpp"

namespace bfx_ai::face {

using Picture = bfx_core::imaging::RgbPicture;

struct Detection {
  std::array<float, 4> box{};  // x, y of the top-left corner, width, height
  std::array<std::pair<float, float>, 5> landmarks{};
  float score = 0;

  bool operator==(const Detection&) const = default;
};

inline constexpr float kScoreThreshold = 0.6f;
inline constexpr float kOverlapLimit = 0.3f;
inline constexpr std::size_t kMaxCandidates = 5000;

// The input of one pass: the resized size, the padded size, the scale and
// the planar tensor (blue, green, red; raw 0..255; zero padding).
struct PassInput {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t padded_width = 0;
  std::uint32_t padded_height = 0;
  float scale = 0;
  runtime::Input tensor;
};
PassInput prepare(const Picture& picture, std::uint32_t long_side);

// The candidates of one stride (cells row by row) in picture pixels.
AiResult<std::vector<Detection>> decode_stride(int stride, const PassInput& pass, const std::vector<float>& cls,
                                               const std::vector<float>& obj, const std::vector<float>& bbox,
                                               const std::vector<float>& kps);

// Stable sort by score (highest first), at most 5000, suppression above 0.3.
std::vector<Detection> nms(std::vector<Detection> candidates);

AiResult<std::vector<Detection>> run_pass(runtime::Session& session, const Picture& picture, std::uint32_t long_side);
AiResult<std::vector<Detection>> detect(runtime::Session& session, const Picture& picture);

}  // namespace bfx_ai::face
