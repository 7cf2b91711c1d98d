/*
 * Takes chosen photos out of a project, with or without moving their files to the Trash.
 * delete_photos reads all of the project's photos, picks out the requested ones, deals with the
 * disk or the exclusion list, and hands the ids to remove_photos last. On the Trash path that
 * order matters: if remove_photos fails after the files have moved, a repeated call finds them
 * absent from a reachable folder and still counts them as gone.
 */
#include "core/import/trash.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>
#include <unordered_set>

#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/import/disk.hpp"
#include "core/import/folders.hpp"
#include "core/import/removal.hpp"
#include "core/log.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::import {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTrashTarget = "bfx_core::import";
constexpr std::string_view kTrashPrefix = "Error during a `trash` operation: ";

std::string gio_kind(const GError* error) {
  // GError codes are numbered per domain, so the same number from another domain would mean
  // something else.
  if (error->domain != G_IO_ERROR) return "Other";
  switch (error->code) {
    case G_IO_ERROR_NOT_FOUND:
      return "NotFound";
    case G_IO_ERROR_PERMISSION_DENIED:
      return "PermissionDenied";
    case G_IO_ERROR_NOT_SUPPORTED:
      return "NotSupported";
    case G_IO_ERROR_NO_SPACE:
      return "NoSpace";
    case G_IO_ERROR_READ_ONLY:
      return "ReadOnly";
    case G_IO_ERROR_BUSY:
      return "Busy";
    default:
      return "Other";
  }
}

// Uses the same labels as gio_kind, so both ways move_to_trash can fail read alike: prefix, kind,
// then detail.
std::string errno_kind(int code) {
  switch (code) {
    case ENOENT:
      return "NotFound";
    case EACCES:
    case EPERM:
      return "PermissionDenied";
    default:
      return "Other";
  }
}

struct Target {
  std::int64_t id;
  std::string path;
  std::string file_name;
  // Checked once, before any file is touched; tells a deleted file from one on an absent drive.
  bool folder_reachable;
};

struct ProjectPhoto {
  std::int64_t id;
  std::string path;
};

// The path without its extension, lower-cased, for comparing sidecar owners.
std::string stem_key(const std::string& path) {
  // Only the last extension goes: "/a/IMG_1.CR2" and "/a/img_1.jpg" both give "/a/img_1".
  fs::path p(path);
  return lower_case((p.parent_path() / p.stem()).native());
}

std::string with_extension(const std::string& path, std::string_view extension) {
  fs::path p(path);
  p.replace_extension(extension);
  return p.native();
}

std::string unreachable_message() {
  return i18n::tr("its folder cannot be reached (a disconnected drive?)",
                  "foldernya tidak dapat dijangkau (drive terputus?)");
}

}  // namespace

json::Json DeleteFailure::to_json() const { return json_table().write(*this); }

json::Json DeleteOutcome::to_json() const { return json_table().write(*this); }

std::expected<void, std::string> move_to_trash(const fs::path& path) {
  // The Trash works on the real file, so a path that no longer resolves fails here.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) {
    // Saved first, as building the message may overwrite errno.
    const int code = errno;
    return std::unexpected(
        fmt::format("{}{}: {}", kTrashPrefix, errno_kind(code), error::SystemError::from_errno(code).text()));
  }
  GFile* file = g_file_new_for_path(real.get());
  GError* error = nullptr;
  const gboolean moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (moved) return {};
  std::string reason = error ? fmt::format("{}: {}", gio_kind(error), error->message) : "Other: unknown error";
  if (error) g_error_free(error);
  return std::unexpected(std::string(kTrashPrefix) + util::to_valid_utf8(reason));
}

