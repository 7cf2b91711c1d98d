// The classic analysis of one decoded picture: the measurements, technical
// flags and component results, the "classic-v1" descriptor, the luma
// histogram and the focus map.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/analysis/measurements.hpp"
#include "core/analysis/plane.hpp"
#include "core/analysis/sharpness.hpp"
#include "core/imaging/picture.hpp"

namespace bfx_core::analysis {

// Every measurement but the descriptor works on a copy at most this long.
inline constexpr std::uint32_t kWorkingEdge = 1536;

struct AnalysisOutput {
  Measurements measurements;
  std::vector<float> descriptor;  // 384 values, from the picture as received
  FocusMap focus_map;
  std::vector<std::uint16_t> histogram;  // 256 scaled luma counts
};

// A pure function of the picture, the exposure bias (EV, from the metadata)
// and the current language, which the stored texts are made in. Never fails.
AnalysisOutput analyze(const imaging::RgbPicture& picture, std::optional<float> exposure_bias);
AnalysisOutput analyze(const RgbView& picture, std::optional<float> exposure_bias);

// The size of the working copy: the picture's own up to kWorkingEdge on the
// longer side, else fitted to it (each side rounded, at least 1).
std::pair<std::uint32_t, std::uint32_t> working_size(std::uint32_t width, std::uint32_t height);

// The focus map of a sharpness analysis: a tile's value × 254 rounded, 255 without one.
FocusMap focus_map_of(const sharpness::SharpnessAnalysis& analysis);

// The sharpness score 0..100 of a sharpness analysis (0 without detail).
float sharpness_score(const sharpness::SharpnessAnalysis& a);

}  // namespace bfx_core::analysis
