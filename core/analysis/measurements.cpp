#include "core/analysis/measurements.hpp"

namespace bfx_core::analysis {

using json::Json;

namespace {

Json build(const Measurements& m, JsonForm form) {
  Json j = Json::object();
  j["version"] = m.version;
  j["sharpness"] = m.sharpness.to_json(form);
  j["exposure"] = m.exposure.to_json(form);
  j["noise"] = m.noise.to_json(form);
  j["composition"] = m.composition.to_json(form);
  // A generic value lists its keys alphabetically in both forms.
  j["ai"] = sorted_keys(m.ai);
  Json list = Json::array();
  for (const auto& c : m.components) list.push_back(c.to_json(form));
  j["components"] = std::move(list);
  j["flags"] = m.flags;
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
  Measurements m;
  json::RecordReader r(value, "Measurements");
  r.required("version", m.version)
      .required("sharpness", m.sharpness)
      .required("exposure", m.exposure)
      .required("noise", m.noise)
      .required("composition", m.composition)
      .field("ai", m.ai)
      .required("components", m.components)
      .required("flags", m.flags);
  if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
  return m;
}

scoring::ComponentResult* Measurements::component(scoring::Component c) {
  for (auto& result : components) {
    if (result.component == c) return &result;
  }
  return nullptr;
}

const scoring::ComponentResult* Measurements::component(scoring::Component c) const {
  return const_cast<Measurements*>(this)->component(c);
}

}  // namespace bfx_core::analysis
