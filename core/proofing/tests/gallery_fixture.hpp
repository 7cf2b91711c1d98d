// A catalog with a project of photos, and rows the gallery site would write
// (hearts, prints), for the gallery tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/catalog/projects.hpp"
#include "core/proofing/proofing.hpp"
#include "core/tests/test_support.hpp"

namespace bfx_test {

// Sets up rows for the gallery tests by writing straight to the database. None of these inserts
// passes through the proofing code, so a test can create states such as a heart on a photo outside
// the gallery. A helper that fails to write throws std::runtime_error, which stops the test at
// once instead of letting it go on with missing rows.
struct GalleryCatalog {
  TempCatalog catalog;
  // Bound to the database inside catalog, so catalog has to stay declared above it: members are
  // initialised in declaration order.
  bfx_core::db::Database& db = *catalog.db;
  // Gives each photos() call its own folder path: /shoot/1, then /shoot/2.
  int folders = 0;

  std::int64_t project(const std::string& name = "Wedding") {
    auto made = bfx_core::catalog::projects::create(db, name, std::nullopt);
    if (!made) throw std::runtime_error(made.error().to_string());
    return made->id;
  }
  // Photos of the project, named in order; their ids.
  std::vector<std::int64_t> photos(std::int64_t project, const std::vector<std::string>& names) {
    // Filled inside the write in the order of names, so ids[i] belongs to names[i].
    std::vector<std::int64_t> ids;
    must(db.write([&](bfx_core::db::Connection& c) -> bfx_core::Status {
      const std::string root = "/shoot/" + std::to_string(++folders);
      auto folder =
          c.execute("INSERT INTO project_folders (project_id, path, added_at) VALUES (?1, ?2, 1)", project, root);
      if (!folder) return bfx_core::fail(folder.error());
      // Read before the loop, because each photo insert below changes the last inserted row id.
      const auto folder_id = c.last_insert_rowid();
      for (const auto& name : names) {
        auto ok = c.execute(
            "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
            "file_mtime, imported_at) VALUES (?1, ?2, ?3, ?4, ?4, 'jpg', 'jpeg', 1, 1, 1)",
            project, folder_id, root + "/" + name, name);
        if (!ok) return bfx_core::fail(ok.error());
        ids.push_back(c.last_insert_rowid());
      }
      return {};
    }));
    return ids;
  }
  // Names count from 1 while the returned vector counts from 0: ids[0] is IMG_0001.JPG and ids[6]
  // is IMG_0007.JPG. Expected names in the tests rest on this shift.
  std::vector<std::int64_t> numbered(std::int64_t project, int count) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
      names.emplace_back(name);
    }
    return photos(project, names);
  }
  // Withholds a photo as a frozen "Do not share" row does.
  void withhold(std::int64_t photo) {
    exec("INSERT INTO withheld_photos (photo_id, since, unrecognised) VALUES (" + std::to_string(photo) + ", 1, 0)");
  }
  // Stores the viewer exactly as spelled, so a test can heart as "Sari" and "SARI" to check that
  // both count as one client.
  void heart(std::int64_t gallery, std::int64_t photo, const std::string& viewer, std::int64_t at = 1000) {
    must(db.write([&](bfx_core::db::Connection& c) -> bfx_core::Status {
      auto ok = c.execute("INSERT INTO proof_loves (gallery_id, photo_id, viewer, loved_at) VALUES (?1, ?2, ?3, ?4)",
                          gallery, photo, viewer, at);
      if (!ok) return bfx_core::fail(ok.error());
      return {};
    }));
  }
  // Does not check for a heart or an offered size. Use sales::set_print where those rules are what
  // is being tested.
  void print(std::int64_t gallery, const std::string& viewer, std::int64_t photo, std::int64_t size, int quantity) {
    must(db.write([&](bfx_core::db::Connection& c) -> bfx_core::Status {
      auto ok = c.execute(
          "INSERT INTO proof_prints (gallery_id, viewer, photo_id, size_id, quantity) VALUES (?1, ?2, ?3, ?4, ?5)",
          gallery, viewer, photo, size, quantity);
      if (!ok) return bfx_core::fail(ok.error());
      return {};
    }));
  }
  void exec(const std::string& sql) {
    must(db.write([&](bfx_core::db::Connection& c) { return c.execute_batch(sql); }));
  }
  // Takes the first column of the query's row, so the SQL should give exactly one row, as a count
  // or a lookup by id does.
  std::int64_t count(const std::string& sql) {
    return *db.read([&](bfx_core::db::Connection& c) {
      return c.query_row(sql, [](const bfx_core::db::Statement& s) { return s.column_i64(0); });
    });
  }
  static void must(const bfx_core::Status& s) {
    if (!s) throw std::runtime_error(s.error().to_string());
  }
};

}  // namespace bfx_test
