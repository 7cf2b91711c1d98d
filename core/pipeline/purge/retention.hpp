// Face-data retention: at every start the face data of projects not opened
// within the chosen period (30, 90 or 180 days) is removed as a removal by
// the photographer would, and the last run that removed something is kept
// under the setting "face_retention_last".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace bfx_core::pipeline::purge {

inline constexpr std::string_view kLastRunKey = "face_retention_last";

struct RetentionRun {
  std::int64_t at = 0;
  std::uint32_t days = 0;
  std::vector<std::string> projects;  // names, in ascending project id
  std::int64_t faces = 0;
  std::int64_t people = 0;
  json::Json to_json() const;
  static constexpr auto json_table();
  static std::expected<RetentionRun, std::string> from_json(const json::Json& value);
  friend bool operator==(const RetentionRun&, const RetentionRun&) = default;
};

constexpr auto RetentionRun::json_table() {
  using R = RetentionRun;
  using json::required;
  return json::table<R>("RetentionRun", required("at", &R::at), required("days", &R::days),
                        required("projects", &R::projects), required("faces", &R::faces),
                        required("people", &R::people));
}

// Removes the face data of every project last opened (else created) strictly
// before now − days that still holds faces or people and was not removed
// already; none when nothing was removed or the days are not 30, 90 or 180.
// The first failing removal stops the run; no record is written then.
Result<std::optional<RetentionRun>> purge_expired(db::Database& db, std::optional<std::uint32_t> days,
                                                  std::int64_t now);
// The start-up entry: the last open project counts as opened now, then expiry.
Result<std::optional<RetentionRun>> at_start(db::Database& db, std::optional<std::int64_t> last_project_id,
                                             std::optional<std::uint32_t> days, std::int64_t now);
// The stored record; an unreadable one is logged and taken as none.
Result<std::optional<RetentionRun>> last_run(db::Database& db);

}  // namespace bfx_core::pipeline::purge
