/*
 * Takes folders and photos out of a project, each operation in a single write transaction. A
 * removed folder either hands its photos to a recursive folder around it or takes them along and
 * reports their ids. Removing photos notes the groups concerned, deletes the rows and then settles
 * each group, in this order because memberships must be read before the photos go.
 */
#include "core/import/removal.hpp"

#include <fmt/format.h>

#include <set>

#include "core/db/row.hpp"
#include "core/import/folders.hpp"

namespace bfx_core::import {

namespace fs = std::filesystem;

namespace {

// True when `inner` lies below `outer`, whole components compared.
bool strictly_inside(const std::string& inner, const std::string& outer) {
  if (inner == outer) return false;
  auto rest = strip_root(fs::path(inner), fs::path(outer));
  return rest && !rest->empty();
}

struct Cover {
  std::int64_t id;
  std::string path;
};

}  // namespace

Result<std::vector<std::int64_t>> remove_folder(db::Database& db, std::int64_t project_id, std::int64_t folder_id) {
  return db.write([&](db::Connection& tx) -> Result<std::vector<std::int64_t>> {
    auto path = db::read_value<std::string>(tx, "SELECT path FROM project_folders WHERE id = ?1 AND project_id = ?2",
                                            folder_id, project_id);
    if (!path) {
      if (path.error().is(ErrorKind::NotFound)) return fail(CoreError::not_found(fmt::format("folder {}", folder_id)));
      return fail(path.error());
    }
    auto candidates =
        db::read_all(tx, "SELECT id, path FROM project_folders WHERE project_id = ?1 AND id <> ?2 AND recursive = 1",
                     db::columns(&Cover::id, &Cover::path), project_id, folder_id);
    if (!candidates) return fail(candidates.error());
    const Cover* nearest = nullptr;
    for (const Cover& c : *candidates) {
      if (!strictly_inside(*path, c.path)) continue;
      // Every candidate left here is an ancestor of the same path, so the longer text is the
      // deeper folder: for /a/b/c, /a/b with 4 characters beats /a with 2.
      if (!nearest || c.path.size() >= nearest->path.size()) nearest = &c;
    }
    if (nearest) {
      auto relative = strip_root(fs::path(*path), fs::path(nearest->path));
      // The photos move before the row goes, so the delete finds none left to take along. With
      // /a/b/c removed under /a, `relative` is b/c and x.jpg becomes b/c/x.jpg.
      if (auto moved = move_photos(tx, project_id, folder_id, nearest->id, *relative); !moved) {
        return fail(moved.error());
      }
      auto deleted = tx.execute("DELETE FROM project_folders WHERE id = ?1", folder_id);
      if (!deleted) return fail(deleted.error());
      return std::vector<std::int64_t>{};
    }
    // Read before the delete, since the photos leave with the folder row and their ids could no
    // longer be looked up.
    auto ids = db::read_values<std::int64_t>(tx, "SELECT id FROM photos WHERE folder_id = ?1 AND project_id = ?2",
                                             folder_id, project_id);
    if (!ids) return fail(ids.error());
    auto deleted = tx.execute("DELETE FROM project_folders WHERE id = ?1 AND project_id = ?2", folder_id, project_id);
    if (!deleted) return fail(deleted.error());
    // Whole components count, so removing /shoot/a forgets /shoot/a/x.jpg but keeps
    // /shoot/ab/x.jpg. The branch above leaves exclusions alone, as the enclosing folder still
    // covers those files.
    auto excluded =
        db::read_values<std::string>(tx, "SELECT path FROM excluded_files WHERE project_id = ?1", project_id);
    if (!excluded) return fail(excluded.error());
    for (const std::string& p : *excluded) {
      if (!strip_root(fs::path(p), fs::path(*path))) continue;
      auto gone = tx.execute("DELETE FROM excluded_files WHERE project_id = ?1 AND path = ?2", project_id, p);
      if (!gone) return fail(gone.error());
    }
    return std::move(*ids);
  });
}

Result<std::uint32_t> remove_photos(db::Database& db, std::int64_t project_id,
                                    const std::vector<std::int64_t>& photo_ids, const GroupRanker& ranker) {
  return db.write([&](db::Connection& tx) { return remove_photos_in(tx, project_id, photo_ids, ranker); });
}

Result<std::uint32_t> remove_photos_in(db::Connection& tx, std::int64_t project_id,
                                       const std::vector<std::int64_t>& photo_ids, const GroupRanker& ranker) {
  std::set<std::int64_t> groups;
  for (std::int64_t id : photo_ids) {
    auto group = db::read_first(
        tx, "SELECT group_id FROM group_members WHERE photo_id = ?1",
        [](db::RowReader& r) { return r.next<std::int64_t>(); }, id);
    if (!group) return fail(group.error());
    if (*group) groups.insert(**group);
  }
  std::uint32_t count = 0;
  for (std::int64_t id : photo_ids) {
    auto changed = tx.execute("DELETE FROM photos WHERE id = ?1 AND project_id = ?2", id, project_id);
    if (!changed) return fail(changed.error());
    // An id that is repeated or belongs to another project changes no row and adds nothing.
    count += static_cast<std::uint32_t>(*changed);
  }
  for (std::int64_t group : groups) {
    auto members = db::read_value<std::int64_t>(tx, "SELECT count(*) FROM group_members WHERE group_id = ?1", group);
    if (!members) return fail(members.error());
    // A group of two that loses one is deleted here; a group of three that loses one goes on to
    // the ranker.
    if (*members < 2) {
      auto gone = tx.execute("DELETE FROM similarity_groups WHERE id = ?1", group);
      if (!gone) return fail(gone.error());
      continue;
    }
    // Tested only once a group needs it, so photos outside groups can be removed without a ranker.
    if (!ranker)
      return fail(
          CoreError::other(fmt::format("group {} cannot be ranked again: no group ranking is installed", group)));
    if (auto ranked = ranker(tx, group); !ranked) return fail(ranked.error());
  }
  return count;
}

}  // namespace bfx_core::import
