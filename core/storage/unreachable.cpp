/*
 * Finds the photos of a project whose originals are out of reach, in two phases. Each folder is
 * first tested on disk and the ids of those that fail are collected. A single read then gathers
 * the photos of these folders together with those marked missing. A database error in either phase
 * ends the call without a partial result.
 */
#include "core/storage/unreachable.hpp"

#include <string>
#include <vector>

#include "core/db/row.hpp"
#include "core/import/disk.hpp"
#include "core/import/folders.hpp"

namespace bfx_core::storage {

Result<Unreachable> unreachable(db::Database& db, std::int64_t project_id) {
  auto rows = import::folders(db, project_id);
  if (!rows) return fail(rows.error());
  std::vector<std::int64_t> gone_folders;
  for (const import::FolderRow& folder : *rows) {
    if (!import::is_directory(folder.path)) {
      gone_folders.push_back(folder.id);
      continue;
    }
    // A drive mounted under the same path with other contents, or a folder
    // replaced by another, holds none of the photos sampled here.
    auto sample = db.read([&](db::Connection& c) {
      return db::read_values<std::string>(c, "SELECT path FROM photos WHERE folder_id = ?1 ORDER BY id LIMIT 3",
                                          folder.id);
    });
    if (!sample) return fail(sample.error());
    // A folder without photo rows offers nothing to test, so it counts as reachable as long as the
    // directory exists.
    if (sample->empty()) continue;
    bool any = false;
    // One hit is enough: with the first photo deleted and the second present, the loop stops at
    // the second and the folder stays reachable.
    for (const std::string& path : *sample) {
      if (import::file_exists(path)) {
        any = true;
        break;
      }
    }
    if (!any) gone_folders.push_back(folder.id);
  }
  Unreachable out;
  out.folders = static_cast<std::uint32_t>(gone_folders.size());
  auto collected = db.read([&](db::Connection& c) -> Status {
    // Inserting into a set keeps a photo single when it is marked missing and also lies in a gone
    // folder.
    auto add = [&](db::RowReader& r) { out.photo_ids.insert(r.next<std::int64_t>()); };
    for (std::int64_t folder : gone_folders) {
      if (auto ok = db::for_each(c, "SELECT id FROM photos WHERE folder_id = ?1", add, folder); !ok)
        return fail(ok.error());
    }
    if (auto ok =
            db::for_each(c, "SELECT id FROM photos WHERE project_id = ?1 AND status = 'missing'", add, project_id);
        !ok) {
      return fail(ok.error());
    }
    return {};
  });
  if (!collected) return fail(collected.error());
  return out;
}

}  // namespace bfx_core::storage
