/*
 * Creates, reads, renames and deletes projects, and assembles each one from its row, a photo count
 * and its folder list. load does that assembly on an open connection; get and list wrap it in a
 * database read, and create, rename and mark_opened write first and then return the fresh state
 * through get. Names pass through validate_name before any write. An UPDATE on an unknown id is
 * not an SQL error, so rename and mark_opened look at the changed row count to report NotFound.
 */
#include "core/catalog/projects.hpp"

#include <fmt/format.h>

#include "core/catalog/names.hpp"
#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode.hpp"
#include "core/util/uuid.hpp"

namespace bfx_core::catalog::projects {

using json::Json;

Json ProjectFolder::to_json() const { return json_table().write(*this); }
Json Project::to_json() const { return json_table().write(*this); }

Result<std::string> validate_name(std::string_view name) {
  // Trimming comes first, so the length limit and the empty check apply to the text that is
  // stored; a name of spaces alone counts as empty.
  const std::string_view trimmed = util::trim_white_space(name);
  if (trimmed.empty()) {
    return fail(CoreError::invalid_input(i18n::tr("project name cannot be empty", "nama proyek tidak boleh kosong")));
  }
  // Counts Unicode scalars, not bytes: 120 two-byte letters take 240 bytes and still pass, while
  // 121 letters fail.
  if (util::scalar_count(trimmed) > kMaxNameChars) {
    return fail(
        CoreError::invalid_input(i18n::tr(fmt::format("project name is longer than {} characters", kMaxNameChars),
                                          fmt::format("nama proyek lebih dari {} karakter", kMaxNameChars))));
  }
  if (auto problem = names::control_problem(trimmed, {"project name", "nama proyek"})) return fail(*problem);
  return std::string(trimmed);
}

std::string not_found(std::int64_t project_id) {
  return i18n::tr(fmt::format("project {}", project_id), fmt::format("proyek {}", project_id));
}

CoreError not_found_error(std::int64_t project_id) { return CoreError::not_found(not_found(project_id)); }

std::optional<std::string> folder_detail(std::string_view status, const std::optional<std::string>& stored) {
  // The text is made at read time from the status, so whatever detail is stored for a missing
  // folder is not shown.
  if (status == "missing") {
    return i18n::tr("Folder is not reachable (disconnected drive or moved?)",
                    "Folder tidak dapat dijangkau (drive terputus atau dipindahkan?)");
  }
  return stored;
}

// An unknown project gives an empty list, not an error. The photo count is a subquery per folder,
// so a folder without photos still appears, with 0.
Result<std::vector<ProjectFolder>> folders(db::Connection& c, std::int64_t project_id) {
  return db::read_all(
      c,
      "SELECT f.id, f.path, f.recursive, f.added_at, f.last_scan_at, f.status, f.status_detail, "
      "(SELECT COUNT(*) FROM photos p WHERE p.folder_id = f.id) "
      "FROM project_folders f WHERE f.project_id = ?1 ORDER BY f.path ASC",
      [](db::RowReader& r) {
        ProjectFolder f;
        std::optional<std::string> detail;
        // Fills by position: the order here must match the SELECT list. The stored detail goes to
        // a local first because the shown text depends on the status.
        r.into(f.id, f.path, f.recursive, f.added_at, f.last_scan_at, f.status, detail, f.photo_count);
        f.status_detail = folder_detail(f.status, detail);
        return f;
      },
      project_id);
}

// An unknown id is a success holding nullopt; get turns that into NotFound, while list skips it.
Result<std::optional<Project>> load(db::Connection& c, std::int64_t project_id) {
  auto found = db::read_first(
      c,
      "SELECT id, uuid, name, description, created_at, updated_at, last_opened_at, scoring_preset, "
      "(SELECT COUNT(*) FROM photos WHERE project_id = projects.id) FROM projects WHERE id = ?1",
      db::columns(&Project::id, &Project::uuid, &Project::name, &Project::description, &Project::created_at,
                  &Project::updated_at, &Project::last_opened_at, &Project::scoring_preset, &Project::photo_count),
      project_id);
  // Passes on both a failed read and a missing row, so the folder query runs only for a project
  // that exists.
  if (!found || !*found) return found;
  auto list = folders(c, project_id);
  if (!list) return fail(list.error());
  (*found)->folders = std::move(*list);
  return found;
}

Result<Project> get(db::Database& db, std::int64_t project_id) {
  auto loaded = db.read([&](db::Connection& c) { return load(c, project_id); });
  if (!loaded) return fail(loaded.error());
  if (!*loaded) return fail(not_found_error(project_id));
  return std::move(**loaded);
}

// Recently used projects come first. One never opened is ranked by its last update: with
// updated_at 900 it precedes a project opened at 500. Equal times put the higher id first.
Result<std::vector<Project>> list(db::Database& db) {
  return db.read([&](db::Connection& c) -> Result<std::vector<Project>> {
    auto ids = db::read_values<std::int64_t>(
        c, "SELECT id FROM projects ORDER BY COALESCE(last_opened_at, updated_at) DESC, id DESC");
    if (!ids) return fail(ids.error());
    std::vector<Project> out;
    out.reserve(ids->size());
    // One load, and so one folder query, per project. The first failure fails the whole list.
    for (const std::int64_t id : *ids) {
      auto p = load(c, id);
      if (!p) return fail(p.error());
      if (*p) out.push_back(std::move(**p));
    }
    return out;
  });
}

Result<Project> create(db::Database& db, std::string_view name, std::optional<std::string_view> description) {
  auto valid = validate_name(name);
  if (!valid) return fail(valid.error());
  // Stays empty for an absent or blank description, so the column gets NULL, not an empty string.
  std::optional<std::string> desc;
  if (description) {
    const auto trimmed = util::trim_white_space(*description);
    if (!trimmed.empty()) desc = std::string(trimmed);
  }
  const std::int64_t now = util::now_ms();
  auto id = db.write([&](db::Connection& c) -> Result<std::int64_t> {
    auto uuid = util::uuid_v4();
    if (!uuid) return fail(uuid.error());
    // ?4 is used three times, so created, updated and opened times are equal and a new project
    // sorts as just opened.
    auto inserted = c.execute(
        "INSERT INTO projects (uuid, name, description, created_at, updated_at, last_opened_at) "
        "VALUES (?1, ?2, ?3, ?4, ?4, ?4)",
        *uuid, *valid, desc, now);
    if (!inserted) return fail(inserted.error());
    // Must be read on this connection, inside the same write, before another insert can change it.
    return c.last_insert_rowid();
  });
  if (!id) return fail(id.error());
  return get(db, *id);
}

Result<Project> rename(db::Database& db, std::int64_t project_id, std::string_view name) {
  auto valid = validate_name(name);
  if (!valid) return fail(valid.error());
  auto changed = db.write([&](db::Connection& c) {
    return c.execute("UPDATE projects SET name = ?1, updated_at = ?2 WHERE id = ?3", *valid, util::now_ms(),
                     project_id);
  });
  if (!changed) return fail(changed.error());
  if (*changed == 0) return fail(not_found_error(project_id));
  return get(db, project_id);
}

// Leaves updated_at alone: opening a project is not a change to it.
Result<Project> mark_opened(db::Database& db, std::int64_t project_id) {
  auto changed = db.write([&](db::Connection& c) {
    return c.execute("UPDATE projects SET last_opened_at = ?1 WHERE id = ?2", util::now_ms(), project_id);
  });
  if (!changed) return fail(changed.error());
  if (*changed == 0) return fail(not_found_error(project_id));
  return get(db, project_id);
}

// Moves the time forward only: with 500 stored, 300 keeps 500 and 800 gives 800; NULL counts as 0.
// Changing no row also returns success here.
Status raise_last_opened(db::Database& db, std::int64_t project_id, std::int64_t time_ms) {
  auto changed = db.write([&](db::Connection& c) {
    return c.execute("UPDATE projects SET last_opened_at = MAX(COALESCE(last_opened_at, 0), ?1) WHERE id = ?2", time_ms,
                     project_id);
  });
  if (!changed) return fail(changed.error());
  return {};
}

Result<std::string> remove(db::Database& db, std::int64_t project_id) {
  return db.write_scrubbed([&](db::Connection& c) -> Result<std::string> {
    // The uuid has to be read before the DELETE, as the row is gone afterwards.
    auto uuid = db::read_value<std::string>(c, "SELECT uuid FROM projects WHERE id = ?1", project_id);
    // A missing row gets the project's own message; other read errors pass through on the next
    // line.
    if (!uuid && uuid.error().is(ErrorKind::NotFound)) return fail(not_found_error(project_id));
    if (!uuid) return fail(uuid.error());
    auto deleted = c.execute("DELETE FROM projects WHERE id = ?1", project_id);
    if (!deleted) return fail(deleted.error());
    return std::move(*uuid);
  });
}

}  // namespace bfx_core::catalog::projects
