// The key/value application settings store (table app_settings).
//
// A value type T is stored through json_codec<T>: records provide
// `json::Json to_json() const` and `static std::expected<T, std::string>
// from_json(const json::Json&)`; texts and booleans are built in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/db/database.hpp"
#include "core/json.hpp"
#include "core/log.hpp"

namespace bfx_core::catalog::settings {

template <class T>
struct json_codec {
  static json::Json write(const T& value) { return value.to_json(); }
  static std::expected<T, std::string> read(const json::Json& j) { return T::from_json(j); }
};
template <>
struct json_codec<std::string> {
  static json::Json write(const std::string& value) { return value; }
  static std::expected<std::string, std::string> read(const json::Json& j) { return json::as_string(j); }
};
template <>
struct json_codec<bool> {
  static json::Json write(bool value) { return value; }
  static std::expected<bool, std::string> read(const json::Json& j) { return json::as_bool(j); }
};
template <>
struct json_codec<json::Json> {
  static json::Json write(const json::Json& value) { return value; }
  static std::expected<json::Json, std::string> read(const json::Json& j) { return j; }
};

// The stored text of a key, or none.
Result<std::optional<std::string>> get_text(db::Database& db, std::string_view key);
// Stores the text under the key (upsert) with the current time.
Status set_text(db::Database& db, std::string_view key, std::string_view value);
// Logs the warning for a value that cannot be read.
void log_unreadable(std::string_view key, std::string_view error);

template <class T>
Result<std::optional<T>> get(db::Database& db, std::string_view key) {
  auto text = get_text(db, key);
  if (!text) return fail(text.error());
  if (!*text) return std::optional<T>{};
  auto parsed = json::parse(**text);
  if (!parsed) {
    log_unreadable(key, parsed.error());
    return std::optional<T>{};
  }
  auto value = json_codec<T>::read(*parsed);
  if (!value) {
    log_unreadable(key, value.error());
    return std::optional<T>{};
  }
  return std::optional<T>(std::move(*value));
}

template <class T>
Status set(db::Database& db, std::string_view key, const T& value) {
  std::string text;
  try {
    text = json::Json(json_codec<T>::write(value)).dump(-1, ' ', false, json::Json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return fail(CoreError::json(e.what()));
  }
  return set_text(db, key, text);
}

}  // namespace bfx_core::catalog::settings
