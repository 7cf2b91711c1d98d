#include <set>

#include <gtest/gtest.h>

#include "core/db/database.hpp"
#include "core/db/migrations.hpp"
#include "core/log.hpp"
#include "test_support.hpp"

using namespace bfx_core;
using bfx_core::db::Connection;
using bfx_core::db::Database;

namespace {

std::set<std::string> names(Connection& c, const char* type) {
  auto rows = c.query_all(std::string("SELECT name FROM sqlite_master WHERE type = '") + type +
                              "' AND name NOT LIKE 'sqlite_%'",
                          [](const db::Statement& s) { return s.column_text(0); });
  return {rows->begin(), rows->end()};
}

// A catalog file at the given version, built from the first texts.
void build_at_version(const std::filesystem::path& path, int version) {
  auto c = Connection::open(path, 0x8046);
  ASSERT_TRUE(c);
  for (int n = 1; n <= version; ++n) ASSERT_TRUE(c->execute_batch(db::migrations::texts()[n - 1]));
  ASSERT_TRUE(c->execute_batch("PRAGMA user_version = " + std::to_string(version)));
}

}  // namespace

TEST(MigrationsTest, FreshCatalogHasTheWholeSchema) {
  log::Capture capture;
  bfx_test::TempCatalog cat;
  EXPECT_EQ(capture.find("applied catalog migration").size(), 19u);
  cat.db->read([](Connection& c) -> Status {
    const auto tables = names(c, "table");
    EXPECT_EQ(tables.size(), 39u);
    for (const char* t : {"projects", "photos", "selections", "app_settings", "booth_runs", "people_apart",
                          "proof_orders", "camera_clocks", "withheld_photos", "posts", "video_metadata",
                          "video_camera_looks"}) {
      EXPECT_TRUE(tables.contains(t)) << t;
    }
    const auto indexes = names(c, "index");
    EXPECT_EQ(indexes.size(), 20u);
    EXPECT_TRUE(indexes.contains("idx_photos_time"));
    EXPECT_TRUE(indexes.contains("idx_develop_presets_name"));
    auto check = c.query_row("PRAGMA quick_check", [](const db::Statement& s) { return s.column_text(0); });
    EXPECT_EQ(*check, "ok");
    return {};
  });
}

TEST(MigrationsTest, AddedColumnsComeLastInMigrationOrder) {
  bfx_test::TempCatalog cat;
  cat.db->read([](Connection& c) -> Status {
    auto cols = c.query_all("SELECT name FROM pragma_table_info('photos')",
                            [](const db::Statement& s) { return s.column_text(0); });
    EXPECT_GE(cols->size(), 2u);
    EXPECT_EQ((*cols)[cols->size() - 2], "face_state");
    EXPECT_EQ(cols->back(), "camera_time");
    auto gallery = c.query_all("SELECT name FROM pragma_table_info('proof_galleries')",
                               [](const db::Statement& s) { return s.column_text(0); });
    EXPECT_EQ(gallery->back(), "payment");
    return {};
  });
}

