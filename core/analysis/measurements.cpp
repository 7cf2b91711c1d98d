/*
 * Writes and reads the whole measurement record through its field table. Both written forms start
 * in build; to_value then sorts the keys. Reading text parses it first and hands the result to
 * from_json, so both entries apply the same checks.
 */
#include "core/analysis/measurements.hpp"

namespace bfx_core::analysis {

using json::Json;

namespace {

Json build(const Measurements& m, JsonForm form) {
  Json j = Measurements::json_table().write(m);
  if (form == JsonForm::Value) {
    // The generic AI value keeps the numbers it holds; every record's are widened.
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (it.key() != "ai") *it = widened(*it);
    }
  }
  return j;
}

}  // namespace

std::string Measurements::to_text() const { return json::dump(build(*this, JsonForm::Text)); }

Json Measurements::to_value() const { return sorted_keys(build(*this, JsonForm::Value)); }

std::expected<Measurements, std::string> Measurements::from_text(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  return from_json(*parsed);
}

std::expected<Measurements, std::string> Measurements::from_json(const Json& value) {
  return json_table().read(value, json::RecordReader::Form::ObjectOrArray);
}

// The pointer leads into the components vector, so adding or removing results can invalidate it.
// Null means the component has no result.
scoring::ComponentResult* Measurements::component(scoring::Component c) {
  for (auto& result : components) {
    if (result.component == c) return &result;
  }
  return nullptr;
}

const scoring::ComponentResult* Measurements::component(scoring::Component c) const {
  // The cast is sound because the other overload only searches and changes nothing.
  return const_cast<Measurements*>(this)->component(c);
}

}  // namespace bfx_core::analysis
