/*
 * Turns one finished session into a numbered folder of moved files plus a changed catalog row. The
 * session and its event are loaded first, then the marker and the session folder are made, then
 * each file goes through move_one, which reports the new path or none. New paths replace the old
 * ones in local copies, and `removed` gathers old paths. One closing write stores the new paths
 * and takes the photos known under the gathered ones out of the event's project.
 */
#include "core/booth/store/deletion.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/booth/store/events.hpp"
#include "core/booth/store/sessions.hpp"
#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/util/place.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::booth::store {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxTries = 100000;

// Uses lstat, which doesn't follow links, so a dangling symbolic link still counts as a taken
// name.
bool entry_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Status make_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(CoreError::io(folder, ec));
  return {};
}

// "0007", else "0007 (2)", "0007 (3)" …: made with one mkdir each, so a
// folder that appears meanwhile is never shared.
Result<fs::path> new_session_folder(const fs::path& deleted, std::int64_t number) {
  const std::string base = fmt::format("{:04}", number);
  for (int n = 1; n < kMaxTries; ++n) {
    const fs::path folder = deleted / (n == 1 ? base : fmt::format("{} ({})", base, n));
    if (::mkdir(folder.c_str(), 0777) == 0) return folder;
    // Only a taken name moves on to the next number. Another failure, such as a missing parent
    // folder or no permission, is returned at once, as a new name wouldn't help.
    if (errno != EEXIST) return fail(CoreError::io_errno(folder, errno));
  }
  return fail(CoreError::io_errno(deleted / base, EEXIST));
}

// The folder part of `path` below `event`, or none when it lies elsewhere.
std::optional<fs::path> below(const fs::path& path, const fs::path& event) {
  const fs::path rel = path.lexically_relative(event);
  // For event /e, /e/raw/a.dng gives raw/a.dng, while /x/a.dng gives ../x/a.dng and so none. The
  // comparison is on the text of the paths alone, without resolving links.
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return rel;
}

// Moves one file into the session folder, into the subfolder it had below the
// event folder; the name is made free by counting "stem (n).ext" from 1, and
// the move never replaces an entry. None when no regular file is there.
Result<std::optional<std::string>> move_one(const fs::path& file, const fs::path& event, const fs::path& session) {
  // A file already gone is skipped and is no error, which lets a repeated deletion pass over what
  // an earlier attempt moved.
  if (!regular_file_at(file)) return std::optional<std::string>();
  fs::path folder = session;
  if (auto rel = below(file, event)) folder = session / rel->parent_path();
  if (auto made = make_folders(folder); !made) return fail(made.error());
  const fs::path name(util::to_valid_utf8(file.filename().native()));
  const std::string stem = name.stem().native();
  const std::string ext = name.extension().native();
  for (int n = 0; n < kMaxTries; ++n) {
    const fs::path target = folder / (n == 0 ? name.native() : fmt::format("{} ({}){}", stem, n, ext));
    if (entry_at(target)) continue;
    const int moved = util::move_without_replacing(file, target);
    if (moved == 0) return std::optional<std::string>(util::to_valid_utf8(target.native()));
    // The name was taken between the check above and the move, so the next number is tried: a.jpg,
    // then a (1).jpg, then a (2).jpg.
    if (moved == EEXIST) continue;
    return fail(CoreError::io_errno(file, moved));
  }
  return fail(CoreError::io_errno(file, EEXIST));
}

}  // namespace

Result<DeletedSession> delete_session(db::Database& db, std::int64_t session_id, const import::GroupRanker& ranker) {
  auto session = get_session(db, session_id);
  if (!session) return fail(session.error());
  if (!session->finished()) {
    return fail(CoreError::invalid_input(
        i18n::tr("Only a finished session can be deleted.", "Hanya sesi yang sudah selesai yang dapat dihapus.")));
  }
  auto event = get_event(db, session->event_id);
  if (!event) return fail(event.error());
  const fs::path deleted = event->folder / "deleted";
  if (auto made = make_folders(deleted); !made) return fail(made.error());
  const fs::path marker = deleted / bfx_core::booth::kPrintsMarkerName;
  // The marker is put in place before the first file arrives, so that no moved photo lies in the
  // folder unmarked.
  if (!entry_at(marker)) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(kDeletedMarkerText.data());
    auto written = util::write_new_file(marker, std::span<const std::uint8_t>(bytes, kDeletedMarkerText.size()));
    // A marker made meanwhile by another deletion is as good as ours.
    if (!written && !entry_at(marker)) return fail(written.error());
  }
  auto folder = new_session_folder(deleted, session->number);
  if (!folder) return fail(folder.error());

  std::vector<std::string> removed;
  auto photos = session->photos;
  for (auto& photo : photos) {
    auto moved = move_one(photo.path, event->folder, *folder);
    if (!moved) return fail(moved.error());
    if (*moved) {
      // The old path is noted before it is overwritten, because the project's photo rows are
      // looked up by it below.
      removed.push_back(photo.path);
      photo.path = **moved;
    }
    if (photo.raw_path) {
      auto raw = move_one(*photo.raw_path, event->folder, *folder);
      if (!raw) return fail(raw.error());
      if (*raw) {
        removed.push_back(*photo.raw_path);
        photo.raw_path = **raw;
      }
    }
  }
  std::optional<std::string> composite = session->composite_path;
  if (composite) {
    auto moved = move_one(*composite, event->folder, *folder);
    if (!moved) return fail(moved.error());
    if (*moved) {
      removed.push_back(*composite);
      composite = **moved;
    }
  }
  // The print sheet's old path stays out of `removed`, so no photo row is looked up for it.
  std::optional<std::string> print = session->print_path;
  if (print) {
    auto moved = move_one(*print, event->folder, *folder);
    if (!moved) return fail(moved.error());
    if (*moved) print = **moved;
  }

  std::error_code ec;
  const fs::path resolved = fs::canonical(event->folder, ec);
  // Gives a second spelling to search photo rows by. If /e is a link to /data/e, then /e/a.jpg is
  // also searched as /data/e/a.jpg. When the folder can't be resolved, or the path lies outside
  // it, the path comes back unchanged and both search terms are equal.
  const auto rerooted = [&](const std::string& path) {
    if (ec) return path;
    auto rel = below(path, event->folder);
    return rel ? util::to_valid_utf8((resolved / *rel).native()) : path;
  };
  const std::string photos_text = photos_json(photos);
  auto written = db.write([&](db::Connection& tx) -> Status {
    auto n = tx.execute(
        "UPDATE booth_sessions SET status = 'deleted', photos_json = ?2, composite_path = ?3, print_path = ?4 WHERE "
        "id = ?1",
        session_id, photos_text, composite, print);
    if (!n) return fail(n.error());
    // Without a project there are no photo rows to look up, and the session update stands alone.
    if (!event->project_id) return {};
    std::vector<std::int64_t> ids;
    for (const auto& path : removed) {
      auto found =
          db::read_values<std::int64_t>(tx, "SELECT id FROM photos WHERE project_id = ?1 AND (path = ?2 OR path = ?3)",
                                        *event->project_id, path, rerooted(path));
      if (!found) return fail(found.error());
      ids.insert(ids.end(), found->begin(), found->end());
    }
    if (ids.empty()) return {};
    auto gone = import::remove_photos_in(tx, *event->project_id, ids, ranker);
    if (!gone) return fail(gone.error());
    return {};
  });
  if (!written) return fail(written.error());
  return DeletedSession{*folder, session->number};
}

}  // namespace bfx_core::booth::store
