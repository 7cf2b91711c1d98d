// The bilingual explanations of the classic measurements, and making stored
// texts again in the current language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/analysis/measurements.hpp"

namespace bfx_core::analysis::explain {

// The texts of one component result.
struct Text {
  std::string summary;
  std::vector<std::string> details;
};

Text sharpness(const SharpnessSummary& summary, std::int64_t technical_flags);
Text exposure(const ExposureReport& report);
Text noise(const NoiseSummary& summary);
Text composition(const CompositionReport& report);
// The text of one composition note; `tilt` fills the tilted note.
std::string note(Note note, std::optional<float> tilt);
// The summary of an AI component that is still pending.
std::string pending();

// A component's name as the analysis panel shows it: "Eyes", "Faces", ...
std::string component_title(scoring::Component component);

// Makes every component result's summary and details again in the current
// language from the stored measurements; nothing else changes.
void localize(Measurements& measurements);

// "12", "12.3", "12.35": the number with a fixed count of decimals and a point.
std::string fixed(float value, int decimals);

}  // namespace bfx_core::analysis::explain
