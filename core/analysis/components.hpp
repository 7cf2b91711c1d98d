// One result per score component, and why an AI component was not measured.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/ai_records.hpp"
#include "core/analysis/json_forms.hpp"
#include "core/analysis/scoring.hpp"

namespace bfx_core::analysis::scoring {

enum class ComponentStatus : std::uint8_t { Measured, Unavailable, NotApplicable, Pending };
inline constexpr std::array<std::string_view, 4> kStatusNames = {"measured", "unavailable", "not_applicable",
                                                                 "pending"};

// Why an AI component (faces, eyes, aesthetic) was not measured.
class Unavailable {
 public:
  enum class Code : std::uint8_t {
    AiOff,
    AiNotInBuild,
    AiNotAvailable,
    NoModels,
    RuntimeMissing,
    ModelMissing,  // model
    ModelCorrupt,  // model
    EyeModelMissing,
    Failed,  // detail
    AestheticDataMissing,
  };
  static constexpr std::array<std::string_view, 10> kCodes = {
      "ai_off",        "ai_not_in_build", "ai_not_available",  "no_models", "runtime_missing",
      "model_missing", "model_corrupt",   "eye_model_missing", "failed",    "aesthetic_data_missing"};

  Unavailable(Code code = Code::AiOff, std::string field = {}) : code_(code), field_(std::move(field)) {}
  static Unavailable model_missing(std::string model) { return {Code::ModelMissing, std::move(model)}; }
  static Unavailable model_corrupt(std::string model) { return {Code::ModelCorrupt, std::move(model)}; }
  static Unavailable failed(std::string detail) { return {Code::Failed, std::move(detail)}; }

  Code code() const { return code_; }
  // `model` of the two model cases, `detail` of failed, else empty.
  const std::string& field() const { return field_; }
  bool has_field() const { return code_ == Code::ModelMissing || code_ == Code::ModelCorrupt || code_ == Code::Failed; }

  // The reason's text in the calling thread's language.
  std::string text() const;
  static Unavailable from_ai_error(const ai::AiError& error);
  // The reason an older stored summary expresses, if any.
  static std::optional<Unavailable> from_legacy(std::string_view summary);

  bool operator==(const Unavailable&) const = default;
  // {"code": ..., then "model" or "detail" when the case has one}.
  json::Json to_json() const;
  static std::expected<Unavailable, std::string> from_json(const json::Json& value);
  static constexpr auto json_shape();

 private:
  Code code_;
  std::string field_;
};

// A reason as written: its code, then the one key its code has, if any.
struct UnavailableKeys {
  Unavailable::Code code = Unavailable::Code::AiOff;
  std::optional<std::string> model;
  std::optional<std::string> detail;
  static constexpr auto json_table();
};

constexpr auto UnavailableKeys::json_table() {
  using K = UnavailableKeys;
  return json::table<K>(
      "Unavailable",
      json::field<json::NamedWordsOf<Unavailable::Code, Unavailable::kCodes, "UnavailableCode">>("code", &K::code),
      json::field("model", &K::model).omitted_when_default(), json::field("detail", &K::detail).omitted_when_default());
}
constexpr auto Unavailable::json_shape() { return UnavailableKeys::json_table(); }

struct ComponentResult {
  static constexpr std::string_view ts_name = "ComponentResult";
  Component component = Component::Sharpness;
  ComponentStatus status = ComponentStatus::Pending;
  std::optional<float> score;
  std::string summary;
  std::vector<std::string> details;
  std::optional<Unavailable> reason;

  bool operator==(const ComponentResult&) const = default;
  // `score` null when absent or not finite; `reason` left out when absent.
  json::Json to_json(JsonForm form = JsonForm::Text) const;
  static std::expected<ComponentResult, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};

// Why a component is unavailable, as its own tagged object.
struct UnavailableReason {
  using ts_of = Unavailable;
  static json::Json write(const std::optional<Unavailable>& reason) {
    return reason ? reason->to_json() : json::Json(nullptr);
  }
  static std::optional<std::string> read(const json::Json& value, std::optional<Unavailable>& out) {
    return json::decode(value, out);
  }
};

constexpr auto ComponentResult::json_table() {
  using C = ComponentResult;
  using json::field;
  using json::required;
  return json::table<C>(
      "ComponentResult", required<ComponentWord>("component", &C::component),
      required<json::NamedWordsOf<ComponentStatus, kStatusNames, "ComponentStatus">>("status", &C::status),
      field("score", &C::score), required("summary", &C::summary), required("details", &C::details),
      // A measured component has always been written without the key.
      field<UnavailableReason>("reason", &C::reason).omitted_when_default());
}

}  // namespace bfx_core::analysis::scoring
