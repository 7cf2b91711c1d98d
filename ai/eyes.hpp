// Eye state of one detected face: a rotated cut around the face, the
// 478-point landmark model run twice (the second cut refitted on the eye
// corners), and the eye aspect ratios of both eyes.
//
// Threading: the caller holds the landmark session's lock for `analyze`.
#pragma once

#include <array>
#include <utility>
#include <vector>

#include "ai/face.hpp"
#include "core/analysis/ai_records.hpp"

namespace bfx_ai::eyes {

using Picture = face::Picture;
using Point = std::pair<float, float>;
using bfx_core::analysis::ai::EyeObservation;

struct CropParams {
  float cx = 0;
  float cy = 0;
  float side = 0;
  float angle = 0;
};

inline constexpr std::uint32_t kCropSide = 256;
inline constexpr std::size_t kPoints = 478;

// One RGB sample at (x, y), neighbours clamped into the picture.
std::array<std::uint8_t, 3> bilinear(const Picture& picture, float x, float y);
// The 256 × 256 cut. A side that is not finite or exceeds four times the
// picture's longer side fails (the side comes from model output).
AiResult<Picture> crop(const Picture& picture, const CropParams& params);
// The same on a chosen sampling path (every path gives the same bytes); a
// path this processor lacks falls back to the plain one.
enum class Sampler { Plain, Avx2, Avx512 };
bool sampler_available(Sampler sampler);
AiResult<Picture> crop(const Picture& picture, const CropParams& params, Sampler sampler);
// (|p1 − p5| + |p2 − p4|) / (2 · max(|p0 − p3|, 0.001)).
float ear(const std::vector<Point>& points, const std::array<std::size_t, 6>& indices);
struct Landmarks {
  std::vector<Point> points;  // 478, in crop pixels
  float presence = 0;
};
AiResult<Landmarks> landmarks(runtime::Session& session, const Picture& crop256);
AiResult<EyeObservation> analyze(runtime::Session& session, const Picture& picture, const face::Detection& detection);

}  // namespace bfx_ai::eyes
