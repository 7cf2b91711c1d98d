// The failure of one photo in one stage, and how it is recorded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/database.hpp"

namespace bfx_core::pipeline::stages {

struct Failure {
  std::string message;  // English; stored as error_message
  // "not_found", "permission_denied", "io", "unsupported", "corrupt", "cancelled", "internal", "deferred"
  // (out of memory or disk space: nothing is recorded and the photo is tried again)
  std::string_view code;
  bool missing = false;  // the file is gone (exactly when code is "not_found")
  // Set when no photo can get on while the cause lasts (the cache's disk is
  // full): the run stops with this error and its photos stay pending.
  std::optional<CoreError> stops_run;

  static Failure from(const CoreError& error);
  // Writing the project's picture cache failed: the photo stays pending.
  static Failure cache(const CoreError& error);
  // A crash while processing the photo (or a missing result).
  static Failure crash(std::string_view text);
};

// The state columns that record_failure may write.
enum class StateColumn : std::uint8_t { Thumb, Hash };

// Deferred and cancelled: nothing. Missing: status 'missing'. Otherwise the
// column 2 with status 'error', error_code and error_message.
Status record_failure(db::Connection& tx, std::int64_t photo_id, StateColumn column, const Failure& failure);

}  // namespace bfx_core::pipeline::stages
