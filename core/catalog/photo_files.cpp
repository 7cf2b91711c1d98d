/*
 * Looks up photo rows to find which originals exist on disk, and puts thumbnails back in line to
 * be made.
 */
#include "core/catalog/photo_files.hpp"

#include <sys/stat.h>

#include <string>

#include "core/db/row.hpp"
#include "core/db/stage_states.hpp"

namespace bfx_core::catalog::photos {

Result<std::vector<std::filesystem::path>> files_on_disk(db::Database& db, const std::vector<std::int64_t>& photo_ids) {
  auto stored = db.read([&](db::Connection& c) -> Result<std::vector<std::string>> {
    std::vector<std::string> paths;
    for (std::int64_t id : photo_ids) {
      auto path = db::read_first(
          c, "SELECT path FROM photos WHERE id = ?1", [](db::RowReader& r) { return r.next<std::string>(); }, id);
      if (!path) return fail(path.error());
      if (*path) paths.push_back(std::move(**path));
    }
    return paths;
  });
  if (!stored) return fail(stored.error());
  std::vector<std::filesystem::path> out;
  // The disk is checked after the database read has ended, so a slow drive does not prolong it.
  for (const std::string& path : *stored) {
    struct stat st {};
    // A path that cannot be examined for whatever reason is left out like a missing one, without
    // an error.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.emplace_back(path);
  }
  return out;
}

Result<std::int64_t> reset_thumbnail(db::Database& db, std::int64_t photo_id) {
  return db.write([&](db::Connection& tx) -> Result<std::int64_t> {
    // Reading the project first makes an unknown photo fail before anything is reset, and supplies
    // the return value.
    auto project = db::read_value<std::int64_t>(tx, "SELECT project_id FROM photos WHERE id = ?1", photo_id);
    if (!project) return fail(project.error());
    auto reset = db::reset_done(tx, db::StageColumn::Thumb, photo_id);
    if (!reset) return fail(reset.error());
    return *project;
  });
}

}  // namespace bfx_core::catalog::photos