Result<DeleteOutcome> delete_photos(db::Database& db, std::int64_t project_id,
                                    const std::vector<std::int64_t>& photo_ids, bool to_trash,
                                    const GroupRanker& ranker) {
  const std::unordered_set<std::int64_t> wanted(photo_ids.begin(), photo_ids.end());
  struct Row {
    std::int64_t id;
    std::string path;
    std::string file_name;
    std::string folder;
  };
  // Reads every photo, not just the wanted ones, because the sidecar step must know which stems
  // stay in use. The id order carries through to `failed`.
  auto rows = db.read([&](db::Connection& c) {
    return db::read_all(c,
                        "SELECT p.id, p.path, p.file_name, f.path FROM photos p JOIN project_folders f ON f.id = "
                        "p.folder_id WHERE p.project_id = ?1 ORDER BY p.id",
                        db::columns(&Row::id, &Row::path, &Row::file_name, &Row::folder), project_id);
  });
  if (!rows) return fail(rows.error());

  std::vector<Target> targets;
  std::vector<ProjectPhoto> everyone;
  for (Row& row : *rows) {
    // Must come before the next push, which moves the path out of the row.
    if (wanted.contains(row.id)) targets.push_back({row.id, row.path, row.file_name, is_directory(row.folder)});
    everyone.push_back({row.id, std::move(row.path)});
  }

  DeleteOutcome outcome;
  if (!to_trash) {
    const std::int64_t now = util::now_ms();
    // Exclusions are stored before the rows are removed; the other way round, a failure in between
    // would leave the files open to being imported again by a scan.
    auto recorded = db.write([&](db::Connection& tx) -> Status {
      for (const Target& t : targets) {
        auto ok =
            tx.execute("INSERT OR REPLACE INTO excluded_files (project_id, path, excluded_at) VALUES (?1, ?2, ?3)",
                       project_id, t.path, now);
        if (!ok) return fail(ok.error());
      }
      return {};
    });
    if (!recorded) return fail(recorded.error());
    std::vector<std::int64_t> ids;
    for (const Target& t : targets) ids.push_back(t.id);
    auto removed = remove_photos(db, project_id, ids, ranker);
    if (!removed) return fail(removed.error());
    outcome.removed = *removed;
    return outcome;
  }

  // Points into `targets`, which must not grow or be reordered from here on.
  std::vector<const Target*> gone;
  for (const Target& t : targets) {
    struct stat st {};
    if (::stat(t.path.c_str(), &st) == 0) {
      if (auto moved = move_to_trash(t.path); moved) {
        gone.push_back(&t);
      } else {
        // Left out of `gone`, so its row and its sidecars stay as well.
        outcome.failed.push_back({t.id, t.file_name, moved.error()});
      }
      continue;
    }
    const int code = errno;
    // Only "no such file" in a folder that is there means the file is gone;
    // any other failure to ask leaves the photo where it is.
    const bool absent = code == ENOENT || code == ENOTDIR;
    // A disconnected drive also answers ENOENT, so absence counts only when the folder is there.
    // EACCES in a reachable folder falls to the last branch and is reported.
    if (absent && t.folder_reachable) {
      gone.push_back(&t);
    } else if (!t.folder_reachable) {
      outcome.failed.push_back({t.id, t.file_name, unreachable_message()});
    } else {
      outcome.failed.push_back(
          {t.id, t.file_name, fmt::format("{}{}", kTrashPrefix, CoreError::io_errno(t.path, code).user_message())});
    }
  }

  std::unordered_set<std::int64_t> gone_ids;
  for (const Target* t : gone) gone_ids.insert(t->id);
  // Photos that failed above count as staying too. If IMG_1.JPG goes while IMG_1.CR2 stays,
  // IMG_1.JPG.xmp is moved but the shared IMG_1.xmp is kept.
  std::unordered_set<std::string> staying_stems;
  for (const ProjectPhoto& p : everyone) {
    if (!gone_ids.contains(p.id)) staying_stems.insert(stem_key(p.path));
  }
  for (const Target* t : gone) {
    std::vector<std::string> candidates{t->path + ".xmp"};
    if (!staying_stems.contains(stem_key(t->path))) {
      candidates.push_back(with_extension(t->path, "xmp"));
      candidates.push_back(with_extension(t->path, "XMP"));
    }
    for (const std::string& sidecar : candidates) {
      // Checked just before each move: two departing photos with one stem list the same sidecar,
      // and the second finds it already gone.
      if (!is_regular_file(sidecar)) continue;
      // Only logged, since the photo's own file is already gone and its row must still follow.
      if (auto moved = move_to_trash(sidecar); !moved) {
        log::warn(kTrashTarget, "could not move a sidecar to the Trash", {{"path", sidecar}, {"error", moved.error()}});
      }
    }
  }

  std::vector<std::int64_t> ids;
  for (const Target* t : gone) ids.push_back(t->id);
  auto removed = remove_photos(db, project_id, ids, ranker);
  if (!removed) return fail(removed.error());
  outcome.removed = *removed;
  // Includes photos whose file was already missing, but no sidecars: one moved, one missing and
  // one refused give 2 here and one entry in `failed`.
  outcome.trashed = static_cast<std::uint32_t>(gone.size());
  return outcome;
}

}  // namespace bfx_core::import
