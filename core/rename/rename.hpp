// Renaming a photo's file together with the files that carry its name (XMP
// sidecars, the other half of a RAW+JPEG pair), and the catalog with it.
// Everything is checked before the first file is touched; a rename never
// replaces an existing file, and a failure half-way puts the files back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/database.hpp"
#include "core/json.hpp"

namespace bfx_core::rename {

inline constexpr std::size_t kMaxNameChars = 200;

struct RenamedFile {
  std::string from;  // file names only
  std::string to;

  static constexpr auto json_table();
};

constexpr auto RenamedFile::json_table() {
  using F = RenamedFile;
  return json::table<F>("RenamedFile", json::field("from", &F::from), json::field("to", &F::to));
}

struct RenameOutcome {
  std::string file_name;
  std::vector<RenamedFile> renamed;     // the photo first, then its companions
  std::vector<std::int64_t> photo_ids;  // rows updated, of any project

  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto RenameOutcome::json_table() {
  using O = RenameOutcome;
  using json::field;
  return json::table<O>("RenameOutcome", field("fileName", &O::file_name), field("renamed", &O::renamed),
                        field("photoIds", &O::photo_ids));
}

// What is wrong with a (trimmed) base name, in the current language, or none.
std::optional<std::string> name_problem(std::string_view name);
// Files in the photo's folder that carry its stem: sidecars and same-shot
// pictures, sorted by path. Never fails: an unlistable folder gives none.
std::vector<std::filesystem::path> companions(const std::filesystem::path& photo, std::string_view stem);
// The part of a file name before its last dot (the whole name when it has
// none, when that dot is its first character, or for "..").
std::string_view stem_of(std::string_view file_name);

// Renames the photo's file to the trimmed `new_name` plus its own suffix,
// with its companions, and updates every catalog row and exclusion that
// named one of the files. A photo that is not in the project is not found.
//
// The planned moves are recorded in the catalog in the transaction that
// changes the rows, before the first file moves; the record is dropped once
// every file has its new name (or its old one back). A crash in between
// leaves the record for `recover_renames`.
Result<RenameOutcome> rename_photo(db::Database& db, std::int64_t project_id, std::int64_t photo_id,
                                   std::string_view new_name);

// NotFound "photo {id}" unless the photo is in the project.
Status photo_in_project(db::Database& db, std::int64_t project_id, std::int64_t photo_id);

// What start-up did with the renames a crash left half done.
struct Recovery {
  std::size_t finished = 0;  // every file moved to its new name, as the catalog already says
  std::size_t undone = 0;    // files and rows put back, as the rename could not be finished
  std::size_t kept = 0;      // a folder could not be reached: tried again at the next start
};

// Finishes each recorded rename whose files can all still be moved to their
// new names, else puts its moved files and its rows back. Call it once at
// start-up, before anything else reads or changes photos.
Result<Recovery> recover_renames(db::Database& db);

namespace detail {
// Called after each file of a rename has moved, with the count moved so far.
// The tests throw from it to stop a rename where it stands, as a crash would.
using AfterMove = std::function<void(std::size_t moved)>;
Result<RenameOutcome> rename_photo(db::Database& db, std::int64_t project_id, std::int64_t photo_id,
                                   std::string_view new_name, const AfterMove& after_move);
}  // namespace detail

}  // namespace bfx_core::rename
