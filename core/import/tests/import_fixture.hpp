// A catalog with one project and helpers to make folders and photo rows.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "core/catalog/projects.hpp"
#include "core/tests/test_support.hpp"

namespace bfx_test {

// Mixed into the import test fixtures beside ::testing::Test. The TempCatalog base is built first,
// so db is ready when the constructor body creates the project.
struct ProjectCatalog : TempCatalog {
  std::int64_t project_id = 0;
  TempDir files;

  ProjectCatalog() {
    auto project = bfx_core::catalog::projects::create(*db, "Shoot", std::nullopt);
    // The ASSERT macros of googletest cannot be used in a constructor, so a failure throws and the
    // test body is not run.
    if (!project) throw std::runtime_error(project.error().to_string());
    project_id = project->id;
  }

  std::filesystem::path make_dir(const std::string& rel) const {
    auto p = files.path() / rel;
    // Existing folders are no error, so tests may ask for the same path twice.
    std::filesystem::create_directories(p);
    return p;
  }

  std::filesystem::path make_file(const std::string& rel, std::string_view content = "data") const {
    auto p = files.path() / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  // Inserts a bare photo row of the folder; returns its id.
  std::int64_t insert_photo(std::int64_t folder_id, const std::string& path, const std::string& rel_path) const {
    auto id = db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Result<std::int64_t> {
      auto ok = tx.execute(
          "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
          "file_mtime, imported_at) VALUES (?1, ?2, ?3, ?4, 'x.jpg', 'jpg', 'jpeg', 1, 1, 1)",
          project_id, folder_id, path, rel_path);
      if (!ok) return bfx_core::fail(ok.error());
      // Read inside the same write callback as the INSERT, since SQLite keeps the last row id per
      // connection and another insert would replace it.
      return tx.last_insert_rowid();
    });
    if (!id) throw std::runtime_error(id.error().to_string());
    return *id;
  }

  template <class T>
  T scalar(const std::string& sql) const {
    auto v = db->read([&](bfx_core::db::Connection& c) {
      return c.query_row(sql, [](const bfx_core::db::Statement& s) {
        // Picks the column getter at compile time: text for std::string, otherwise a 64-bit
        // integer cast to T.
        if constexpr (std::is_same_v<T, std::string>) {
          return s.column_text(0);
        } else {
          return static_cast<T>(s.column_i64(0));
        }
      });
    });
    if (!v) throw std::runtime_error(v.error().to_string() + " in " + sql);
    return *v;
  }
};

}  // namespace bfx_test
