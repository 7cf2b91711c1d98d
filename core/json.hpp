// The JSON reader and writer of every subsystem.
//
// Reading is strict: a key given twice makes the text unreadable, integers,
// floats and booleans are not converted into each other (except that integers
// are accepted where a float is wanted), and nothing but white space may
// follow the value. Writing keeps the declared key order and writes 32-bit
// floats in their shortest round-trip form.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace bfx_core::json {

using Json = nlohmann::ordered_json;

// Parses one JSON value; the error text names the fault and its position.
std::expected<Json, std::string> parse(std::string_view text);
// As parse, with the error converted to CoreError ("serialization error: …").
Result<Json> parse_value(std::string_view text);
// Compact text; invalid UTF-8 in strings is replaced by U+FFFD.
std::string dump(const Json& value);

// A number that writes as the shortest decimal that reads back to the float
// (0.9f writes "0.9"). Non-finite values write as null.
Json f32(float value);
inline Json opt_f32(std::optional<float> value) { return value ? f32(*value) : Json(nullptr); }

// Describes a value for error texts: `string "x"`, `integer -1`, `map`, ...
std::string describe(const Json& value);

// The reader's refusal of a word outside an enumeration:
// "unknown variant `x`, expected one of `a`, `b`" (or the type error for a non-string).
std::string unknown_variant(const Json& value, std::span<const std::string_view> names);

// Strict conversions of one value. The error reads "invalid type: X, expected Y".
std::expected<bool, std::string> as_bool(const Json& value);
std::expected<std::uint32_t, std::string> as_u32(const Json& value);
std::expected<std::uint64_t, std::string> as_u64(const Json& value);
std::expected<std::int64_t, std::string> as_i64(const Json& value);
std::expected<std::int32_t, std::string> as_i32(const Json& value);
std::expected<float, std::string> as_f32(const Json& value);
std::expected<double, std::string> as_f64(const Json& value);
std::expected<std::string, std::string> as_string(const Json& value);

// A record type that reads itself: static std::expected<T, std::string> from_json(const Json&).
template <class T>
concept Readable = requires(const Json& j) {
  { T::from_json(j) } -> std::same_as<std::expected<T, std::string>>;
};

// Decodes one value into `out`; returns the error text on failure.
std::optional<std::string> decode(const Json& value, bool& out);
std::optional<std::string> decode(const Json& value, std::uint32_t& out);
std::optional<std::string> decode(const Json& value, std::uint64_t& out);
std::optional<std::string> decode(const Json& value, std::int64_t& out);
std::optional<std::string> decode(const Json& value, std::int32_t& out);
std::optional<std::string> decode(const Json& value, float& out);
std::optional<std::string> decode(const Json& value, double& out);
std::optional<std::string> decode(const Json& value, std::string& out);
std::optional<std::string> decode(const Json& value, std::map<std::string, std::string>& out);
std::optional<std::string> decode(const Json& value, Json& out);

// Declared before their definitions so that each can decode the others
// (an optional list, a list of optionals).
template <class T>
std::optional<std::string> decode(const Json& value, std::optional<T>& out);
template <class T>
std::optional<std::string> decode(const Json& value, std::vector<T>& out);

template <Readable T>
std::optional<std::string> decode(const Json& value, T& out) {
  auto r = T::from_json(value);
  if (!r) return r.error();
  out = std::move(*r);
  return std::nullopt;
}

template <class T>
std::optional<std::string> decode(const Json& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  T inner{};
  if (auto e = decode(value, inner)) return e;
  out = std::move(inner);
  return std::nullopt;
}

template <class T>
std::optional<std::string> decode(const Json& value, std::vector<T>& out) {
  if (!value.is_array()) return "invalid type: " + describe(value) + ", expected a sequence";
  std::vector<T> items;
  items.reserve(value.size());
  for (const auto& element : value) {
    T item{};
    if (auto e = decode(element, item)) return e;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return std::nullopt;
}

// Reads the fields of a record in declaration order. An object gives its
// fields by name (unknown keys skipped); where the array form is allowed, an
// array gives them by position. A missing field keeps the value the caller
// put there (its default) unless it is required. The first error wins.
class RecordReader {
 public:
  enum class Form { ObjectOnly, ObjectOrArray };
  RecordReader(const Json& value, std::string_view record_name, Form form = Form::ObjectOrArray);

  template <class T>
  RecordReader& field(std::string_view key, T& out) {
    return visit(key, false, [&](const Json& v) { return decode(v, out); });
  }
  template <class T>
  RecordReader& required(std::string_view key, T& out) {
    return visit(key, true, [&](const Json& v) { return decode(v, out); });
  }
  // A custom decoder: std::optional<std::string>(const Json&).
  template <class F>
  RecordReader& custom(std::string_view key, bool is_required, F&& decoder) {
    return visit(key, is_required, std::forward<F>(decoder));
  }

  bool ok() const { return !error_; }
  // Checks the array form's length; returns the first error, if any.
  std::expected<void, std::string> finish();
  const Json* find(std::string_view key) const;

 private:
  template <class F>
  RecordReader& visit(std::string_view key, bool is_required, F&& decoder) {
    const std::size_t position = next_++;
    if (error_) return *this;
    const Json* v = nullptr;
    if (value_.is_array()) {
      if (position < value_.size()) v = &value_[position];
    } else {
      v = find(key);
    }
    if (!v) {
      if (is_required) error_ = "missing field `" + std::string(key) + "`";
      return *this;
    }
    if (auto e = decoder(*v)) error_ = *e + " for `" + std::string(key) + "`";
    return *this;
  }

  const Json& value_;
  std::size_t next_ = 0;
  std::optional<std::string> error_;
};

}  // namespace bfx_core::json