TEST(MigrationsTest, UpgradesAVersion12CatalogWithItsDataSteps) {
  bfx_test::TempDir dir;
  const auto path = dir / "catalog.db";
  build_at_version(path, 12);
  {
    auto c = Connection::open(path, 0x8046);
    ASSERT_TRUE(c->execute_batch(R"sql(
      INSERT INTO projects (id, uuid, name, created_at, updated_at) VALUES (1, 'u', 'p', 0, 0);
      INSERT INTO project_folders (id, project_id, path, added_at) VALUES (1, 1, '/f', 0);
      INSERT INTO photos (id, project_id, folder_id, path, rel_path, file_name, extension, format, file_size,
                          file_mtime, imported_at, capture_time)
        VALUES (1, 1, 1, '/f/a', 'a', 'a', 'jpg', 'jpeg', 1, 1, 1, 1234),
               (2, 1, 1, '/f/b', 'b', 'b', 'jpg', 'jpeg', 1, 1, 1, NULL),
               (3, 1, 1, '/f/c', 'c', 'c', 'jpg', 'jpeg', 1, 1, 1, 5),
               (4, 1, 1, '/f/d', 'd', 'd', 'jpg', 'jpeg', 1, 1, 1, 6),
               (5, 1, 1, '/f/e', 'e', 'e', 'jpg', 'jpeg', 1, 1, 1, 7);
      INSERT INTO selections (photo_id, decision, updated_at) VALUES (1, 0, 0), (2, 1, 0), (3, 2, 0), (4, 3, 0), (5, 4, 0);
      INSERT INTO auto_decisions (photo_id, decision) VALUES (3, 2), (4, 3);
    )sql"));
  }
  log::Capture capture;
  auto db = Database::open(path);
  ASSERT_TRUE(db) << db.error().to_string();
  const auto applied = capture.find("applied catalog migration");
  ASSERT_EQ(applied.size(), 7u);
  EXPECT_EQ(*applied.front().field("version"), "13");
  EXPECT_EQ(*applied.back().field("version"), "19");
  (*db)->read([](Connection& c) -> Status {
    auto times = c.query_all("SELECT camera_time IS capture_time FROM photos",
                             [](const db::Statement& s) { return s.column_i64(0); });
    for (auto same : *times) EXPECT_EQ(same, 1);
    auto decisions = c.query_all("SELECT decision FROM selections ORDER BY photo_id",
                                 [](const db::Statement& s) { return s.column_i64(0); });
    EXPECT_EQ(*decisions, (std::vector<std::int64_t>{0, 1, 0, 4, 4}));
    auto autos = c.query_all("SELECT decision FROM auto_decisions ORDER BY photo_id",
                             [](const db::Statement& s) { return s.column_i64(0); });
    EXPECT_EQ(*autos, (std::vector<std::int64_t>{0, 4}));
    return {};
  });
}

TEST(MigrationsTest, CurrentCatalogAppliesNothing) {
  bfx_test::TempDir dir;
  { ASSERT_TRUE(Database::open(dir / "c.db")); }
  log::Capture capture;
  ASSERT_TRUE(Database::open(dir / "c.db"));
  EXPECT_FALSE(capture.contains("applied catalog migration"));
}

TEST(MigrationsTest, NewerCatalogIsRefusedUnchanged) {
  bfx_test::TempDir dir;
  const auto path = dir / "catalog.db";
  {
    auto c = Connection::open(path, 0x8046);
    ASSERT_TRUE(c->execute_batch("CREATE TABLE marker(x); PRAGMA user_version = 20;"));
  }
  auto db = Database::open(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().to_string(),
            "database error: catalog migration failed: catalog schema version 20 is newer than this build "
            "supports (19); update Movra");
  auto c = Connection::open(path, 0x8041);
  EXPECT_EQ(*c->query_row("PRAGMA user_version", [](const db::Statement& s) { return s.column_i64(0); }), 20);
}

TEST(MigrationsTest, FailingMigrationRollsBackOnlyItself) {
  bfx_test::TempDir dir;
  const auto path = dir / "catalog.db";
  build_at_version(path, 3);
  {
    auto c = Connection::open(path, 0x8046);
    ASSERT_TRUE(c->execute_batch("CREATE TABLE auto_decisions(x);"));  // migration 5 will collide
  }
  auto db = Database::open(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().text(), "catalog migration failed: table auto_decisions already exists");
  auto c = Connection::open(path, 0x8041);
  EXPECT_EQ(*c->query_row("PRAGMA user_version", [](const db::Statement& s) { return s.column_i64(0); }), 4);
}

TEST(MigrationsTest, ConstraintsAndCascades) {
  bfx_test::TempCatalog cat;
  auto r = cat.db->write([](Connection& c) -> Status {
    EXPECT_TRUE(c.execute_batch(R"sql(
      INSERT INTO projects (id, uuid, name, created_at, updated_at) VALUES (1, 'u', 'p', 0, 0);
      INSERT INTO project_folders (id, project_id, path, added_at) VALUES (1, 1, '/f', 0);
      INSERT INTO photos (id, project_id, folder_id, path, rel_path, file_name, extension, format, file_size,
                          file_mtime, imported_at) VALUES (1, 1, 1, '/f/a', 'a', 'a', 'jpg', 'jpeg', 1, 1, 1);
      INSERT INTO selections (photo_id, updated_at) VALUES (1, 0);
      INSERT INTO booth_events (id, uuid, name, event_date, folder, project_id, settings_json, created_at, updated_at)
        VALUES (1, 'e', 'n', '2026-01-01', '/e', 1, '{}', 0, 0);
      INSERT INTO people (id, project_id, created_at) VALUES (1, 1, 0), (2, 1, 0);
      INSERT INTO develop_presets (name, settings, sliders, created_at) VALUES ('Warm', '{}', '[]', 0);
    )sql"));
    EXPECT_FALSE(c.execute_batch("INSERT INTO people_apart (a, b) VALUES (2, 1)"));
    EXPECT_FALSE(c.execute_batch("INSERT INTO develop_presets (name, settings, sliders, created_at) "
                                 "VALUES ('warm', '{}', '[]', 0)"));
    EXPECT_TRUE(c.execute_batch("DELETE FROM projects WHERE id = 1"));
    auto left = c.query_row("SELECT (SELECT COUNT(*) FROM photos) + (SELECT COUNT(*) FROM selections) + "
                            "(SELECT COUNT(*) FROM project_folders)",
                            [](const db::Statement& s) { return s.column_i64(0); });
    EXPECT_EQ(*left, 0);
    auto event = c.query_row("SELECT project_id IS NULL FROM booth_events",
                             [](const db::Statement& s) { return s.column_i64(0); });
    EXPECT_EQ(*event, 1);
    return {};
  });
  EXPECT_TRUE(r);
}
