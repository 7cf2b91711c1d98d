// The AI part of the measurements as the library reads it back: faces with
// their eye and expression readings and the aesthetic rating, and the texts
// made from them. (Merging fresh AI results lives with the AI stage.)
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/analysis/components.hpp"
#include "core/json.hpp"

namespace bfx_core::analysis {
struct Measurements;
}

namespace bfx_core::analysis::ai {

enum class EyeState : std::uint8_t { Open, Partial, Closed, Unknown };
inline constexpr std::array<std::string_view, 4> kEyeStateWords = {"open", "partial", "closed", "unknown"};

struct EyeObservation {
  float ear = 0, ear_left = 0, ear_right = 0, presence = 0;
  EyeState state = EyeState::Unknown;
  static std::expected<EyeObservation, std::string> from_json(const json::Json& value);
};

struct ExpressionObservation {
  std::string label;
  float confidence = 0;
  static std::expected<ExpressionObservation, std::string> from_json(const json::Json& value);
};

// One face as the measurements hold it: the detected face and what the AI
// merge added (sharpness inside the face, whether it counts).
struct FaceMeasurement {
  std::array<float, 4> bbox{};  // x, y, width, height as fractions of the picture
  std::array<std::pair<float, float>, 5> landmarks{};
  float score = 0;
  std::optional<EyeObservation> eyes;
  std::optional<float> quality;
  std::optional<ExpressionObservation> expression;
  std::optional<float> sharpness;
  bool significant = false;
  static std::expected<FaceMeasurement, std::string> from_json(const json::Json& value);
};

struct PromptScore {
  std::string positive, negative;
  float probability = 0;
  static std::expected<PromptScore, std::string> from_json(const json::Json& value);
};

struct AestheticResult {
  float laion = 0;
  std::vector<PromptScore> prompts;
  static std::expected<AestheticResult, std::string> from_json(const json::Json& value);
};

struct AiMeasurements {
  std::optional<std::vector<FaceMeasurement>> faces;
  std::optional<AestheticResult> aesthetic;
  static std::expected<AiMeasurements, std::string> from_json(const json::Json& value);
};

struct FaceAssessment {
  scoring::ComponentResult faces;
  scoring::ComponentResult eyes;
  std::optional<float> face_sharpness;
  bool eyes_closed = false;
};

// The faces and eyes results of a list of faces.
FaceAssessment assess_faces(const std::vector<FaceMeasurement>& faces);
// The aesthetic result, which carries the score.
scoring::ComponentResult assess_aesthetic(const AestheticResult& aesthetic);
// An unavailable result with the reason's text as its summary.
scoring::ComponentResult unavailable(scoring::Component component, const scoring::Unavailable& reason);
// Makes the AI results' texts again from the stored AI part; never fails.
void localize(Measurements& m);

}  // namespace bfx_core::analysis::ai
