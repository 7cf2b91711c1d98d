// The explainable score: a weighted mean of the measured components, capped
// when certain technical problems are flagged, with a confidence.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/components.hpp"
#include "core/analysis/scoring.hpp"
#include "core/json.hpp"

namespace bfx_core::analysis::scoring {

// Technical flag bits of a photo.
inline constexpr std::int64_t kSevereBlur = 0x1, kMotionBlur = 0x2, kFocusMissed = 0x4, kUnderexposed = 0x8,
                              kOverexposed = 0x10, kHighlightClipping = 0x20, kSevereNoise = 0x40,
                              kEyesClosed = 0x80, kFaceNotSharp = 0x100, kTiltedHorizon = 0x200;

struct Contribution {
  Component component = Component::Sharpness;
  float weight = 0;
  float effective_weight = 0;
  float score = 0;

  json::Json to_json() const;
  static std::expected<Contribution, std::string> from_json(const json::Json& value);
};

struct ScoreBreakdown {
  Preset preset;
  float total = 0;
  float uncapped = 0;
  std::vector<Contribution> contributions;
  std::vector<Component> missing;
  std::vector<std::string> caps;
  float confidence = 0;

  json::Json to_json() const;
  // All seven keys are required.
  static std::expected<ScoreBreakdown, std::string> from_json(const json::Json& value);
};

// Nothing when no component with a positive weight has a score.
std::optional<ScoreBreakdown> combine(std::span<const ComponentResult> components, std::int64_t flags, Preset preset,
                                      const Weights& weights);

// The text shown for one stored cap ("focus_missed:45", or an older English sentence).
std::string cap_text(std::string_view stored);

namespace flags {
// One label per set bit, lowest bit first, in the current language.
std::vector<std::string> describe(std::int64_t flags);
}  // namespace flags

}  // namespace bfx_core::analysis::scoring
