/*
 * Tells photos whose file is gone apart from photos that cannot be judged because their folder is
 * offline. Each folder of the project is probed once, then the photo rows are read in full, and
 * the files are checked afterwards.
 */
#include "core/import/missing.hpp"

#include <unordered_set>

#include "core/db/row.hpp"
#include "core/import/disk.hpp"
#include "core/import/folders.hpp"

namespace bfx_core::import {

json::Json MissingPhotos::summary_json() const { return json_table().write(*this); }

Result<MissingPhotos> find_missing_photos(db::Database& db, std::int64_t project_id) {
  auto rows = folders(db, project_id);
  if (!rows) return fail(rows.error());
  MissingPhotos out;
  std::unordered_set<std::int64_t> reachable;
  for (const FolderRow& folder : *rows) {
    if (is_directory(folder.path)) {
      reachable.insert(folder.id);
    } else {
      out.offline_folders++;
    }
  }
  struct Photo {
    std::int64_t id;
    std::int64_t folder_id;
    std::string path;
  };
  auto photos = db.read([&](db::Connection& c) {
    return db::read_all(c, "SELECT id, folder_id, path FROM photos WHERE project_id = ?1 ORDER BY id",
                        db::columns(&Photo::id, &Photo::folder_id, &Photo::path), project_id);
  });
  if (!photos) return fail(photos.error());
  for (const Photo& photo : *photos) {
    // The folder test comes first, so a photo of an offline folder costs no disk access.
    if (reachable.contains(photo.folder_id) && !file_exists(photo.path)) out.ids.push_back(photo.id);
  }
  return out;
}

}  // namespace bfx_core::import
