/*
 * Deletes cached files by part and by project, then brings the catalog in step with what is gone.
 * clear takes the project folders one at a time: it looks up the folder's uuid, narrows the parts
 * that may go, deletes files under a render pause, and afterwards resets the thumbnail state of
 * photos that lost a preview. The booth cache is handled apart, with neither pause nor catalog.
 * remove_orphans goes through the same list of folders but removes whole those whose uuid the
 * catalog lacks. A catalog error ends either run at once, and files deleted before it stay
 * deleted.
 */
#include "core/storage/clear.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "core/db/row.hpp"
#include "core/db/stage_states.hpp"
#include "core/import/folders.hpp"
#include "core/storage/unreachable.hpp"
#include "core/util/file.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::storage {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kTemporaryAgeMs = 3600 * 1000;

// Keeps "no such project" apart from a failed read: NotFound becomes an empty optional inside a
// success. Callers must test the Result first and the optional second, since taking an error for
// absence would let remove_orphans delete the folder of a live project.
Result<std::optional<std::int64_t>> project_of_uuid(db::Database& db, const std::string& uuid) {
  return db.read([&](db::Connection& c) -> Result<std::optional<std::int64_t>> {
    auto id = db::read_value<std::int64_t>(c, "SELECT id FROM projects WHERE uuid = ?1", uuid);
    if (id) return std::optional<std::int64_t>(*id);
    if (id.error().is(ErrorKind::NotFound)) return std::optional<std::int64_t>();
    return fail(id.error());
  });
}

// The photo id a cache file is named by: after any leading dots, the digits
// up to the first dot, with an optional sign.
std::optional<std::int64_t> photo_id_of(std::string_view name) {
  while (!name.empty() && name.front() == '.') name.remove_prefix(1);
  // Without a dot, find returns npos and the whole name is kept. "7.edited.jpg", ".7.jpg" and
  // "7.r1.a.png" all come down to "7".
  name = name.substr(0, name.find('.'));
  // from_chars accepts a minus sign but no plus, so the plus is taken off by hand.
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
  // The digits must fill the whole piece: "12a.jpg" stops at the "a" and a number too large for 64
  // bits sets ec, so neither yields an id.
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return id;
}

bool old_enough(const struct stat& own, std::int64_t now) {
  // The comparison is strict, so a file exactly 3,600,000 ms old still counts as young. A
  // modification time in the future gives a negative age and counts as young too.
  return now - util::system_time_ms(own.st_mtim) > kTemporaryAgeMs;
}

bool delete_file(const fs::path& path) { return ::unlink(path.c_str()) == 0; }

// Both id members are sets because one photo can own several files, such as a thumbnail and a
// preview, and must count once.
struct ProjectCleared {
  std::unordered_set<std::int64_t> previews_deleted;
  std::unordered_set<std::int64_t> kept;
  std::uint64_t freed = 0;
};

ProjectCleared clear_folder(const fs::path& folder, const std::vector<CachePart>& parts,
                            const std::unordered_set<std::int64_t>& unreachable_ids) {
  ProjectCleared out;
  const std::int64_t now = util::now_ms();
  // Deleting inside the visitor does not disturb the walk, because files reads a directory's names
  // in full before it visits the first of them.
  files(folder, [&](const fs::path& path, const struct stat& own) {
    if (!S_ISREG(own.st_mode)) return;
    auto relative = import::strip_root(path, folder);
    if (!relative) return;
    const std::optional<CachePart> part = part_of(*relative);
    if (!part || std::find(parts.begin(), parts.end(), *part) == parts.end()) return;
    const std::string name = path.filename().native();
    if (!util::is_valid_utf8(name)) return;
    // A write's temporary (the one naming scheme, or the ".tmp" names of
    // earlier versions) is no photo's file, whatever digits its name starts
    // with; a young one may still be written.
    const bool temporary = util::temporary_owner(name).has_value() || name.find(".tmp") != std::string::npos;
    std::optional<std::int64_t> id;
    if (temporary) {
      if (!old_enough(own, now)) return;
    } else {
      id = photo_id_of(name);
      if (!id) return;
      // The ids protect previews and edited pictures alone; full-size files and masks of the same
      // photo still go. Old temporaries never reach this test, so they are deleted whichever photo
      // they belong to.
      if ((*part == CachePart::Previews || *part == CachePart::Edited) && unreachable_ids.contains(*id)) {
        out.kept.insert(*id);
        return;
      }
    }
    // A file that could not be removed adds no bytes and no id, so its photo is not sent back to
    // pending on its account.
    if (!delete_file(path)) return;
    out.freed += static_cast<std::uint64_t>(own.st_size);
    // id is empty for a temporary, so removing one frees bytes without resetting a thumbnail.
    if (*part == CachePart::Previews && id) out.previews_deleted.insert(*id);
  });
  return out;
}

Status reset_thumbnails(db::Database& db, std::int64_t project_id, const std::unordered_set<std::int64_t>& ids) {
  return db.write([&](db::Connection& tx) -> Status {
    for (std::int64_t id : ids) {
      // The project_id condition keeps a stray file named by another project's photo id from
      // touching that photo. The thumb_state condition changes finished thumbnails only and leaves
      // a photo in another state as it is.
      static const std::string kSql = db::stage_sql(
          "UPDATE photos SET thumb_state = {pending} WHERE id = ?1 AND project_id = ?2 AND thumb_state = {done}");
      auto ok = tx.execute(kSql, id, project_id);
      if (!ok) return fail(ok.error());
    }
    return {};
  });
}

