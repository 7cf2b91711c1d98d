// How the analysis records are written and read as JSON.
//
// Every record has two written forms: the text form (declared key order,
// 32-bit floats in their shortest form) stored in the catalog, and the value
// form (keys in alphabetical order, floats widened to 64 bits) that the
// interface receives. Enumerations read back only their exact words.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"

namespace bfx_core::analysis {

enum class JsonForm { Text, Value };

// A 32-bit float in the chosen form; non-finite values write as null.
json::Json number(float v, JsonForm form);
inline json::Json number(std::optional<float> v, JsonForm form) { return v ? number(*v, form) : json::Json(nullptr); }
// [x, y] or null.
json::Json pair_json(const std::optional<std::pair<float, float>>& p, JsonForm form);

// A copy whose objects list their keys in alphabetical order, at every depth.
json::Json sorted_keys(const json::Json& value);

// The enumerator whose word equals the string exactly.
template <class E, std::size_t N>
std::expected<E, std::string> enum_from_json(const json::Json& value, const std::array<std::string_view, N>& names) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < N; ++i) {
      if (s == names[i]) return static_cast<E>(i);
    }
  }
  return std::unexpected(json::unknown_variant(value, names));
}

// Decodes an enumeration into `out`, for RecordReader::custom.
template <class E, std::size_t N>
auto enum_decoder(E& out, const std::array<std::string_view, N>& names) {
  return [&out, &names](const json::Json& v) -> std::optional<std::string> {
    auto e = enum_from_json<E>(v, names);
    if (!e) return e.error();
    out = *e;
    return std::nullopt;
  };
}

// Decodes a pair of floats written as [x, y].
std::optional<std::string> decode_pair(const json::Json& value, std::pair<float, float>& out);
std::optional<std::string> decode_optional_pair(const json::Json& value, std::optional<std::pair<float, float>>& out);

// A copy in which every float, written as the shortest text of a 32-bit
// float, is the 32-bit value widened as it is (the value form's numbers).
json::Json widened(const json::Json& value);

// A record as its field table writes it (the text form) or in the value
// form: floats widened and, where `sorted`, keys in alphabetical order.
template <class T>
json::Json write_in(const T& record, JsonForm form, bool sorted) {
  json::Json j = T::json_table().write(record);
  if (form == JsonForm::Text) return j;
  return sorted ? sorted_keys(widened(j)) : widened(j);
}

// The codec of an optional point written as [x, y] or null.
struct OptionalPair {
  static constexpr std::string_view ts_name = "[number, number] | null";
  static json::Json write(const std::optional<std::pair<float, float>>& p) { return pair_json(p, JsonForm::Text); }
  static std::optional<std::string> read(const json::Json& value, std::optional<std::pair<float, float>>& out) {
    return decode_optional_pair(value, out);
  }
};

// The codec of a generic value, written with its keys in alphabetical order.
struct SortedValue {
  static constexpr std::string_view ts_name = "Record<string, unknown>";
  static json::Json write(const json::Json& value) { return sorted_keys(value); }
  static std::optional<std::string> read(const json::Json& value, json::Json& out) { return json::decode(value, out); }
};

}  // namespace bfx_core::analysis
