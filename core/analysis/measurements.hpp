// The preset-independent record of everything the analysis of one photo found,
// stored as JSON text in photo_analysis.measurements_json.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/components.hpp"
#include "core/analysis/composition.hpp"
#include "core/analysis/exposure.hpp"
#include "core/analysis/sharpness.hpp"

namespace bfx_core::analysis {

// The analysis engine version written with every stored analysis.
inline constexpr std::int64_t kEngineVersion = 1;

struct Measurements {
  std::int64_t version = kEngineVersion;
  SharpnessSummary sharpness;
  ExposureReport exposure;
  NoiseSummary noise;
  CompositionReport composition;
  // The AI part as a generic value (an ai::AiMeasurements); null until AI results are merged.
  json::Json ai;
  std::vector<scoring::ComponentResult> components;  // at most one per component
  std::int64_t flags = 0;

  bool operator==(const Measurements&) const = default;

  // Declared key order, shortest 32-bit floats, no white space.
  std::string to_text() const;
  // Every object's keys in alphabetical order, floats widened to 64 bits.
  json::Json to_value() const;
  // Strict: an object (or the array of the eight values); duplicate keys,
  // unknown words and missing required keys are refused.
  static std::expected<Measurements, std::string> from_text(std::string_view text);
  static std::expected<Measurements, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();

  // The first result of a component, if any.
  scoring::ComponentResult* component(scoring::Component c);
  const scoring::ComponentResult* component(scoring::Component c) const;
};

constexpr auto Measurements::json_table() {
  using M = Measurements;
  using json::required;
  return json::table<M>("Measurements", required("version", &M::version), required("sharpness", &M::sharpness),
                        required("exposure", &M::exposure), required("noise", &M::noise),
                        required("composition", &M::composition), json::field<SortedValue>("ai", &M::ai),
                        required("components", &M::components), required("flags", &M::flags));
}

}  // namespace bfx_core::analysis
