/*
 * Converts floats, pairs and whole JSON trees between the stored text form and the value form. The
 * tree functions recurse and return copies, leaving their input unchanged. The decoders return an
 * error message, or nullopt on success.
 */
#include "core/analysis/json_forms.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace bfx_core::analysis {

using json::Json;

// JSON has no NaN or infinity, hence the null.
Json number(float v, JsonForm form) {
  if (!std::isfinite(v)) return Json(nullptr);
  return form == JsonForm::Text ? json::f32(v) : Json(static_cast<double>(v));
}

Json pair_json(const std::optional<std::pair<float, float>>& p, JsonForm form) {
  if (!p) return Json(nullptr);
  return Json::array({number(p->first, form), number(p->second, form)});
}

// Keys are compared as bytes, so capitals sort before small letters. Arrays keep their order, but
// objects inside them are sorted.
Json sorted_keys(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(sorted_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  keys.reserve(value.size());
  for (const auto& [key, item] : value.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  for (const auto& key : keys) out[key] = sorted_keys(value[key]);
  return out;
}

Json widened(const Json& value) {
  // Narrowing to 32 bits first restores the measured float: 0.1 becomes 0.10000000149011612.
  // Integers do not come this way and stay exact.
  if (value.is_number_float()) return Json(static_cast<double>(static_cast<float>(value.get<double>())));
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(widened(item));
    return out;
  }
  if (!value.is_object()) return value;
  Json out = Json::object();
  for (const auto& [key, item] : value.items()) out[key] = widened(item);
  return out;
}

std::optional<std::string> decode_pair(const Json& value, std::pair<float, float>& out) {
  if (!value.is_array()) return "invalid type: " + json::describe(value) + ", expected a tuple of size 2";
  if (value.size() != 2) return "invalid length " + std::to_string(value.size()) + ", expected a tuple of size 2";
  auto x = json::as_f32(value[0]);
  if (!x) return x.error();
  auto y = json::as_f32(value[1]);
  if (!y) return y.error();
  // Assigned only after both numbers decode, so a failed read leaves the caller's pair unchanged.
  out = {*x, *y};
  return std::nullopt;
}

std::optional<std::string> decode_optional_pair(const Json& value, std::optional<std::pair<float, float>>& out) {
  // Null is a valid value and clears the target; an error further down leaves it as it was.
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  std::pair<float, float> p;
  if (auto e = decode_pair(value, p)) return e;
  out = p;
  return std::nullopt;
}

}  // namespace bfx_core::analysis
