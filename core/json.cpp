/*
 * Turns text into ordered JSON values and single values into C++ types, reporting each refusal as
 * a text. parse runs the library's parser with a callback that adds the duplicate-key and depth
 * limits; parse_value wraps its error in a CoreError. The as_* functions check type and range, and
 * the decode overloads put their results into a caller's variable, which stays untouched on
 * failure. RecordReader holds the first error of a record until finish returns it.
 */
#include "core/json.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <set>

namespace bfx_core::json {

namespace {

// Thrown by the callback in parse to leave the library's parser at once, and caught there. It is
// no nlohmann exception, so it needs a catch clause of its own, as does TooDeep.
struct DuplicateKey {
  std::string key;
};

struct TooDeep {};

// Arrays and objects may be nested this deep at most: copying, writing and
// comparing values recurse, so a deeper text from outside could overflow the stack.
constexpr std::size_t kMaxDepth = 512;

}  // namespace

std::expected<Json, std::string> parse(std::string_view text) {
  // One set of seen keys per open object; a repeated key aborts the parse.
  std::vector<std::set<std::string>> seen;
  auto callback = [&seen](int depth, Json::parse_event_t event, Json& parsed) -> bool {
    switch (event) {
      // `depth` counts the containers already open around the new one.
      case Json::parse_event_t::array_start:
        // The outermost container arrives with depth 0, so 512 nested ones have depths 0 to 511
        // and the 513th throws.
        if (depth >= static_cast<int>(kMaxDepth)) throw TooDeep{};
        break;
      case Json::parse_event_t::object_start:
        if (depth >= static_cast<int>(kMaxDepth)) throw TooDeep{};
        // Each object gets its own set, so {"a":{"a":1}} is accepted while {"a":1,"a":2} is
        // refused. Arrays push nothing, since they have no keys.
        seen.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key: {
        auto& keys = seen.back();
        auto key = parsed.get<std::string>();
        // insert takes a copy, so `key` is still whole when a repeat moves it into the exception.
        if (!keys.insert(key).second) throw DuplicateKey{std::move(key)};
        break;
      }
      default:
        break;
    }
    // Returning false would make the parser drop the value.
    return true;
  };
  // The library skips a leading UTF-8 byte-order mark; only white space may
  // stand around a value here.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("byte-order mark before the value"));
  // The library reads a NUL byte as the end of the text, so "1\0x" would read
  // as 1. No JSON text holds one raw (inside a string it must be escaped).
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(fmt::format("a NUL byte at byte {} of the text", nul));
  }
  try {
    // Exceptions must stay on: syntax errors reach the last catch below only as exceptions,
    // otherwise the result would be a discarded value.
    return Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const DuplicateKey& d) {
    return std::unexpected("duplicate field `" + d.key + "`");
  } catch (const TooDeep&) {
    return std::unexpected(fmt::format("arrays and objects nested deeper than {} levels", kMaxDepth));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

Result<Json> parse_value(std::string_view text) {
  auto r = parse(text);
  if (!r) return fail(CoreError::json(r.error()));
  return std::move(*r);
}

// An indent of -1 puts everything on one line. The default error handler would throw on invalid
// UTF-8.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Goes through text because a direct widening shows the float's rounding: 0.9f would become
// 0.8999999761581421. to_chars gives "0.9" for the float, and from_chars reads that as the double
// nearest 0.9, which writes as 0.9 again.
Json f32(float value) {
  if (!std::isfinite(value)) return Json(nullptr);
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  double widened = 0;
  std::from_chars(buffer, end, widened);
  return Json(widened);
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    // The parser stores non-negative integers as unsigned and negative ones as signed; both read
    // as "integer" in the texts.
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::string:
      // The {:?} form quotes the string and escapes quotes and control characters inside it.
      return fmt::format("string {:?}", value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string unknown_variant(const Json& value, std::span<const std::string_view> names) {
  if (!value.is_string()) return "invalid type: " + describe(value) + ", expected a string";
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) list += ", ";
    list += "`" + std::string(names[i]) + "`";
  }
  return "unknown variant `" + value.get<std::string>() + "`, expected one of " + list;
}

std::expected<std::size_t, std::string> read_word(const Json& value, std::span<const std::string_view> names) {
  // A copy, since the object form below replaces it with the key.
  Json word = value;
  if (value.is_object()) {
    // The size is tested first, so begin() is not dereferenced on an empty object.
    if (value.size() != 1 || !value.begin().value().is_null()) {
      return std::unexpected("invalid type: map, expected string or map");
    }
    // With the key as the word, {"x":null} and "x" get the same lookup and the same "unknown
    // variant" text.
    word = value.begin().key();
  } else if (!value.is_string()) {
    return std::unexpected("invalid type: " + describe(value) + ", expected string or map");
  }
  const std::string& text = word.get_ref<const std::string&>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (text == names[i]) return i;
  }
  return std::unexpected(unknown_variant(word, names));
}

namespace {

std::string invalid(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// Converts without wrapping: a number outside T's range is refused as an invalid value, and a
// float or other type as an invalid type. For u32, 4294967295 passes while 4294967296 and -1 are
// refused.
template <class T>
std::expected<T, std::string> as_integer(const Json& value, std::string_view name) {
  // Must come before the signed branch: is_number_integer also holds for unsigned numbers, and
  // reading one above the int64 maximum as int64_t would turn it negative.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", u, name));
    }
    return static_cast<T>(u);
  }
  if (value.is_number_integer()) {
    const auto i = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // Has to precede the cast: -1 as uint64_t equals the u64 maximum, so the upper bound alone
      // would let it through.
      if (i < 0) return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", i, name));
      if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", i, name));
      }
    } else {
      if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) {
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", i, name));
      }
    }
    return static_cast<T>(i);
  }
  return std::unexpected(invalid(value, name));
}

}  // namespace

