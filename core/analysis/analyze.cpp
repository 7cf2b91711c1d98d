/*
 * Measures one decoded picture and packs the numbers, technical flags and per-component results
 * into a single output. Both public entry points choose a working size, resize only if it differs
 * from the picture's own, and hand two views to the same internal routine: the working copy for
 * the measurements and the original for the descriptor. There one luma plane, its noise level and
 * the sharpness result feed the later steps. Flags are derived from the raw reports first, then
 * the reports move into the output and the component texts are made from their stored form.
 */
#include "core/analysis/analyze.hpp"

#include <cmath>

#include "core/analysis/composition.hpp"
#include "core/analysis/descriptor.hpp"
#include "core/analysis/explain.hpp"
#include "core/analysis/exposure.hpp"
#include "core/analysis/numeric.hpp"
#include "core/imaging/resize.hpp"

namespace bfx_core::analysis {

using scoring::Component;
using scoring::ComponentResult;
using scoring::ComponentStatus;
namespace flags = scoring::flags;

// A 6000x4000 picture gets scale 0.256 and becomes 1536x1024. For 10000x2 the short side would be
// 0.31 and round to 0, so it is raised to 1. A picture within the limit is returned as it is, even
// with a zero side.
std::pair<std::uint32_t, std::uint32_t> working_size(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t longer = std::max(width, height);
  if (longer <= kWorkingEdge) return {width, height};
  const double scale = static_cast<double>(kWorkingEdge) / static_cast<double>(longer);
  return {std::max(numeric::round_u32(width * scale), 1u), std::max(numeric::round_u32(height * scale), 1u)};
}

float sharpness_score(const sharpness::SharpnessAnalysis& a) {
  // Written as a negated comparison so that a NaN share also scores 0.
  if (!(a.informative > 0.0f)) return 0.0f;
  // Directional smear costs up to 30 points: anisotropy 0.3 or less costs nothing, 0.5 costs 14,
  // and from about 0.73 the full 30 applies.
  const float penalty = numeric::clamp((a.anisotropy - 0.3f) * 70.0f, 0.0f, 30.0f);
  // A logistic curve centred on 0.52: a subject value of 0.52 gives 50, 0.59 about 73 and 0.45
  // about 27. The penalty can exceed the curve's value, hence the floor at 0.
  return numeric::fmax(100.0f / (1.0f + std::exp((a.subject - 0.52f) / -0.07f)) - penalty, 0.0f);
}

namespace {

ComponentResult measured(Component c, float score, explain::Text text) {
  return ComponentResult{c, ComponentStatus::Measured, score, std::move(text.summary), std::move(text.details), {}};
}

ComponentResult pending(Component c) {
  return ComponentResult{c, ComponentStatus::Pending, std::nullopt, explain::pending(), {}, {}};
}

}  // namespace

FocusMap focus_map_of(const sharpness::SharpnessAnalysis& a) {
  FocusMap map;
  map.cols = static_cast<std::uint16_t>(a.cols);
  map.rows = static_cast<std::uint16_t>(a.rows);
  map.values.reserve(a.tiles.size());
  for (const auto& tile : a.tiles) {
    if (!tile) {
      map.values.push_back(255);
      continue;
    }
    // Clamping before scaling keeps a measured tile within 0..254, so 255 can only mean a tile
    // without a value. For example 0.5 becomes 127 and 1.0 becomes 254.
    const float scaled = std::round(numeric::clamp(*tile, 0.0f, 1.0f) * 254.0f);
    map.values.push_back(static_cast<std::uint8_t>(numeric::clamp(scaled, 0.0f, 255.0f)));
  }
  return map;
}

namespace {

// The measurements of the working picture; the descriptor comes from `original`.
AnalysisOutput measure(const RgbView& working, const RgbView& original, std::optional<float> exposure_bias) {
  // The order follows the data: sharpness needs the noise level of this plane, and composition
  // needs the sharpness result.
  const plane::Plane luma = plane::Plane::luma(working);
  const float sigma = plane::noise_sigma(luma);
  const sharpness::SharpnessAnalysis sharp = sharpness::analyze(luma, sigma);
  ExposureReport exposure = exposure::analyze(working, exposure_bias);
  CompositionReport composition = composition::analyze(working, luma, sharp);

  AnalysisOutput out;
  out.descriptor = descriptor::compute(original);

  const float score = sharpness_score(sharp);
  Measurements& m = out.measurements;
  m.sharpness = SharpnessSummary::from(sharp, score);

  std::int64_t f = 0;
  // The detail check matters because a picture without detail scores 0, and would otherwise be
  // flagged as blurred.
  if (sharp.informative > 0.02f && score < 25.0f) f |= flags::kSevereBlur;
  if (sharp.anisotropy > 0.3f && score < 75.0f) f |= flags::kMotionBlur;
  // The tone key alone does not set the flag; the exposure score must also be below 55.
  if (exposure.key == ToneKey::Underexposed && exposure.score < 55.0f) f |= flags::kUnderexposed;
  if (exposure.key == ToneKey::Overexposed && exposure.score < 55.0f) f |= flags::kOverexposed;
  if (exposure.highlight_clip > 0.15f) f |= flags::kHighlightClipping;
  if (sigma > 5.0f) f |= flags::kSevereNoise;
  // The tilt is optional, so it is tested before being read. Either direction counts, from exactly
  // 1.0 upwards.
  if (composition.horizon_tilt && std::fabs(*composition.horizon_tilt) >= 1.0f) f |= flags::kTiltedHorizon;
  m.flags = f;

  m.noise = NoiseSummary::of(sigma);
  // The flags above read the local reports, so these moves must come after them. From here on only
  // the copies in the measurements may be used.
  m.exposure = std::move(exposure);
  m.composition = std::move(composition);

  // The sharpness text sees only the bits set so far, which is all of them.
  if (sharp.informative > 0.02f) {
    m.components.push_back(measured(Component::Sharpness, score, explain::sharpness(m.sharpness, m.flags)));
  } else {
    // Too little detail to judge: the text still explains this, but the component carries no
    // score, so the combined score leaves its weight out instead of counting a 0.
    explain::Text text = explain::sharpness(m.sharpness, m.flags);
    m.components.push_back(ComponentResult{Component::Sharpness,
                                           ComponentStatus::NotApplicable,
                                           std::nullopt,
                                           std::move(text.summary),
                                           std::move(text.details),
                                           {}});
  }
  m.components.push_back(measured(Component::Exposure, m.exposure.score, explain::exposure(m.exposure)));
  m.components.push_back(measured(Component::Noise, m.noise.score, explain::noise(m.noise)));
  m.components.push_back(measured(Component::Composition, m.composition.score, explain::composition(m.composition)));
  // Placeholders for what is not measured here. While pending, a component with weight is listed
  // as missing in the combined score and lowers its confidence, not its mean.
  for (Component c : {Component::Faces, Component::Eyes, Component::Aesthetic}) m.components.push_back(pending(c));

  out.focus_map = focus_map_of(sharp);
  out.histogram = m.exposure.histogram;
  return out;
}

}  // namespace

AnalysisOutput analyze(const imaging::RgbPicture& picture, std::optional<float> exposure_bias) {
  const RgbView original{picture.width, picture.height, picture.pixels};
  const auto [w, h] = working_size(picture.width, picture.height);
  // No resize is needed, so one view serves as both working picture and original.
  if (w == picture.width && h == picture.height) return measure(original, original, exposure_bias);
  const imaging::RgbPicture working = imaging::resize::resize_rgb(picture, w, h);
  return measure(RgbView{working.width, working.height, working.pixels}, original, exposure_bias);
}

AnalysisOutput analyze(const RgbView& picture, std::optional<float> exposure_bias) {
  const auto [w, h] = working_size(picture.width, picture.height);
  if (w == picture.width && h == picture.height) return measure(picture, picture, exposure_bias);
  imaging::RgbPicture source;
  source.width = picture.width;
  source.height = picture.height;
  // The resize takes an owning picture while the caller gave only a view, so the pixels are copied
  // first. This happens only when the size has to change.
  source.pixels.assign(picture.pixels.begin(), picture.pixels.end());
  const imaging::RgbPicture working = imaging::resize::resize_rgb(std::move(source), w, h);
  return measure(RgbView{working.width, working.height, working.pixels}, picture, exposure_bias);
}

}  // namespace bfx_core::analysis
