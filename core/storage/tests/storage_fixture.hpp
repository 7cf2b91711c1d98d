// A catalog with projects and a cache folder to fill with sized files.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/catalog/projects.hpp"
#include "core/tests/test_support.hpp"
#include "core/util/time.hpp"

namespace bfx_test {

// Extends the temporary catalog with two folders: cache takes the sized files and originals the
// photo files. Catalog rows and files on disk are made by separate helpers, so a test can create
// either without the other. The helpers that use the database throw when it fails, which ends the
// test at the broken setup.
struct StorageCatalog : TempCatalog {
  TempDir cache;
  TempDir originals;

  // A project; returns (id, uuid).
  std::pair<std::int64_t, std::string> project(const std::string& name) {
    auto made = bfx_core::catalog::projects::create(*db, name, std::nullopt);
    if (!made) throw std::runtime_error(made.error().to_string());
    return {made->id, made->uuid};
  }

  // A file of `size` bytes under the cache folder.
  std::filesystem::path put(const std::string& rel, std::size_t size) const {
    auto p = cache.path() / rel;
    std::filesystem::create_directories(p.parent_path());
    // The unnamed stream is closed at the end of this statement, so the file has its full size
    // before the path is returned. A size of 0 leaves an empty file, and an existing file is
    // replaced.
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    return p;
  }
  // Sets a file's modification time `seconds_ago` before now.
  static void age(const std::filesystem::path& p, std::int64_t seconds_ago) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is, and tv_sec is then ignored.
    times[0].tv_nsec = UTIME_OMIT;
    // The clock gives milliseconds and tv_sec takes whole seconds, hence the division before
    // subtracting.
    times[1].tv_sec = static_cast<time_t>(bfx_core::util::now_ms() / 1000 - seconds_ago);
    times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
  }

  // Writes the row only. The path need not exist, which is how tests get an offline folder.
  std::int64_t folder(std::int64_t project_id, const std::filesystem::path& path) {
    return insert("INSERT INTO project_folders (project_id, path, recursive, added_at) VALUES (?1, ?2, 1, 1)",
                  project_id, path.string());
  }
  // Also writes the row only. The path and status are the caller's, while the other file details
  // are fixed filler, so photos in one folder share the same rel_path.
  std::int64_t photo(std::int64_t project_id, std::int64_t folder_id, const std::filesystem::path& path,
                     const std::string& status = "ok") {
    return insert(
        "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
        "file_mtime, imported_at, status, thumb_state) VALUES (?1, ?2, ?3, 'x', 'x', 'jpg', 'jpeg', 1, 1, 1, ?4, 1)",
        project_id, folder_id, path.string(), status);
  }
  // Returns the path so that the call can be nested in photo() or folder() when the original has
  // to exist.
  std::filesystem::path original(const std::string& rel) const {
    auto p = originals.path() / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "photo";
    return p;
  }

  template <class... Args>
  std::int64_t insert(const std::string& sql, const Args&... args) {
    // The id is read inside the same write callback because last_insert_rowid belongs to the
    // connection that did the insert.
    auto id = db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Result<std::int64_t> {
      auto ok = tx.execute(sql, args...);
      if (!ok) return bfx_core::fail(ok.error());
      return tx.last_insert_rowid();
    });
    if (!id) throw std::runtime_error(id.error().to_string());
    return *id;
  }
  std::int64_t number(const std::string& sql) {
    auto v = db->read([&](bfx_core::db::Connection& c) {
      return c.query_row(sql, [](const bfx_core::db::Statement& s) { return s.column_i64(0); });
    });
    if (!v) throw std::runtime_error(v.error().to_string());
    return *v;
  }
};

}  // namespace bfx_test