std::expected<bool, std::string> as_bool(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid(value, "a boolean"));
  return value.get<bool>();
}
std::expected<std::uint32_t, std::string> as_u32(const Json& value) { return as_integer<std::uint32_t>(value, "u32"); }
std::expected<std::uint64_t, std::string> as_u64(const Json& value) { return as_integer<std::uint64_t>(value, "u64"); }
std::expected<std::int64_t, std::string> as_i64(const Json& value) { return as_integer<std::int64_t>(value, "i64"); }
std::expected<std::int32_t, std::string> as_i32(const Json& value) { return as_integer<std::int32_t>(value, "i32"); }

// Integers are accepted too, and narrowing may round: 16777217 becomes 16777216. Null is refused,
// so a non-finite value written by f32 reads back only into an optional, as absent.
std::expected<float, std::string> as_f32(const Json& value) {
  if (!value.is_number()) return std::unexpected(invalid(value, "f32"));
  return static_cast<float>(value.get<double>());
}
std::expected<double, std::string> as_f64(const Json& value) {
  if (!value.is_number()) return std::unexpected(invalid(value, "f64"));
  return value.get<double>();
}
std::expected<std::string, std::string> as_string(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid(value, "a string"));
  return value.get<std::string>();
}

namespace {
// Writes `out` only on success, so a default placed there by the caller survives a refused value.
template <class T, class F>
std::optional<std::string> assign(T& out, F&& converted) {
  if (!converted) return converted.error();
  out = std::move(*converted);
  return std::nullopt;
}
}  // namespace

std::optional<std::string> decode(const Json& v, bool& out) { return assign(out, as_bool(v)); }
std::optional<std::string> decode(const Json& v, std::uint32_t& out) { return assign(out, as_u32(v)); }
std::optional<std::string> decode(const Json& v, std::uint64_t& out) { return assign(out, as_u64(v)); }
std::optional<std::string> decode(const Json& v, std::int64_t& out) { return assign(out, as_i64(v)); }
std::optional<std::string> decode(const Json& v, std::int32_t& out) { return assign(out, as_i32(v)); }
std::optional<std::string> decode(const Json& v, float& out) { return assign(out, as_f32(v)); }
std::optional<std::string> decode(const Json& v, double& out) { return assign(out, as_f64(v)); }
std::optional<std::string> decode(const Json& v, std::string& out) { return assign(out, as_string(v)); }
// Takes any value as it is, null included, and cannot refuse one.
std::optional<std::string> decode(const Json& v, Json& out) {
  out = v;
  return std::nullopt;
}
std::optional<std::string> decode(const Json& v, std::map<std::string, std::string>& out) {
  if (!v.is_object()) return invalid(v, "a map");
  // Filled aside and moved over at the end, so one non-string item leaves `out` as it was.
  std::map<std::string, std::string> m;
  for (const auto& [key, item] : v.items()) {
    auto s = as_string(item);
    if (!s) return s.error();
    m[key] = std::move(*s);
  }
  out = std::move(m);
  return std::nullopt;
}

// Keeps a reference to `value`, which must outlive the reader. A value of the wrong form is
// recorded rather than thrown: later field calls then do nothing, and finish returns this error.
RecordReader::RecordReader(const Json& value, std::string_view record_name, Form form) : value_(value) {
  const bool accepted = value.is_object() || (form == Form::ObjectOrArray && value.is_array());
  if (!accepted) error_ = invalid(value, "struct " + std::string(record_name));
}

// Gives nullptr both for an absent key and for the array form. The pointer leads into the caller's
// value, so it is valid only while that value lives unchanged.
const Json* RecordReader::find(std::string_view key) const {
  if (!value_.is_object()) return nullptr;
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

std::expected<void, std::string> RecordReader::finish() {
  // next_ counts the fields asked for, so call this after the last one: three elements against two
  // fields are refused. A shorter array passes here, because a missing required field has already
  // set error_. Extra keys of an object are not checked.
  if (!error_ && value_.is_array() && value_.size() > next_) {
    error_ = fmt::format("invalid length {}, expected fewer elements in array", value_.size());
  }
  if (error_) return std::unexpected(*error_);
  return {};
}

}  // namespace bfx_core::json
