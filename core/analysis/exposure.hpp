// Exposure (tonal distribution, clipping, tone key) and the noise summary.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/json_forms.hpp"
#include "core/analysis/plane.hpp"

namespace bfx_core::analysis {

enum class ToneKey : std::uint8_t { Normal, LowKey, HighKey, Underexposed, Overexposed };
inline constexpr std::array<std::string_view, 5> kToneKeyNames = {"normal", "low_key", "high_key", "underexposed",
                                                                  "overexposed"};

struct ExposureReport {
  std::vector<std::uint16_t> histogram;  // 256 scaled counts; empty when read back
  float mean = 0;
  float median = 0;
  float p01 = 0;
  float p99 = 0;
  float highlight_clip = 0;
  float shadow_clip = 0;
  float range_use = 0;
  ToneKey key = ToneKey::Normal;
  float score = 0;

  // The histogram is not part of the stored record, so it takes no part in equality.
  bool operator==(const ExposureReport& o) const;
  json::Json to_json(JsonForm form) const;
  static std::expected<ExposureReport, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};

constexpr auto ExposureReport::json_table() {
  using E = ExposureReport;
  using json::required;
  return json::table<E>("ExposureReport", required("mean", &E::mean), required("median", &E::median),
                        required("p01", &E::p01), required("p99", &E::p99),
                        required("highlight_clip", &E::highlight_clip), required("shadow_clip", &E::shadow_clip),
                        required("range_use", &E::range_use),
                        required<json::Words<ToneKey, kToneKeyNames>>("key", &E::key), required("score", &E::score));
}

struct NoiseSummary {
  float sigma = 0;
  float score = 0;

  // The summary of a noise deviation: score = 100 − 100 / (1 + e^((σ − 3.6) / −0.8)).
  static NoiseSummary of(float sigma);
  bool operator==(const NoiseSummary&) const = default;
  json::Json to_json(JsonForm form) const;
  static std::expected<NoiseSummary, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};

constexpr auto NoiseSummary::json_table() {
  using N = NoiseSummary;
  return json::table<N>("NoiseSummary", json::required("sigma", &N::sigma), json::required("score", &N::score));
}

}  // namespace bfx_core::analysis

namespace bfx_core::analysis::exposure {

// The exposure report of a picture; `bias` is the exposure compensation in EV.
ExposureReport analyze(const RgbView& picture, std::optional<float> bias);

}  // namespace bfx_core::analysis::exposure
