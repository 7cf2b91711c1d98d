// The options of one ingest, their check, and the remembered choices kept
// under the settings key "ingest".
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/db/database.hpp"
#include "core/ingest/naming.hpp"
#include "core/json.hpp"

namespace bfx_core::ingest {

struct IngestOptions {
  std::string job_name;
  bool job_folder = false;
  bool date_folders = true;
  bool rename = false;
  std::string template_text = "{date}_{job}_{seq}";
  bool photos = true;
  bool videos = true;
  bool camera_folders = false;
  std::map<std::string, std::string> camera_names;
  std::map<std::string, std::string> folder_names;
  std::set<std::string> skip_days;

  json::Json to_json() const;
  static std::expected<IngestOptions, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
  bool operator==(const IngestOptions&) const = default;

  // The trimmed job name when the job folder is on, none when it is off; or
  // InvalidInput with the first problem.
  Result<std::optional<std::string>> validate() const;
  // The folder levels below a target root of a shot on `day`.
  std::vector<FolderLevel> shot_folders(const std::optional<std::string>& job, const std::string& day, bool video,
                                        const Body& body) const;
  std::string camera_folder(const Body& body) const;
};

struct IngestSettings {
  std::optional<std::string> destination;
  std::optional<std::string> backup;
  IngestOptions options;

  json::Json to_json() const;
  static std::expected<IngestSettings, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
  bool operator==(const IngestSettings&) const = default;
};

// Days kept as a set and written as a list in ascending order.
struct DaySet {
  static constexpr std::string_view ts_name = "string[]";
  static json::Json write(const std::set<std::string>& days);
  static std::optional<std::string> read(const json::Json& value, std::set<std::string>& out);
};

constexpr auto IngestOptions::json_table() {
  using O = IngestOptions;
  using json::field;
  return json::table<O>("IngestOptions", field("jobName", &O::job_name), field("jobFolder", &O::job_folder),
                        field("dateFolders", &O::date_folders), field("rename", &O::rename),
                        field("template", &O::template_text), field("photos", &O::photos), field("videos", &O::videos),
                        field("cameraFolders", &O::camera_folders), field("cameraNames", &O::camera_names),
                        field("folderNames", &O::folder_names), field<DaySet>("skipDays", &O::skip_days));
}

constexpr auto IngestSettings::json_table() {
  using S = IngestSettings;
  using json::field;
  return json::table<S>("IngestSettings", field("destination", &S::destination), field("backup", &S::backup),
                        field("options", &S::options));
}

inline constexpr std::string_view kSettingsKey = "ingest";

// The remembered settings; the defaults when none (or unreadable ones) are stored.
Result<IngestSettings> load_settings(db::Database& db);
// Stores the settings without the skipped days and the day-folder names,
// which belong to one ingest only.
Status save_settings(db::Database& db, const IngestSettings& settings);

// "YYYY-MM-DD" in shape (digits, "-" fifth and eighth).
bool is_day_shape(std::string_view text);

}  // namespace bfx_core::ingest
