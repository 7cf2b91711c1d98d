// The preset-independent measurements of one photo, as stored in
// photo_analysis.measurements_json, and their two JSON forms.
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
#include "core/analysis/json_forms.hpp"
#include "core/json.hpp"

namespace bfx_core::analysis {

using Point = std::pair<float, float>;

struct SharpnessSummary {
  float subject = 0, global = 0, coverage = 0, informative = 0, anisotropy = 0;
  std::optional<float> motion_angle;
  std::optional<Point> focus_point;
  float score = 0;

  json::Json to_json(FloatForm form) const;
  static std::expected<SharpnessSummary, std::string> from_json(const json::Json& value);
};

enum class ToneKey : std::uint8_t { Normal, LowKey, HighKey, Underexposed, Overexposed };
inline constexpr std::array<std::string_view, 5> kToneKeyWords = {"normal", "low_key", "high_key", "underexposed",
                                                                  "overexposed"};

struct ExposureReport {
  float mean = 0, median = 0, p01 = 0, p99 = 0, highlight_clip = 0, shadow_clip = 0, range_use = 0;
  ToneKey key = ToneKey::Normal;
  float score = 0;

  json::Json to_json(FloatForm form) const;
  static std::expected<ExposureReport, std::string> from_json(const json::Json& value);
};

struct NoiseSummary {
  float sigma = 0, score = 0;

  json::Json to_json(FloatForm form) const;
  static std::expected<NoiseSummary, std::string> from_json(const json::Json& value);
};

enum class Note : std::uint8_t { Thirds, Centred, Unplaced, Separated, EdgeWeight, Tilted };
inline constexpr std::array<std::string_view, 6> kNoteWords = {"thirds",    "centred",     "unplaced",
                                                               "separated", "edge_weight", "tilted"};
// A note code, or the sentence an older record holds instead.
std::optional<Note> parse_note(std::string_view text);

struct CompositionReport {
  std::optional<Point> subject;
  float placement = 0, isolation = 0, edge_weight = 0;
  std::optional<float> horizon_tilt;
  float score = 0;
  std::vector<Note> notes;

  json::Json to_json(FloatForm form) const;
  // Unrecognised notes are dropped.
  static std::expected<CompositionReport, std::string> from_json(const json::Json& value);
};

struct Measurements {
  std::int64_t version = 1;
  SharpnessSummary sharpness;
  ExposureReport exposure;
  NoiseSummary noise;
  CompositionReport composition;
  // The AI part, held as a generic value; null until AI results are merged.
  json::Json ai;
  std::vector<scoring::ComponentResult> components;
  std::int64_t flags = 0;

  // The stored text form (declared key order).
  std::string to_text() const;
  // The value form: keys alphabetical, floats widened.
  json::Json to_value() const;
  static std::expected<Measurements, std::string> from_json(const json::Json& value);
  static std::expected<Measurements, std::string> from_text(std::string_view text);
};

}  // namespace bfx_core::analysis
