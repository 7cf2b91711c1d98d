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
#include "core/imaging/picture.hpp"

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
  // Its own two keys; the face's are read and written beside them.
  static constexpr auto json_table();
  // The window's face of a photo: the face's keys and the two beside them.
  static constexpr std::string_view ts_name = "AnalysisFace";
  static constexpr bool ts_defines = true;
  template <class D>
  static std::string ts_define(D& d);
};

constexpr auto FaceMeasurement::json_table() {
  using F = FaceMeasurement;
  return json::table<F>("FaceMeasurement", json::field("sharpness", &F::sharpness),
                        json::required("significant", &F::significant));
}

template <class D>
std::string FaceMeasurement::ts_define(D& d) {
  return d.template type<FaceObservation>() + " & " + d.record(json_table().name(), json_table());
}

// The faces of the AI part in the value form, or null before faces were looked for.
struct FaceMeasurements {
  using ts_of = std::optional<std::vector<FaceMeasurement>>;
  static json::Json write(const std::optional<std::vector<FaceMeasurement>>& faces);
  static std::optional<std::string> read(const json::Json& value, std::optional<std::vector<FaceMeasurement>>& out) {
    return json::decode(value, out);
  }
};

struct AiMeasurements {
  std::optional<std::vector<FaceMeasurement>> faces;
  std::optional<AestheticResult> aesthetic;

  bool operator==(const AiMeasurements&) const = default;
  json::Json to_value() const;
  // An object, or the array of its two values.
  static std::expected<AiMeasurements, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};

constexpr auto AiMeasurements::json_table() {
  using A = AiMeasurements;
  return json::table<A>("AiMeasurements", json::field<FaceMeasurements>("faces", &A::faces),
                        json::field("aesthetic", &A::aesthetic));
}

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

// Puts `result` in place of the first result of its component, or appends it;
// the other entries keep their order.
void upsert(std::vector<scoring::ComponentResult>& components, scoring::ComponentResult result);

// Merges one photo's AI outcome into its measurements: the faces (each with
// its sharpness measured on `picture`, the one the runtime analysed), eyes and
// aesthetic results settled, the flags 0x4, 0x80 and 0x100 made again, the
// `ai` part replaced and the sharpness texts made again. Never fails: a
// model's error becomes an unavailable result. Merging twice changes nothing.
void merge(Measurements& measurements, const imaging::RgbPicture& picture, const AiOutcome& outcome);

// The two halves of `merge`: each face with its sharpness inside its box on
// the picture's luma plane (long edge 1536) and whether it counts; then the
// measured faces (or the faces error) and the aesthetic result merged.
std::vector<FaceMeasurement> measure_faces(const imaging::RgbPicture& picture,
                                           const std::vector<FaceObservation>& faces);
void merge_measured(Measurements& measurements, const std::expected<std::vector<FaceMeasurement>, AiError>& faces,
                    const std::expected<AestheticResult, AiError>& aesthetic);

// Makes the summary and details of the sharpness result again from the
// sharpness measurements and the current flags; score, status and reason stay.
void reword_sharpness(Measurements& measurements);

// AI cannot run: faces, eyes and aesthetic become unavailable for `reason`,
// the flags 0x4, 0x80 and 0x100 are cleared and the sharpness texts made
// again; `ai` stays as it was.
void mark_unavailable(Measurements& measurements, const scoring::Unavailable& reason);

// Makes the texts of the faces, eyes and aesthetic results again from the
// stored AI part; results whose status no longer matches keep their texts.
void localize(Measurements& measurements);

}  // namespace bfx_core::analysis::ai
