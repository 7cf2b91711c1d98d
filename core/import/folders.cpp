/*
 * Keeps a project's list of folders free of overlaps with recursive ones. add_folder first
 * resolves the path on disk, then compares it with the stored rows inside one write and either
 * reuses a row, widens it or inserts a new one. When a recursive folder is added or widened,
 * adopt_covered moves the photos of the folders below it over and deletes their rows. strip_root
 * decides what lies below what.
 */
#include "core/import/folders.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::import {

namespace fs = std::filesystem;

// Replaces invalid bytes, so the text is for storing, comparing and showing; it may differ from
// the name on disk.
std::string path_text(const fs::path& path) { return util::to_valid_utf8(path.native()); }

// Compares whole components, so /a/bc is not under /a/b. /a/b/c under /a gives b/c, equal paths
// give an empty path, and a path outside root gives nullopt.
std::optional<fs::path> strip_root(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (const fs::path& r : root) {
    if (r.empty()) continue;  // a trailing separator of root
    if (p == path.end() || *p != r) return std::nullopt;
    ++p;
  }
  fs::path rest;
  for (; p != path.end(); ++p) {
    // Appending an empty component would leave a trailing separator on the result.
    if (!p->empty()) rest /= *p;
  }
  return rest;
}

Result<fs::path> validate_folder(const fs::path& path) {
  const std::string& given = path.native();
  if (given.empty() || given.front() != '/') {
    const std::string shown = util::to_valid_utf8(given);
    return fail(CoreError::invalid_input(
        i18n::tr("'" + shown + "' is not an absolute path", "'" + shown + "' bukan jalur absolut")));
  }
  // realpath allocates the result with malloc, hence the free deleter. It resolves links and dots,
  // so different spellings of one folder end up as the same text.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(given.c_str(), nullptr), &std::free);
  if (!resolved) return fail(CoreError::io_errno(path, errno));
  fs::path canonical(resolved.get());
  struct stat st {};
  if (::stat(canonical.c_str(), &st) != 0) return fail(CoreError::io_errno(canonical, errno));
  if (!S_ISDIR(st.st_mode)) {
    const std::string shown = path_text(canonical);
    return fail(CoreError::invalid_input(i18n::tr("'" + shown + "' is not a folder", "'" + shown + "' bukan folder")));
  }
  // Opening the folder tests that it can be read, which a successful stat doesn't show.
  DIR* dir = ::opendir(canonical.c_str());
  if (!dir) return fail(CoreError::io_errno(canonical, errno));
  ::closedir(dir);
  return canonical;
}

namespace {

Result<std::vector<FolderRow>> read_rows(db::Connection& c, std::int64_t project_id, bool ordered) {
  const char* sql = ordered
                        ? "SELECT id, path, recursive, status FROM project_folders WHERE project_id = ?1 ORDER BY id"
                        : "SELECT id, path, recursive, status FROM project_folders WHERE project_id = ?1";
  return db::read_all(c, sql, db::columns(&FolderRow::id, &FolderRow::path, &FolderRow::recursive, &FolderRow::status),
                      project_id);
}

}  // namespace

Status move_photos(db::Connection& tx, std::int64_t project_id, std::int64_t from, std::int64_t to,
                   const fs::path& relative) {
  std::string prefix = path_text(relative);
  for (char& ch : prefix) {
    if (ch == '\\') ch = '/';
  }
  // rel_path is relative to the owning folder, so it gains the part between the two: when /a takes
  // over /a/b, x.jpg becomes b/x.jpg. The relative path must not be empty, or the result would
  // begin with a slash.
  auto moved = tx.execute(
      "UPDATE photos SET folder_id = ?3, rel_path = ?4 || '/' || rel_path WHERE project_id = ?1 AND folder_id = ?2",
      project_id, from, to, prefix);
  if (!moved) return fail(moved.error());
  return {};
}

Status adopt_covered(db::Connection& tx, std::int64_t project_id, std::int64_t new_folder_id, const fs::path& root,
                     const std::vector<FolderRow>& folders) {
  for (const FolderRow& row : folders) {
    if (row.id == new_folder_id) continue;
    auto rest = strip_root(fs::path(row.path), root);
    if (!rest || rest->empty()) continue;
    // The photos move first, so none still refers to the old folder when its row is deleted.
    if (auto ok = move_photos(tx, project_id, row.id, new_folder_id, *rest); !ok) return ok;
    auto deleted = tx.execute("DELETE FROM project_folders WHERE id = ?1", row.id);
    if (!deleted) return fail(deleted.error());
  }
  return {};
}

Result<std::int64_t> add_folder(db::Database& db, std::int64_t project_id, const fs::path& path, bool recursive) {
  auto canonical = validate_folder(path);
  if (!canonical) return fail(canonical.error());
  const std::string text = path_text(*canonical);
  return db.write([&](db::Connection& tx) -> Result<std::int64_t> {
    auto rows = read_rows(tx, project_id, false);
    if (!rows) return fail(rows.error());
    for (const FolderRow& row : *rows) {
      if (row.path == text) {
        // A non-recursive request is already met by the existing row, whatever its kind. Only a
        // recursive request on a non-recursive row widens it and sets it to pending again.
        if (!recursive || row.recursive) return row.id;
        auto upgraded =
            tx.execute("UPDATE project_folders SET recursive = 1, status = 'pending' WHERE id = ?1", row.id);
        if (!upgraded) return fail(upgraded.error());
        if (auto ok = adopt_covered(tx, project_id, row.id, *canonical, *rows); !ok) return fail(ok.error());
        return row.id;
      }
      if (row.recursive) {
        auto rest = strip_root(*canonical, fs::path(row.path));
        // A recursive folder above already covers this one, so its id is returned and nothing is
        // inserted. A non-recursive parent doesn't count.
        if (rest && !rest->empty()) return row.id;
      }
    }
    auto inserted = tx.execute(
        "INSERT INTO project_folders (project_id, path, recursive, added_at, status) VALUES (?1, ?2, ?3, ?4, "
        "'pending')",
        project_id, text, recursive, util::now_ms());
    if (!inserted) return fail(inserted.error());
    const std::int64_t id = tx.last_insert_rowid();
    if (recursive) {
      // The rows were read before the insert, so they hold just the older folders.
      if (auto ok = adopt_covered(tx, project_id, id, *canonical, *rows); !ok) return fail(ok.error());
    }
    return id;
  });
}

Result<std::vector<FolderRow>> folders(db::Database& db, std::int64_t project_id) {
  return db.read([&](db::Connection& c) { return read_rows(c, project_id, true); });
}

}  // namespace bfx_core::import
