// The error as a window reads it, in a failed command's rejection and in a
// failed job's "failed" report alike: {"code": the code's word, "message":
// the user message} (`bfx_core::error::ErrorPayload`). Its table lives here:
// the core's error header cannot hold one, as the JSON header includes it.
#pragma once

#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"

namespace brimcott_framesift_lib::ipc {

// An `ErrorCode` as its word (`code_name`), which the front end sees as the
// union of every word.
struct ErrorCodeWord {
  static constexpr auto kFirst = bfx_core::error::ErrorCode::Database;
  static constexpr auto kLast = bfx_core::error::ErrorCode::Internal;
  static bfx_core::json::Json write(bfx_core::error::ErrorCode code) {
    return std::string(bfx_core::error::code_name(code));
  }
  static std::optional<std::string> read(const bfx_core::json::Json& value, bfx_core::error::ErrorCode& out) {
    for (auto i = static_cast<int>(kFirst); i <= static_cast<int>(kLast); ++i) {
      const auto code = static_cast<bfx_core::error::ErrorCode>(i);
      if (value.is_string() && value.get_ref<const std::string&>() == bfx_core::error::code_name(code)) {
        out = code;
        return std::nullopt;
      }
    }
    return "unknown error code: " + bfx_core::json::describe(value);
  }
  template <class M>
  static std::string ts() {
    std::string out;
    for (auto i = static_cast<int>(kFirst); i <= static_cast<int>(kLast); ++i) {
      out += (out.empty() ? "\"" : " | \"") +
             std::string(bfx_core::error::code_name(static_cast<bfx_core::error::ErrorCode>(i))) + "\"";
    }
    return out;
  }
};

struct ErrorRecord {
  bfx_core::error::ErrorCode code = bfx_core::error::ErrorCode::Internal;
  std::string message;

  static ErrorRecord of(const bfx_core::CoreError& error) {
    auto payload = bfx_core::error::ErrorPayload::from(error);
    return {payload.code, std::move(payload.message)};
  }
  bool operator==(const ErrorRecord&) const = default;
  static constexpr auto json_table();
};
constexpr auto ErrorRecord::json_table() {
  namespace json = bfx_core::json;
  return json::table<ErrorRecord>("ErrorPayload", json::field<ErrorCodeWord>("code", &ErrorRecord::code),
                                  json::field("message", &ErrorRecord::message));
}

}  // namespace brimcott_framesift_lib::ipc
