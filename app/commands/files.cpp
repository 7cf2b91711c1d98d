// The photo file commands: deleting photos (to the Trash or out of the
// project), missing photos, renaming, removing a folder, the project's
// drives, and showing or sharing originals.
#include "app/commands/files.hpp"

#include "app/commands/file_manager.hpp"
#include "app/commands/modules.hpp"
#include "core/cache/project_cache.hpp"
#include "core/catalog/photo_files.hpp"
#include "core/catalog/photos.hpp"
#include "core/catalog/projects.hpp"
#include "core/i18n.hpp"
#include "core/import/missing.hpp"
#include "core/import/removal.hpp"
#include "core/import/trash.hpp"
#include "core/rename/rename.hpp"
#include "core/volumes/volumes.hpp"

namespace brimcott_framesift_lib::commands {

namespace files {

namespace fs = std::filesystem;
using bfx_core::CoreError;
using bfx_core::fail;

Status pause(state::AppState& app, std::int64_t project_id) {
  auto project = bfx_core::catalog::projects::get(*app.db, project_id);
  if (!project) return fail(project.error());
  // The cancel comes first so that the wait ends with a stopped run and not a completed one.
  // Callers change rows and files only after the wait, when no run is working on them.
  app.engine->cancel(project_id);
  app.engine->wait_idle();
  return {};
}

// The empty list hands the engine no folder ids, unlike import_paths, which passes the ids it has
// just recorded.
Status restart(state::AppState& app, std::int64_t project_id) { return app.engine->start(project_id, {}); }

// The body lives in this source file, so a call from another source file would need an explicit
// instantiation here.
template <class T>
Result<T> paused(state::AppState& app, std::int64_t project_id, bool restart_after_failure,
                 const std::function<Result<T>()>& change) {
  // When pausing fails, the change is never run and nothing is started again.
  if (auto stopped = pause(app, project_id); !stopped) return fail(stopped.error());
  Result<T> outcome = change();
  // With restart_after_failure false, a failed change returns here with the project's processing
  // still cancelled. In the other cases the restart below runs, and the outcome is returned only
  // if that succeeds.
  if (!outcome && !restart_after_failure) return outcome;
  if (auto restarted = restart(app, project_id); !restarted) return fail(restarted.error());
  return outcome;
}

// Runs one existence query per id inside a single read, so the SQL text stays the same however
// long the list is. Repeated ids collapse in the set, and an empty list gives an empty set.
Result<std::unordered_set<std::int64_t>> photos_left(bfx_core::db::Database& db, const std::vector<std::int64_t>& ids) {
  return db.read([&](bfx_core::db::Connection& c) -> Result<std::unordered_set<std::int64_t>> {
    std::unordered_set<std::int64_t> left;
    for (std::int64_t id : ids) {
      auto stmt = c.prepare_cached("SELECT 1 FROM photos WHERE id = ?1");
      if (!stmt) return fail(stmt.error());
      stmt->bind(1, id);
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (*row) left.insert(id);
    }
    return left;
  });
}

// Only an empty answer is an error. If three ids are asked for and one original is present, the
// caller gets that one path and no notice about the other two.
Result<std::vector<fs::path>> files(state::AppState& app, const std::vector<std::int64_t>& ids) {
  auto found = bfx_core::catalog::photos::files_on_disk(*app.db, ids);
  if (!found) return fail(found.error());
  if (found->empty()) {
    return fail(CoreError::not_found(
        bfx_core::i18n::tr("The original files are not on this disk (moved, or the drive is not connected).",
                           "File aslinya tidak ada di disk ini (dipindahkan, atau drive-nya tidak terhubung).")));
  }
  return std::move(*found);
}

// Best effort: when the project cannot be read, the cache is left alone and the caller is not
// told. The read is needed because the cache is found by the project's uuid, not by its id.
void remove_cached(state::AppState& app, std::int64_t project_id, const std::vector<std::int64_t>& ids) {
  auto project = bfx_core::catalog::projects::get(*app.db, project_id);
  if (!project) return;
  const auto cache = bfx_core::cache::ProjectCache::for_project(app.cache_dir, project->uuid);
  for (std::int64_t id : ids) cache.remove(id);
}

// A desktop facility's failure reaches the interface as an internal error with its text.
Status as_other(Status done) {
  if (done) return {};
  return fail(CoreError::other(done.error().user_message()));
}

// One path that does not resolve fails the whole request before the host is asked to show
// anything.
Status reveal(Host& host, const std::vector<fs::path>& paths) {
  auto canonical = file_manager::canonical_paths(paths);
  if (!canonical) return fail(canonical.error());
  return as_other(host.reveal(*canonical));
}

}  // namespace files

using namespace ipc;
using Ids = std::vector<std::int64_t>;
using bfx_core::Result;
using bfx_core::Status;

namespace {

// The similarity groups' ranking, when their module provides one.
bfx_core::import::GroupRanker group_ranker(const App& shell) {
  // With no ranker provided, callers get a default-constructed one, so they can pass the result on
  // without a check.
  auto ranker = registry_of(shell)->provided<bfx_core::import::GroupRanker>();
  return ranker ? *ranker : bfx_core::import::GroupRanker{};
}

}  // namespace

void register_files(CommandTable& table) {
  table.add("delete_photos",
            [](App shell, Managed<state::AppState> app, Arg<"projectId", std::int64_t> project,
               Arg<"photoIds", Ids> ids, Arg<"toTrash", bool> to_trash) -> Result<bfx_core::import::DeleteOutcome> {
              // Written out with pause and restart instead of `paused`, because success alone does
              // not decide the ending: a failed deletion restarts processing, while a deletion
              // whose remaining rows cannot be read must not.
              if (auto stopped = files::pause(*app, *project); !stopped) return bfx_core::fail(stopped.error());
              auto deleted = bfx_core::import::delete_photos(*app->db, *project, *ids, *to_trash, group_ranker(shell));
              // A failed deletion skips the cache step but still reaches the restart, and its
              // error is returned at the end.
              if (deleted) {
                auto left = files::photos_left(*app->db, *ids);
                // The deletion is made, but which caches may go is unknown: none is
                // removed, and processing stays stopped rather than run on rows in doubt.
                if (!left) return bfx_core::fail(left.error());
                Ids gone;
                // Only ids without a catalog row lose their cached pictures. For ids 4, 5 and 9
                // with 5 still in the catalog, gone becomes 4 and 9, and photo 5 keeps its
                // pictures.
                for (std::int64_t id : *ids) {
                  if (!left->contains(id)) gone.push_back(id);
                }
                files::remove_cached(*app, *project, gone);
              }
              // A failed restart replaces the outcome of the deletion, so an error from here does
              // not mean that the photos are still there.
              if (auto restarted = files::restart(*app, *project); !restarted) return bfx_core::fail(restarted.error());
              return deleted;
            });
  table.add("missing_photos", [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project) {
    return bfx_core::import::find_missing_photos(*app->db, *project);
  });
  table.add(
      "remove_missing_photos",
      [](App shell, Managed<state::AppState> app, Arg<"projectId", std::int64_t> project) -> Result<std::uint32_t> {
        // The search runs inside the paused section, so the engine is not working on the project
        // between finding the ids and removing them. Passing true resumes processing even when the
        // search or the removal fails.
        return files::paused<std::uint32_t>(*app, *project, true, [&]() -> Result<std::uint32_t> {
          auto found = bfx_core::import::find_missing_photos(*app->db, *project);
          if (!found) return bfx_core::fail(found.error());
          auto removed = bfx_core::import::remove_photos(*app->db, *project, found->ids, group_ranker(shell));
          if (!removed) return removed;
          // Comes after the check on the removal, since photos that stay in the catalog must keep
          // their cached pictures.
          files::remove_cached(*app, *project, found->ids);
          return removed;
        });
      });
  table.add("rename_photo",
            [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project, Arg<"photoId", std::int64_t> photo,
               Arg<"name", std::string> name) -> Result<bfx_core::rename::RenameOutcome> {
              // A photo of another project is refused before any processing is paused.
              if (auto owned = bfx_core::rename::photo_in_project(*app->db, *project, *photo); !owned) {
                return bfx_core::fail(owned.error());
              }
              // Passing true resumes processing after a failed rename too.
              return files::paused<bfx_core::rename::RenameOutcome>(*app, *project, true, [&] {
                return bfx_core::rename::rename_photo(*app->db, *project, *photo, *name);
              });
            });
  table.add("remove_folder",
            [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project,
               Arg<"folderId", std::int64_t> folder) -> Status {
              // Passing false means a failed removal leaves processing stopped. The ids only serve
              // the cache step inside the change; the command itself answers with plain success or
              // the error.
              auto removed = files::paused<Ids>(*app, *project, false, [&]() -> Result<Ids> {
                auto ids = bfx_core::import::remove_folder(*app->db, *project, *folder);
                if (ids) files::remove_cached(*app, *project, *ids);
                return ids;
              });
              if (!removed) return bfx_core::fail(removed.error());
              return {};
            });
  table.add("project_drives", [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project) {
    return bfx_core::volumes::project_drives(*app->db, *project);
  });
  table.add("reveal_photo", [](App shell, Managed<state::AppState> app, Arg<"photoId", std::int64_t> photo) -> Status {
    // The path is taken from the catalog without asking whether the file is there. A file that has
    // moved away therefore fails later, in canonical_paths, with the path and the system's reason.
    auto detail = bfx_core::catalog::photos::detail(*app->db, *photo);
    if (!detail) return bfx_core::fail(detail.error());
    return files::reveal(shell.host(), {std::filesystem::path(detail->path)});
  });
  table.add("reveal_photos", [](App shell, Managed<state::AppState> app, Arg<"photoIds", Ids> ids) -> Status {
    // Originals that are not on this disk are left out and the rest are shown; the command fails
    // here only if none is left or the lookup fails.
    auto paths = files::files(*app, *ids);
    if (!paths) return bfx_core::fail(paths.error());
    return files::reveal(shell.host(), *paths);
  });
  table.add("share_photos",
            [](App shell, CallingWindow window, Managed<state::AppState> app, Arg<"photoIds", Ids> ids,
               Arg<"x", double> x, Arg<"y", double> y) -> Status {
              auto paths = files::files(*app, *ids);
              if (!paths) return bfx_core::fail(paths.error());
              // The paths go to the host as the lookup gave them, without the canonical step that
              // reveal takes.
              return files::as_other(shell.host().share(window.label, *paths, *x, *y));
            });
}

}  // namespace brimcott_framesift_lib::commands