// Looks for event folders directly under booth and unlinks regular files inside them, so loose
// files, links and the emptied folders themselves remain. A booth folder that cannot be opened
// counts as zero bytes.
std::uint64_t clear_booth(const fs::path& cache_dir, const InUse& in_use, bool& kept_event) {
  std::uint64_t freed = 0;
  const fs::path booth = cache_dir / "booth";
  std::error_code ec;
  fs::directory_iterator it(booth, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path event = it->path();
    struct stat own {};
    if (::lstat(event.c_str(), &own) != 0 || !S_ISDIR(own.st_mode)) continue;
    const std::string name = event.filename().native();
    if (util::is_valid_utf8(name) && in_use.booth.contains(name)) {
      kept_event = true;
      continue;
    }
    files(event, [&](const fs::path& path, const struct stat& file) {
      if (!S_ISREG(file.st_mode)) return;
      auto relative = import::strip_root(path, event);
      if (!relative) return;
      // Each component is compared, so an inbox is spared at whatever depth below the event it
      // lies.
      for (const fs::path& component : *relative) {
        if (component == "camera-inbox") return;  // captures not yet taken in
      }
      if (delete_file(path)) freed += static_cast<std::uint64_t>(file.st_size);
    });
  }
  return freed;
}

}  // namespace

bool ClearRequest::has(CachePart part) const { return std::find(parts.begin(), parts.end(), part) != parts.end(); }

std::expected<ClearRequest, std::string> ClearRequest::from_json(const json::Json& value) {
  return json_table().read(value);
}

json::Json ClearOutcome::to_json() const { return json_table().write(*this); }

Result<ClearOutcome> clear(db::Database& db, const fs::path& cache_dir, const ClearRequest& request,
                           const InUse& in_use, const PauseRenders& pause) {
  ClearOutcome outcome;
  std::vector<CachePart> project_parts;
  // Going through a fixed list rather than the request drops repeats, and leaves Web out even when
  // it was asked for.
  for (CachePart part : {CachePart::Previews, CachePart::Full, CachePart::Edited, CachePart::Masks}) {
    if (request.has(part)) project_parts.push_back(part);
  }
  if (!project_parts.empty()) {
    std::optional<std::unordered_set<std::string>> filter;
    // No list means every project folder, while an empty list makes an empty filter that no folder
    // passes.
    if (request.projects) filter.emplace(request.projects->begin(), request.projects->end());
    for (const auto& [uuid, folder] : project_dirs(cache_dir)) {
      if (filter && !filter->contains(uuid)) continue;
      auto project = project_of_uuid(db, uuid);
      if (!project) return fail(project.error());
      std::vector<CachePart> parts = project_parts;
      std::unordered_set<std::int64_t> unreachable_ids;
      // A folder without a catalog row skips these protections: it has no project id to find in
      // use and no photos to look up.
      if (*project) {
        if (in_use.projects.contains(**project)) {
          const auto before = parts.size();
          std::erase_if(parts, [](CachePart p) { return p == CachePart::Previews || p == CachePart::Edited; });
          // Counts projects from which something was withheld. A request for Full alone leaves
          // parts unchanged, so a project in use is then not counted.
          if (parts.size() != before) outcome.kept_in_use++;
        }
        const bool protects = std::any_of(
            parts.begin(), parts.end(), [](CachePart p) { return p == CachePart::Previews || p == CachePart::Edited; });
        // The lookup is made only if previews or edited pictures are still to be cleared after the
        // in-use step, since no other part consults the ids.
        if (!request.include_unreachable && protects) {
          auto gone = unreachable(db, **project);
          if (!gone) return fail(gone.error());
          unreachable_ids = std::move(gone->photo_ids);
        }
      }
      ProjectCleared cleared;
      {
        // The inner block ends the pause before the catalog write below, so renders are held off
        // for the deletions and no longer. An empty pause function means no pause.
        RenderPause held = pause ? pause() : nullptr;
        cleared = clear_folder(folder, parts, unreachable_ids);
      }
      outcome.freed += cleared.freed;
      outcome.kept_unreachable += static_cast<std::uint32_t>(cleared.kept.size());
      if (*project && !cleared.previews_deleted.empty()) {
        if (auto reset = reset_thumbnails(db, **project, cleared.previews_deleted); !reset) return fail(reset.error());
        outcome.reset_projects.push_back(**project);
      }
    }
  }
  if (request.has(CachePart::Booth)) outcome.freed += clear_booth(cache_dir, in_use, outcome.kept_booth_event);
  return outcome;
}

Result<std::uint64_t> remove_orphans(db::Database& db, const fs::path& cache_dir, const PauseRenders& pause) {
  std::uint64_t freed = 0;
  for (const auto& [uuid, folder] : project_dirs(cache_dir)) {
    auto project = project_of_uuid(db, uuid);
    if (!project) return fail(project.error());
    if (*project) continue;
    RenderPause held = pause ? pause() : nullptr;
    // The size has to be taken before the removal, after which there is nothing left to measure.
    const std::uint64_t size = dir_size(folder);
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) return fail(CoreError::io(folder, ec));
    freed += size;
  }
  return freed;
}

}  // namespace bfx_core::storage
