#include "core/analysis/json_forms.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace bfx_core::analysis {

json::Json write_f32(float value, FloatForm form) {
  if (!std::isfinite(value)) return json::Json(nullptr);
  return form == FloatForm::Shortest ? json::f32(value) : json::Json(static_cast<double>(value));
}

json::Json write_opt_f32(const std::optional<float>& value, FloatForm form) {
  return value ? write_f32(*value, form) : json::Json(nullptr);
}

json::Json sort_keys(const json::Json& value) {
  if (value.is_array()) {
    json::Json out = json::Json::array();
    for (const auto& item : value) out.push_back(sort_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::pair<std::string, const json::Json*>> items;
  for (const auto& [key, item] : value.items()) items.emplace_back(key, &item);
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::Json out = json::Json::object();
  for (const auto& [key, item] : items) out[key] = sort_keys(*item);
  return out;
}

}  // namespace bfx_core::analysis
