// One result per score component, and why an AI component was not measured.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/json_forms.hpp"
#include "core/analysis/scoring.hpp"
#include "core/json.hpp"

namespace bfx_core::analysis::scoring {

enum class ComponentStatus : std::uint8_t { Measured, Unavailable, NotApplicable, Pending };
inline constexpr std::array<std::string_view, 4> kStatusWords = {"measured", "unavailable", "not_applicable",
                                                                 "pending"};

class Unavailable {
 public:
  enum class Code : std::uint8_t {
    AiOff, AiNotInBuild, AiNotAvailable, NoModels, RuntimeMissing, ModelMissing, ModelCorrupt, EyeModelMissing, Failed
  };
  static constexpr std::array<std::string_view, 9> kCodes = {
      "ai_off",        "ai_not_in_build", "ai_not_available",  "no_models", "runtime_missing",
      "model_missing", "model_corrupt",   "eye_model_missing", "failed"};

  Unavailable() = default;
  // `field` is the model title (model_missing, model_corrupt) or the detail (failed).
  explicit Unavailable(Code code, std::string field = {}) : code_(code), field_(std::move(field)) {}

  Code code() const { return code_; }
  const std::string& field() const { return field_; }
  bool operator==(const Unavailable&) const = default;

  // The reason in the current language.
  std::string text() const;
  // The reason an older stored English summary expresses, if any.
  static std::optional<Unavailable> from_legacy(std::string_view text);

  json::Json to_json() const;
  static std::expected<Unavailable, std::string> from_json(const json::Json& value);

 private:
  Code code_ = Code::AiOff;
  std::string field_;
};

struct ComponentResult {
  Component component = Component::Sharpness;
  ComponentStatus status = ComponentStatus::Pending;
  std::optional<float> score;
  std::string summary;
  std::vector<std::string> details;
  std::optional<Unavailable> reason;

  // The `reason` key is left out when there is none.
  json::Json to_json(FloatForm form = FloatForm::Shortest) const;
  static std::expected<ComponentResult, std::string> from_json(const json::Json& value);
};

}  // namespace bfx_core::analysis::scoring
