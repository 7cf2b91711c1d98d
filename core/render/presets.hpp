// Develop presets: named sets of develop settings in the catalog table
// `develop_presets`, applied to photos of any project. A preset sets only the
// settings its slider list names, and its crop (refitted to each photo's
// aspect) when it has one. Names are unique without regard to ASCII letter
// case. Lightroom and Camera Raw preset files are imported through the XMP
// reader; a file imported again is recognised as a duplicate.
//
// Reads borrow a pooled reader; every write is its own transaction on the
// writer. No state of its own.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/database.hpp"
#include "core/db/row.hpp"
#include "core/develop/lightroom.hpp"
#include "core/develop/settings.hpp"
#include "core/json.hpp"
#include "core/render/edits.hpp"

namespace bfx_core::render::presets {

using develop::Develop;
using develop::lightroom::LightroomNotApplied;

inline constexpr std::size_t kMaxNameChars = 80;
inline constexpr std::size_t kMaxImportFiles = 500;

struct DevelopPreset {
  std::int64_t id = 0;
  std::string name;
  develop::Develop develop;
  std::vector<std::string> sliders;
  std::optional<std::string> imported_from;
  std::vector<develop::lightroom::LightroomNotApplied> not_applied;
  std::int64_t created_at = 0;

  json::Json to_json() const;
  static constexpr auto json_table();
  // The preset laid over a photo's settings; its crop refitted to the photo's size when known.
  develop::Develop onto(const develop::Develop& base,
                        std::optional<std::pair<std::uint32_t, std::uint32_t>> size) const;
};

constexpr auto DevelopPreset::json_table() {
  using P = DevelopPreset;
  using json::field;
  return json::table<P>("DevelopPreset", field("id", &P::id), field("name", &P::name), field("develop", &P::develop),
                        field("sliders", &P::sliders), field("importedFrom", &P::imported_from),
                        field<develop::lightroom::NotAppliedList>("notApplied", &P::not_applied),
                        field("createdAt", &P::created_at));
}

// The result for one file of a Lightroom import.
struct PresetImportFile {
  enum class Status : std::uint8_t { Added, Duplicate, NothingToApply, Failed };
  static constexpr std::array<std::string_view, 4> kStatusWords = {"added", "duplicate", "nothingToApply", "failed"};
  std::string file_name;
  Status status = Status::Added;
  std::optional<DevelopPreset> preset;
  std::vector<develop::lightroom::LightroomNotApplied> not_applied;
  std::optional<std::string> message;

  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto PresetImportFile::json_table() {
  using P = PresetImportFile;
  using json::field;
  return json::table<P>("PresetImportFile", field("fileName", &P::file_name),
                        field<json::Words<Status, kStatusWords>>("status", &P::status), field("preset", &P::preset),
                        field<develop::lightroom::NotAppliedList>("notApplied", &P::not_applied),
                        field("message", &P::message));
}

DevelopPreset from_row(db::RowReader& row);
// The known slider names among `names`, in the fixed order, each once.
std::vector<std::string> known_sliders(std::span<const std::string> names);
// The trimmed name, or InvalidInput "preset names must be 1–80 characters".
Result<std::string> validate(std::string_view name);
CoreError taken(std::string_view name);
CoreError not_found(std::int64_t id);
Result<std::optional<DevelopPreset>> by_name(db::Connection& c, std::string_view name);
std::string numbered(std::string_view base, std::uint32_t n);
bool is_numbered(std::string_view name, std::string_view base);
Result<std::string> free_name(db::Connection& c, std::string_view base);
Result<DevelopPreset> insert(db::Connection& c, std::string_view name, const develop::Develop& develop,
                             std::span<const std::string> sliders, const std::optional<std::string>& imported_from,
                             std::span<const develop::lightroom::LightroomNotApplied> not_applied);

Result<DevelopPreset> create(db::Database& db, std::string_view name, const develop::Develop& develop,
                             bool include_crop);
Result<std::vector<DevelopPreset>> list(db::Database& db);
Result<DevelopPreset> get(db::Database& db, std::int64_t id);
Status rename(db::Database& db, std::int64_t id, std::string_view validated_name);
Status remove(db::Database& db, std::int64_t id);
// At most 500 files; one result per path, in order.
Result<std::vector<PresetImportFile>> import_lightroom(db::Database& db, std::span<const std::filesystem::path> paths);

// The develop preset change of the edits store's update_each.
edits::Change preset_change(DevelopPreset preset);

}  // namespace bfx_core::render::presets
