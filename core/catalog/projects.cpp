#include "core/catalog/projects.hpp"

#include <fmt/format.h>

#include "core/catalog/names.hpp"
#include "core/i18n.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode.hpp"
#include "core/util/uuid.hpp"

namespace bfx_core::catalog::projects {

using json::Json;

namespace {
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace

Json ProjectFolder::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["path"] = path;
  j["recursive"] = recursive;
  j["addedAt"] = added_at;
  j["lastScanAt"] = opt(last_scan_at);
  j["status"] = status;
  j["statusDetail"] = opt(status_detail);
  j["photoCount"] = photo_count;
  return j;
}

Json Project::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["uuid"] = uuid;
  j["name"] = name;
  j["description"] = opt(description);
  j["createdAt"] = created_at;
  j["updatedAt"] = updated_at;
  j["lastOpenedAt"] = opt(last_opened_at);
  j["scoringPreset"] = scoring_preset;
  j["photoCount"] = photo_count;
  Json list = Json::array();
  for (const auto& f : folders) list.push_back(f.to_json());
  j["folders"] = std::move(list);
  return j;
}

Result<std::string> validate_name(std::string_view name) {
  const std::string_view trimmed = util::trim_white_space(name);
  if (trimmed.empty()) {
    return fail(CoreError::invalid_input(i18n::tr("project name cannot be empty", "nama proyek tidak boleh kosong")));
  }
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
  if (status == "missing") {
    return i18n::tr("Folder is not reachable (disconnected drive or moved?)",
                    "Folder tidak dapat dijangkau (drive terputus atau dipindahkan?)");
  }
  return stored;
}

ProjectFolder folder_from_row(const db::Statement& row) {
  ProjectFolder f;
  f.id = row.column_i64(0);
  f.path = row.column_text(1);
  f.recursive = row.column_i64(2) != 0;
  f.added_at = row.column_i64(3);
  f.last_scan_at = row.column_opt_i64(4);
  f.status = row.column_text(5);
  f.status_detail = folder_detail(f.status, row.column_opt_text(6));
  f.photo_count = row.column_i64(7);
  return f;
}

Result<std::vector<ProjectFolder>> folders(db::Connection& c, std::int64_t project_id) {
  return c.query_all(
      "SELECT f.id, f.path, f.recursive, f.added_at, f.last_scan_at, f.status, f.status_detail, "
      "(SELECT COUNT(*) FROM photos p WHERE p.folder_id = f.id) "
      "FROM project_folders f WHERE f.project_id = ?1 ORDER BY f.path ASC",
      folder_from_row, project_id);
}

Result<std::optional<Project>> load(db::Connection& c, std::int64_t project_id) {
  auto stmt = c.prepare_cached(
      "SELECT id, uuid, name, description, created_at, updated_at, last_opened_at, scoring_preset, "
      "(SELECT COUNT(*) FROM photos WHERE project_id = projects.id) FROM projects WHERE id = ?1");
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, project_id);
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<Project>{};
  Project p;
  p.id = stmt->column_i64(0);
  p.uuid = stmt->column_text(1);
  p.name = stmt->column_text(2);
  p.description = stmt->column_opt_text(3);
  p.created_at = stmt->column_i64(4);
  p.updated_at = stmt->column_i64(5);
  p.last_opened_at = stmt->column_opt_i64(6);
  p.scoring_preset = stmt->column_text(7);
  p.photo_count = stmt->column_i64(8);
  stmt->reset();
  auto list = folders(c, project_id);
  if (!list) return fail(list.error());
  p.folders = std::move(*list);
  return std::optional<Project>(std::move(p));
}

Result<Project> get(db::Database& db, std::int64_t project_id) {
  auto loaded = db.read([&](db::Connection& c) { return load(c, project_id); });
  if (!loaded) return fail(loaded.error());
  if (!*loaded) return fail(not_found_error(project_id));
  return std::move(**loaded);
}

Result<std::vector<Project>> list(db::Database& db) {
  return db.read([&](db::Connection& c) -> Result<std::vector<Project>> {
    auto ids = c.query_all("SELECT id FROM projects ORDER BY COALESCE(last_opened_at, updated_at) DESC, id DESC",
                           [](const db::Statement& s) { return s.column_i64(0); });
    if (!ids) return fail(ids.error());
    std::vector<Project> out;
    out.reserve(ids->size());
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
  std::optional<std::string> desc;
  if (description) {
    const auto trimmed = util::trim_white_space(*description);
    if (!trimmed.empty()) desc = std::string(trimmed);
  }
  const std::int64_t now = util::now_ms();
  auto id = db.write([&](db::Connection& c) -> Result<std::int64_t> {
    auto uuid = util::uuid_v4();
    if (!uuid) return fail(uuid.error());
    auto inserted = c.execute(
        "INSERT INTO projects (uuid, name, description, created_at, updated_at, last_opened_at) "
        "VALUES (?1, ?2, ?3, ?4, ?4, ?4)",
        *uuid, *valid, desc, now);
    if (!inserted) return fail(inserted.error());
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

Result<Project> mark_opened(db::Database& db, std::int64_t project_id) {
  auto changed = db.write([&](db::Connection& c) {
    return c.execute("UPDATE projects SET last_opened_at = ?1 WHERE id = ?2", util::now_ms(), project_id);
  });
  if (!changed) return fail(changed.error());
  if (*changed == 0) return fail(not_found_error(project_id));
  return get(db, project_id);
}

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
    auto stmt = c.prepare_cached("SELECT uuid FROM projects WHERE id = ?1");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, project_id);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(not_found_error(project_id));
    std::string uuid = stmt->column_text(0);
    stmt->reset();
    auto deleted = c.execute("DELETE FROM projects WHERE id = ?1", project_id);
    if (!deleted) return fail(deleted.error());
    return uuid;
  });
}

}  // namespace bfx_core::catalog::projects
