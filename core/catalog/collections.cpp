/*
 * Keeps named photo sets in two tables: collections holds the names per project, and
 * collection_photos links photos to them. Each change runs its statements inside one db.write
 * callback, and listing goes through db.read. Names pass through validate before create or rename
 * opens its write, so a bad name never reaches the database. Failures travel back as error
 * results, and add and remove report just the ids whose rows really changed.
 */
#include "core/catalog/collections.hpp"

#include <fmt/format.h>

#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::catalog::collections {

namespace {
CoreError not_found(std::int64_t id) {
  return CoreError::not_found(i18n::tr(fmt::format("collection {}", id), fmt::format("koleksi {}", id)));
}
}  // namespace

json::Json Collection::to_json() const { return json_table().write(*this); }

Result<std::string> validate(std::string_view name) {
  const std::string_view trimmed = util::trim_white_space(name);
  // The limit counts code points, not bytes: 80 letters "é" take 160 bytes in UTF-8 and still
  // pass. Trimming comes first, so a name of blanks alone counts as empty.
  if (trimmed.empty() || util::scalar_count(trimmed) > kMaxNameChars) {
    return fail(CoreError::invalid_input(
        i18n::tr("collection names must be 1\u201380 characters", "nama koleksi harus 1\u201380 karakter")));
  }
  // Copied because trimmed is only a view into the caller's text.
  return std::string(trimmed);
}

Result<Collection> create(db::Database& db, std::int64_t project_id, std::string_view name) {
  auto trimmed = validate(name);
  if (!trimmed) return fail(trimmed.error());
  const std::int64_t now = util::now_ms();
  return db.write([&](db::Connection& c) -> Result<Collection> {
    // NOCASE folds ASCII letters only: "Trip" clashes with an existing "trip", while "É" and "é"
    // count as different names.
    auto stmt = c.prepare_cached("SELECT id FROM collections WHERE project_id = ?1 AND name = ?2 COLLATE NOCASE");
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(project_id, *trimmed);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) {
      return fail(
          CoreError::invalid_input(i18n::tr(fmt::format("a collection named \u201c{}\u201d already exists", *trimmed),
                                            fmt::format("koleksi bernama \u201c{}\u201d sudah ada", *trimmed))));
    }
    auto inserted = c.execute("INSERT INTO collections (project_id, name, created_at) VALUES (?1, ?2, ?3)", project_id,
                              *trimmed, now);
    if (!inserted) return fail(inserted.error());
    // Filled by position, so the values must follow the member order name, id, count, created_at.
    // The last three share one type, and the compiler would not notice a swap.
    return Collection{*trimmed, c.last_insert_rowid(), 0, now};
  });
}

Status rename(db::Database& db, std::int64_t collection_id, std::string_view name) {
  auto trimmed = validate(name);
  if (!trimmed) return fail(trimmed.error());
  return db.write([&](db::Connection& c) -> Status {
    auto changed = c.execute("UPDATE collections SET name = ?2 WHERE id = ?1", collection_id, *trimmed);
    if (!changed) return fail(changed.error());
    // SQLite counts matched rows even when the value stays the same, so zero means an unknown id,
    // not an unchanged name.
    if (*changed == 0) return fail(not_found(collection_id));
    return {};
  });
}

Status delete_collection(db::Database& db, std::int64_t collection_id) {
  return db.write([&](db::Connection& c) -> Status {
    auto deleted = c.execute("DELETE FROM collections WHERE id = ?1", collection_id);
    if (!deleted) return fail(deleted.error());
    return {};
  });
}

Result<std::vector<Collection>> list(db::Database& db, std::int64_t project_id) {
  return db.read([&](db::Connection& c) {
    // The column list must follow the SELECT order, which differs from the struct's member order.
    // The subquery gives 0 for a collection without photos.
    return db::read_all(
        c,
        "SELECT c.id, c.name, (SELECT count(*) FROM collection_photos cp WHERE cp.collection_id = c.id), c.created_at\n"
        "FROM collections c WHERE c.project_id = ?1 ORDER BY c.name COLLATE NOCASE",
        db::columns(&Collection::id, &Collection::name, &Collection::count, &Collection::created_at), project_id);
  });
}

Result<std::vector<std::int64_t>> add(db::Database& db, std::int64_t collection_id,
                                      std::span<const std::int64_t> photo_ids) {
  return db.write([&](db::Connection& c) -> Result<std::vector<std::int64_t>> {
    auto project = db::read_value<std::int64_t>(c, "SELECT project_id FROM collections WHERE id = ?1", collection_id);
    if (!project) {
      // A missing row becomes the translated message with the id; other database errors pass
      // through unchanged.
      if (project.error().is(ErrorKind::NotFound)) return fail(not_found(collection_id));
      return fail(project.error());
    }
    // Read once, so all photos added by one call share the same added_at.
    const std::int64_t now = util::now_ms();
    auto member = c.prepare_cached("SELECT 1 FROM photos WHERE id = ?1 AND project_id = ?2");
    if (!member) return fail(member.error());
    auto insert = c.prepare_cached(
        "INSERT OR IGNORE INTO collection_photos (collection_id, photo_id, added_at) VALUES (?1, ?2, ?3)");
    if (!insert) return fail(insert.error());
    std::vector<std::int64_t> added;
    for (const std::int64_t id : photo_ids) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so each
      // round resets first.
      member->reset();
      member->bind_all(id, *project);
      auto found = member->step();
      if (!found) return fail(found.error());
      // An unknown photo, or one from another project, is skipped without failing the rest.
      if (!*found) continue;
      insert->reset();
      insert->bind_all(collection_id, id, now);
      if (auto ok = insert->run(); !ok) return fail(ok.error());
      // An ignored insert changes no row. With 9 already a member, adding 5, 9 returns just 5.
      if (insert->changes() > 0) added.push_back(id);
    }
    return added;
  });
}

Result<std::vector<std::int64_t>> remove(db::Database& db, std::int64_t collection_id,
                                         std::span<const std::int64_t> photo_ids) {
  return db.write([&](db::Connection& c) -> Result<std::vector<std::int64_t>> {
    auto stmt = c.prepare_cached("DELETE FROM collection_photos WHERE collection_id = ?1 AND photo_id = ?2");
    if (!stmt) return fail(stmt.error());
    std::vector<std::int64_t> removed;
    for (const std::int64_t id : photo_ids) {
      stmt->reset();
      stmt->bind_all(collection_id, id);
      if (auto ok = stmt->run(); !ok) return fail(ok.error());
      // An id given twice is reported once, since the second delete finds nothing. An unknown
      // collection therefore gives an empty list, whereas add fails.
      if (stmt->changes() > 0) removed.push_back(id);
    }
    return removed;
  });
}

std::vector<photos::LibraryFilter> library_filters() {
  // The condition refers to the photo row as p, so the query that takes it in must use that alias.
  return {
      photos::member_section("collection", "p.id IN (SELECT photo_id FROM collection_photos WHERE collection_id = ?)",
                             &photos::PhotoQuery::collection_id, "collection id required", "id koleksi diperlukan")};
}

}  // namespace bfx_core::catalog::collections
