/*
 * Checks the options of one ingest, works out a shot's folder names below a target root, and moves
 * the options and settings to and from JSON and the settings store. The job name that validation
 * returns is what the folder builder later takes as its job level, so validation comes first.
 * Custom names stay untrimmed in the maps; validation and the folder builder trim them alike, so
 * the name checked is the name used.
 */
#include "core/ingest/options.hpp"

#include <fmt/format.h>

#include "core/catalog/clocks.hpp"
#include "core/catalog/settings.hpp"
#include "core/i18n.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::ingest {

using i18n::tr;
using json::Json;

namespace {

std::string trimmed(std::string_view text) { return std::string(util::trim_white_space(text)); }

}  // namespace

// Tests shape, not the calendar: "2024-13-99" passes, while "2024-1-05" has nine characters and
// fails at the size test, which also keeps the indexing below in range.
bool is_day_shape(std::string_view text) {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    if (i == 4 || i == 7) {
      if (text[i] != '-') return false;
    } else if (text[i] < '0' || text[i] > '9') {
      return false;
    }
  }
  return true;
}

Json DaySet::write(const std::set<std::string>& days) {
  Json list = Json::array();
  for (const auto& d : days) list.push_back(d);
  return list;
}

// Decodes into a local list first, so `out` keeps its old value on an error. Duplicate days
// collapse into one.
std::optional<std::string> DaySet::read(const Json& value, std::set<std::string>& out) {
  std::vector<std::string> days;
  if (auto e = json::decode(value, days)) return e;
  out = std::set<std::string>(days.begin(), days.end());
  return std::nullopt;
}

Json IngestOptions::to_json() const { return json_table().write(*this); }

std::expected<IngestOptions, std::string> IngestOptions::from_json(const Json& value) {
  return json_table().read(value);
}

Result<std::optional<std::string>> IngestOptions::validate() const {
  if (!photos && !videos) {
    return fail(CoreError::invalid_input(
        tr("Choose what to copy: photos, videos or both.", "Pilih yang disalin: foto, video, atau keduanya.")));
  }
  const std::string job = trimmed(job_name);
  std::optional<std::string> result;
  if (job.empty()) {
    if (job_folder) {
      return fail(CoreError::invalid_input(
          tr("Enter a job name for the job folder.", "Masukkan nama sesi untuk folder sesi.")));
    }
  } else {
    // The limit holds even with the job folder off, since a renaming template can use the job name
    // too.
    if (util::scalar_count(job) > 120) {
      return fail(
          CoreError::invalid_input(fmt::format(fmt::runtime(tr("Use at most {} characters for the job name.",
                                                               "Gunakan paling banyak {} karakter untuk nama sesi.")),
                                               120)));
    }
    if (job_folder) {
      if (auto problem = folder_name_problem(job)) return fail(CoreError::invalid_input(*problem));
      result = job;
    }
  }
  if (rename) {
    // Parsed only to find errors early; the parts are dropped, and the template text is rendered
    // later for each shot.
    if (auto parsed = parse_template(template_text); !parsed) return fail(parsed.error());
  }
  if (camera_folders) {
    for (const auto& [_, name] : camera_names) {
      const std::string t = trimmed(name);
      // A blank name means no custom name, so `camera_folder` falls back to the camera's own.
      if (t.empty()) continue;
      if (auto problem = folder_name_problem(t)) return fail(CoreError::invalid_input(*problem));
    }
  }
  for (const auto& [_, name] : folder_names) {
    const std::string t = trimmed(name);
    if (t.empty()) continue;
    if (auto problem = folder_name_problem(t)) return fail(CoreError::invalid_input(*problem));
  }
  for (const auto& day : skip_days) {
    if (!is_day_shape(day)) {
      return fail(CoreError::invalid_input(
          tr("\"" + day + "\" is not a date (YYYY-MM-DD).", "\"" + day + "\" bukan tanggal (YYYY-MM-DD).")));
    }
  }
  return result;
}

// Levels run from outermost to innermost, as the caller joins them in this order: job, day, then
// "Video" or the camera. A video never gets a camera level.
std::vector<FolderLevel> IngestOptions::shot_folders(const std::optional<std::string>& job, const std::string& day,
                                                     bool video, const Body& body) const {
  std::vector<FolderLevel> levels;
  if (job) levels.emplace_back(*job, "job");
  auto named = [&](const std::string& key, const std::string& fallback) {
    auto it = folder_names.find(key);
    if (it != folder_names.end()) {
      std::string t = trimmed(it->second);
      if (!t.empty()) return t;
    }
    return fallback;
  };
  if (date_folders) {
    const std::string key = "day:" + day;
    levels.emplace_back(named(key, day), key);
  }
  if (video) {
    levels.emplace_back(named("video", "Video"), "video");
  } else if (camera_folders) {
    levels.emplace_back(camera_folder(body), "camera:" + body.key());
  }
  return levels;
}

std::string IngestOptions::camera_folder(const Body& body) const {
  auto it = camera_names.find(body.key());
  if (it != camera_names.end()) {
    std::string t = trimmed(it->second);
    if (!t.empty()) return t;
  }
  // Make and model have not passed `validate`, unlike custom names, so refused characters are
  // replaced here. A body with only a serial gets the fixed name below.
  if (body.make || body.model) return file_safe(catalog::clocks::display_name(body.make, body.model));
  return "Unknown camera";
}

Json IngestSettings::to_json() const { return json_table().write(*this); }

std::expected<IngestSettings, std::string> IngestSettings::from_json(const Json& value) {
  return json_table().read(value);
}

Result<IngestSettings> load_settings(db::Database& db) {
  auto stored = catalog::settings::get<IngestSettings>(db, kSettingsKey);
  if (!stored) return fail(stored.error());
  return stored->value_or(IngestSettings{});
}

Status save_settings(db::Database& db, const IngestSettings& settings) {
  // Works on a copy, so the caller's options keep their skipped days and day names.
  IngestSettings kept = settings;
  kept.options.skip_days.clear();
  // The prefix must match the key built in `shot_folders`; the "video" entry stays.
  std::erase_if(kept.options.folder_names, [](const auto& entry) { return entry.first.starts_with("day:"); });
  return catalog::settings::set(db, kSettingsKey, kept);
}

}  // namespace bfx_core::ingest
