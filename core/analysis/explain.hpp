// Texts of the classic component results, made in the current language.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/analysis/measurements.hpp"

namespace bfx_core::analysis::explain {

struct Text {
  std::string summary;
  std::vector<std::string> details;
};

Text sharpness(const SharpnessSummary& s, std::int64_t flags);
Text exposure(const ExposureReport& e);
Text noise(const NoiseSummary& n);
Text composition(const CompositionReport& c);
std::string note(Note n, const CompositionReport& c);
// The summary of an AI component still waiting for its stage.
std::string pending_text();

// Makes every component result's texts again in the current language; the
// scores, statuses and reasons stay. Never fails.
void localize(Measurements& m);

}  // namespace bfx_core::analysis::explain
