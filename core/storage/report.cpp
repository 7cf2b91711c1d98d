/*
 * Measures the cache folder and joins the sizes with the catalog's projects. report reads the
 * project rows first, then walks each project folder, adding regular files to their part, and
 * fills in id, name and photo counts where the uuid is known. count_top_level adds what lies
 * outside those folders, using the set of folders already listed so that they are not counted
 * twice. The grand total has to wait until both passes have filled the sizes.
 */
#include "core/storage/report.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <unordered_map>

#include "core/db/row.hpp"
#include "core/import/folders.hpp"
#include "core/storage/unreachable.hpp"

namespace bfx_core::storage {

namespace fs = std::filesystem;

namespace {

struct CatalogProject {
  std::int64_t id = 0;
  std::string name;
  std::uint32_t photos = 0;
};

// What one top-level entry of the cache folder adds: a folder its files, a
// file its size, anything else nothing.
std::uint64_t entry_size(const fs::path& path) {
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) return 0;
  if (S_ISDIR(own.st_mode)) return dir_size(path);
  if (S_ISREG(own.st_mode)) return static_cast<std::uint64_t>(own.st_size);
  return 0;
}

// Adds to sizes without clearing them, so it can run after the project sums. A listing that fails
// leaves out the remaining entries and keeps what was added so far.
void count_top_level(const fs::path& cache_dir, const std::set<fs::path>& project_folders, PartSizes& sizes) {
  std::error_code ec;
  fs::directory_iterator it(cache_dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    const std::string name = path.filename().native();
    struct stat own {};
    const bool is_dir = ::lstat(path.c_str(), &own) == 0 && S_ISDIR(own.st_mode);
    if (name == "booth") {
      sizes.booth += entry_size(path);
    } else if (name == "WebKit") {
      sizes.web += entry_size(path);
    } else if (name == "projects" && is_dir) {
      std::error_code inner_ec;
      fs::directory_iterator inner(path, inner_ec);
      if (inner_ec) continue;
      for (; inner != fs::directory_iterator(); inner.increment(inner_ec)) {
        if (inner_ec) break;
        // The lookup works because project_dirs builds its paths the same way, as the cache
        // folder, "projects" and the entry name.
        if (project_folders.contains(inner->path())) continue;
        struct stat stray {};
        if (::lstat(inner->path().c_str(), &stray) != 0) continue;
        // What reaches this line was not listed by project_dirs: loose files, links, and folders
        // whose names are not UTF-8. A link adds its own size, not its target's.
        sizes.other += S_ISDIR(stray.st_mode) ? dir_size(inner->path()) : static_cast<std::uint64_t>(stray.st_size);
      }
    } else {
      sizes.other += entry_size(path);
    }
  }
}

}  // namespace

json::Json ProjectStorage::to_json() const { return json_table().write(*this); }

json::Json StorageReport::to_json() const { return json_table().write(*this); }

Result<StorageReport> report(db::Database& db, const fs::path& cache_dir, const fs::path& data_dir) {
  auto rows = db.read([](db::Connection& c) {
    return db::read_all(
        c, "SELECT uuid, id, name, (SELECT count(*) FROM photos p WHERE p.project_id = projects.id) FROM projects",
        [](db::RowReader& r) {
          std::pair<std::string, CatalogProject> row;
          std::int64_t photos = 0;
          r.into(row.first, row.second.id, row.second.name, photos);
          row.second.photos = static_cast<std::uint32_t>(photos);
          return row;
        });
  });
  if (!rows) return fail(rows.error());
  // Keyed by uuid because that is the name a project cache folder carries.
  std::unordered_map<std::string, CatalogProject> known(rows->begin(), rows->end());

  StorageReport out;
  std::set<fs::path> listed;
  for (const auto& [uuid, folder] : project_dirs(cache_dir)) {
    listed.insert(folder);
    ProjectStorage entry;
    entry.uuid = uuid;
    files(folder, [&](const fs::path& path, const struct stat& own) {
      if (!S_ISREG(own.st_mode)) return;
      auto relative = import::strip_root(path, folder);
      // A file whose relative path cannot be formed has no part and is counted as other, so its
      // bytes still reach the total.
      const std::optional<CachePart> part = relative ? part_of(*relative) : std::nullopt;
      entry.sizes.of(part) += static_cast<std::uint64_t>(own.st_size);
    });
    // An orphaned folder skips this block and keeps its sizes, with no id or name and with zero
    // photos.
    if (auto project = known.find(uuid); project != known.end()) {
      auto gone = unreachable(db, project->second.id);
      if (!gone) return fail(gone.error());
      entry.project_id = project->second.id;
      entry.name = project->second.name;
      entry.photos = project->second.photos;
      entry.unreachable_photos = static_cast<std::uint32_t>(gone->photo_ids.size());
      entry.offline_folders = gone->folders;
    }
    entry.total = entry.sizes.total();
    out.sizes += entry.sizes;
    out.projects.push_back(std::move(entry));
  }
  // Largest total first, then by name. Entries equal in both, such as two orphans of the same
  // size, keep their listing order.
  std::stable_sort(out.projects.begin(), out.projects.end(), [](const ProjectStorage& a, const ProjectStorage& b) {
    if (a.total != b.total) return a.total > b.total;
    return a.name < b.name;  // none sorts before any name
  });
  // Must come after the loop, which fills listed, and before the total is taken. Booth, web and
  // stray bytes therefore show in the report's sizes but in no project's.
  count_top_level(cache_dir, listed, out.sizes);
  out.cache_dir = import::path_text(cache_dir);
  out.backups = catalog_backups(data_dir);
  out.total = out.sizes.total();
  return out;
}

}  // namespace bfx_core::storage
