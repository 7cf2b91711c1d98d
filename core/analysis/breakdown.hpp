// The explainable score: the weighted mean of the measured components, lowered
// by caps for flagged problems, with the share of the weight that was measured.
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

namespace bfx_core::analysis::scoring {

struct Contribution {
  Component component = Component::Sharpness;
  float weight = 0;
  float effective_weight = 0;
  float score = 0;

  bool operator==(const Contribution&) const = default;
  json::Json to_json() const;
  static std::expected<Contribution, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};

// A list of components, each as its word.
struct ComponentList {
  using ts_of = std::vector<ComponentWord::ts_of>;
  static json::Json write(const std::vector<Component>& components);
  static std::optional<std::string> read(const json::Json& value, std::vector<Component>& out);
};

constexpr auto Contribution::json_table() {
  using C = Contribution;
  using json::required;
  return json::table<C>("Contribution", required<ComponentWord>("component", &C::component),
                        required("weight", &C::weight), required("effectiveWeight", &C::effective_weight),
                        required("score", &C::score));
}

struct ScoreBreakdown {
  Preset preset;
  float total = 0;
  float uncapped = 0;
  std::vector<Contribution> contributions;
  std::vector<Component> missing;
  std::vector<std::string> caps;  // "severe_blur:35", in the order applied
  float confidence = 0;

  bool operator==(const ScoreBreakdown&) const = default;
  json::Json to_json() const;
  std::string to_text() const { return json::dump(to_json()); }
  static std::expected<ScoreBreakdown, std::string> from_json(const json::Json& value);
  // Strict: duplicate keys, unknown words and trailing text are refused.
  static std::expected<ScoreBreakdown, std::string> from_text(std::string_view text);
  static constexpr auto json_table();
};

constexpr auto ScoreBreakdown::json_table() {
  using B = ScoreBreakdown;
  using json::required;
  return json::table<B>("ScoreBreakdown", required("preset", &B::preset), required("total", &B::total),
                        required("uncapped", &B::uncapped), required("contributions", &B::contributions),
                        required<ComponentList>("missing", &B::missing), required("caps", &B::caps),
                        required("confidence", &B::confidence));
}

// The most a damaged file scores: as low as the severest of the other caps, so
// a half-grey frame never reaches a pick threshold.
inline constexpr float kDamagedCap = 35.0f;

// The score of component results and technical flags under `weights`; none
// when no component with a positive weight has a score. `preset` is recorded only.
std::optional<ScoreBreakdown> combine(std::span<const ComponentResult> components, std::int64_t technical_flags,
                                      Preset preset, const Weights& weights);

// The text shown for one stored cap ("focus_missed:45", or an older English
// sentence); anything unrecognised comes back unchanged.
std::string cap_text(std::string_view stored);

namespace flags {
// One label per set bit, in increasing bit order, in the calling thread's language.
std::vector<std::string> describe(std::int64_t technical_flags);
}  // namespace flags

}  // namespace bfx_core::analysis::scoring
