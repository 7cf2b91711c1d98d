/*
 * Finds catalog backups in a directory and deletes one on request. Deletion takes a fresh listing
 * and looks the name up there, so a name reaches the file system only if the listing holds it.
 * Both use the same companion suffixes and the same test for regular files.
 */
#include "core/storage/backups.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/i18n.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::storage {

namespace fs = std::filesystem;

namespace {

// Appended to the whole file name, as SQLite does: "catalog-backup.db-wal". Such names do not end
// in ".db", so they are never listed as backups themselves.
constexpr std::array<std::string_view, 3> kCompanions = {"-shm", "-wal", "-journal"};

bool is_backup_name(std::string_view name) {
  if (!util::is_valid_utf8(name) || name == "catalog.db") return false;
  if (name.size() < 7 || !name.starts_with("catalog") || !name.ends_with(".db")) return false;
  if (name.find("backup") == std::string_view::npos) return false;
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos;
}

// lstat does not follow symbolic links, so a link is refused even when it points to a regular
// file. st is meaningful only when this returns true.
bool own_regular(const fs::path& path, struct stat& st) {
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

json::Json CatalogBackup::to_json() const { return json_table().write(*this); }

std::vector<CatalogBackup> catalog_backups(const fs::path& dir) {
  std::vector<CatalogBackup> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    // Copied because the next readdir call may overwrite the entry.
    const std::string name(e->d_name);
    if (!is_backup_name(name)) continue;
    struct stat st {};
    if (!own_regular(dir / name, st)) continue;
    CatalogBackup backup{name, static_cast<std::uint64_t>(st.st_size), util::system_time_ms(st.st_mtim)};
    for (std::string_view suffix : kCompanions) {
      struct stat companion {};
      // An absent companion adds nothing; a 4096-byte backup with a 1000-byte -wal counts 5096.
      if (own_regular(dir / (name + std::string(suffix)), companion))
        backup.bytes += static_cast<std::uint64_t>(companion.st_size);
    }
    out.push_back(std::move(backup));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const CatalogBackup& a, const CatalogBackup& b) {
    if (a.modified_at != b.modified_at) return a.modified_at > b.modified_at;
    return a.name < b.name;
  });
  return out;
}

Result<std::uint64_t> delete_catalog_backup(const fs::path& dir, std::string_view name) {
  const auto backups = catalog_backups(dir);
  auto found = std::find_if(backups.begin(), backups.end(), [&](const CatalogBackup& b) { return b.name == name; });
  if (found == backups.end()) {
    return fail(
        CoreError::not_found(i18n::tr("catalog backup " + std::string(name), "cadangan katalog " + std::string(name))));
  }
  std::vector<std::string> names{found->name};
  for (std::string_view suffix : kCompanions) names.push_back(found->name + std::string(suffix));
  for (const std::string& each : names) {
    const fs::path path = dir / each;
    struct stat st {};
    // Companions are often absent, which is no error. If an unlink fails, files removed before it
    // stay removed.
    if (!own_regular(path, st)) continue;
    if (::unlink(path.c_str()) != 0) return fail(CoreError::io_errno(path, errno));
  }
  return found->bytes;
}

}  // namespace bfx_core::storage
