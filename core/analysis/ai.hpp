// The AI part of the measurements: the faces and aesthetic records as stored,
// their assessment into component results, and making their texts again in
// the current language.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/analysis/ai_records.hpp"
#include "core/analysis/components.hpp"
#include "core/analysis/measurements.hpp"

namespace bfx_core::analysis::ai {

// One face as the measurements hold it: the detected face plus its sharpness
// (0..100) and whether it counts among the photo's significant faces.
struct FaceMeasurement {
  FaceObservation face;
  std::optional<float> sharpness;
  bool significant = false;

  bool operator==(const FaceMeasurement&) const = default;
  // The six face keys and its own two at one level, alphabetical, floats widened.
  json::Json to_value() const;
  static std::expected<FaceMeasurement, std::string> from_json(const json::Json& value);
};

struct AiMeasurements {
  std::optional<std::vector<FaceMeasurement>> faces;
  std::optional<AestheticResult> aesthetic;

  bool operator==(const AiMeasurements&) const = default;
  json::Json to_value() const;
  // An object, or the array of its two values.
  static std::expected<AiMeasurements, std::string> from_json(const json::Json& value);
};

struct FaceAssessment {
  scoring::ComponentResult faces;
  scoring::ComponentResult eyes;
  std::optional<float> face_sharpness;  // the lowest among the counted faces
  bool eyes_closed = false;
};

FaceAssessment assess_faces(const std::vector<FaceMeasurement>& faces);
scoring::ComponentResult assess_aesthetic(const AestheticResult& aesthetic);

// An unavailable result of `component` with the reason's text as summary.
scoring::ComponentResult unavailable(scoring::Component component, const scoring::Unavailable& reason);

// Makes the texts of the faces, eyes and aesthetic results again from the
// stored AI part; results whose status no longer matches keep their texts.
void localize(Measurements& measurements);

}  // namespace bfx_core::analysis::ai
