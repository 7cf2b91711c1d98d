#include "core/storage/unreachable.hpp"

#include <string>
#include <vector>

#include "core/import/disk.hpp"
#include "core/import/folders.hpp"

namespace bfx_core::storage {

Result<Unreachable> unreachable(db::Database& db, std::int64_t project_id) {
  auto rows = import::folders(db, project_id);
  if (!rows) return fail(rows.error());
  std::vector<std::int64_t> gone_folders;
  for (const import::FolderRow& folder : *rows) {
    if (!import::is_directory(folder.path)) {
      gone_folders.push_back(folder.id);
      continue;
    }
    // A drive mounted under the same path with other contents, or a folder
    // replaced by another, holds none of the photos sampled here.
    auto sample = db.read([&](db::Connection& c) {
      return c.query_all(
          "SELECT path FROM photos WHERE folder_id = ?1 ORDER BY id LIMIT 3",
          [](const db::Statement& s) { return s.column_text(0); }, folder.id);
    });
    if (!sample) return fail(sample.error());
    if (sample->empty()) continue;
    bool any = false;
    for (const std::string& path : *sample) {
      if (import::file_exists(path)) {
        any = true;
        break;
      }
    }
    if (!any) gone_folders.push_back(folder.id);
  }
  Unreachable out;
  out.folders = static_cast<std::uint32_t>(gone_folders.size());
  auto collected = db.read([&](db::Connection& c) -> Status {
    auto add = [&](const db::Statement& s) {
      out.photo_ids.insert(s.column_i64(0));
      return 0;
    };
    for (std::int64_t folder : gone_folders) {
      if (auto ok = c.query_all("SELECT id FROM photos WHERE folder_id = ?1", add, folder); !ok)
        return fail(ok.error());
    }
    if (auto ok = c.query_all("SELECT id FROM photos WHERE project_id = ?1 AND status = 'missing'", add, project_id);
        !ok) {
      return fail(ok.error());
    }
    return {};
  });
  if (!collected) return fail(collected.error());
  return out;
}

}  // namespace bfx_core::storage
