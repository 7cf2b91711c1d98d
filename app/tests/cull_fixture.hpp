// A project in bfx-headless whose photos, analysis rows, groups, moments,
// people and embeddings are written straight into its catalog, for the
// auto-cull and taste command tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/headless_driver.hpp"
#include "core/db/database.hpp"

namespace bfx_test {

struct CullCommandsTest : ::testing::Test {
  using Json = bfx_core::json::Json;

  // Declared before `db`, so the fixture's own connection closes first when a test ends and the
  // app goes after it.
  Headless app;
  std::shared_ptr<bfx_core::db::Database> db;
  std::int64_t project = 0;
  std::int64_t folder = 0;
  // Counts up for photos and groups alike: the first photo gets /shoot/1.jpg, and a group made
  // next is labelled 2. Paths stay distinct; do not expect them to be numbered without gaps.
  std::int64_t next_path = 0;

  void SetUp() override {
    project = app.command("create_project", {{"name", "Wedding"}})["ok"]["id"];
    std::filesystem::path catalog;
    // The catalog is looked for by file name, after the project is made. The last match is taken,
    // so this counts on the home holding one catalog.db.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(app.home())) {
      if (entry.path().filename() == "catalog.db") catalog = entry.path();
    }
    ASSERT_FALSE(catalog.empty());
    db = *bfx_core::db::Database::open(catalog);
    folder = insert_row(*db, "INSERT INTO project_folders (project_id, path, added_at) VALUES (?1, '/shoot', 1)",
                        Json::array({project}));
  }

  struct Shot {
    std::optional<double> score;
    std::int64_t flags = 0;
    std::int64_t decision = 0;
    std::int64_t rating = 0;
    std::int64_t time = 1000;
    bool analysed = true;  // false: still waiting for its analysis
  };

  // A photo whose processing is done (unless not analysed), so the engine leaves it alone.
  std::int64_t shot(const Shot& s) {
    auto id = db->write([&](bfx_core::db::Connection& c) -> bfx_core::Result<std::int64_t> {
      // ?5 stands for both analysis_state and ai_state, so a photo that is not analysed waits for
      // both; the other states are 1 in either case.
      auto ok = c.execute(
          "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
          "file_mtime, capture_time, imported_at, meta_state, thumb_state, hash_state, analysis_state, ai_state, "
          "face_state) VALUES (?1, ?2, ?3, 'p.jpg', 'p.jpg', 'jpg', 'jpeg', 1, 0, ?4, 1, 1, 1, 1, ?5, ?5, 1)",
          project, folder, "/shoot/" + std::to_string(++next_path) + ".jpg", s.time, s.analysed ? 1 : 0);
      if (!ok) return bfx_core::fail(ok.error());
      const std::int64_t photo = c.last_insert_rowid();
      ok = c.execute(
          "INSERT INTO selections (photo_id, decision, rating, favorite, color_label, updated_at) "
          "VALUES (?1, ?2, ?3, 1, 'green', 0)",
          photo, s.decision, s.rating);
      if (!ok) return bfx_core::fail(ok.error());
      // Three situations differ here: no row at all when not analysed, a row with a NULL score
      // when analysed without one, and a row with its score.
      if (s.analysed) {
        ok = c.execute(
            "INSERT INTO photo_analysis (photo_id, engine_version, measurements_json, technical_flags, score, "
            "analyzed_at) VALUES (?1, 1, '{}', ?2, ?3, 0)",
            photo, s.flags, s.score);
        if (!ok) return bfx_core::fail(ok.error());
      }
      return photo;
    });
    // EXPECT, since ASSERT cannot be used in a function returning a value. After a failure the
    // caller gets 0 and the test goes on, marked as failed.
    EXPECT_TRUE(id) << id.error().to_string();
    return id ? *id : 0;
  }
  std::int64_t scored(double score, std::int64_t flags = 0) { return shot(Shot{score, flags}); }

  // Members in rank order.
  std::int64_t group(const std::string& kind, const std::vector<std::int64_t>& members,
                     std::optional<std::int64_t> best = std::nullopt, bool reviewed = false) {
    const auto id = insert_row(*db,
                               "INSERT INTO similarity_groups (project_id, label, kind, reviewed, created_at) "
                               "VALUES (?1, ?2, ?3, ?4, 0)",
                               Json::array({project, ++next_path, kind, reviewed ? 1 : 0}));
    if (best)
      exec("UPDATE similarity_groups SET best_photo_id = " + std::to_string(*best) +
           " WHERE id = " + std::to_string(id));
    // Rank follows the order of the argument: members {7, 5} are stored as 7 at rank 0 and 5 at
    // rank 1.
    std::int64_t rank = 0;
    for (auto m : members) {
      insert_row(*db, "INSERT INTO group_members (group_id, photo_id, rank, role) VALUES (?1, ?2, ?3, 'member')",
                 Json::array({id, m, rank++}));
    }
    return id;
  }

  void exec(const std::string& sql) {
    auto ok = db->write([&](bfx_core::db::Connection& c) { return c.execute_batch(sql); });
    // Ends this helper and not the test that called it; the failure is still recorded.
    ASSERT_TRUE(ok) << ok.error().to_string();
  }
  std::int64_t scalar(const std::string& sql) {
    return *db->read([&](bfx_core::db::Connection& c) {
      return c.query_row(sql, [](const bfx_core::db::Statement& s) { return s.column_i64(0); });
    });
  }
  // The stored embedding of a photo under a key.
  void embed(std::int64_t photo, const std::string& key, const std::vector<float>& v) {
    auto ok = db->write([&](bfx_core::db::Connection& c) -> bfx_core::Status {
      auto stmt = c.prepare("INSERT INTO photo_embeddings (photo_id, model, dim, vector) VALUES (?1, ?2, ?3, ?4)");
      if (!stmt) return bfx_core::fail(stmt.error());
      // Four bytes a float in the machine's own order, with no header. `dim` counts floats, not
      // bytes: three values give dim 3 and a blob of 12 bytes.
      std::vector<std::uint8_t> bytes(v.size() * 4);
      std::memcpy(bytes.data(), v.data(), bytes.size());
      stmt->bind(1, photo).bind(2, key).bind(3, static_cast<std::int64_t>(v.size())).bind_blob(4, bytes);
      return stmt->run();
    });
    ASSERT_TRUE(ok) << ok.error().to_string();
  }

  Json plan(const Json& rules = Json::object(), const Json& scope = Json{{"type", "project"}}) {
    return app.command("plan_auto_cull", {{"projectId", project}, {"scope", scope}, {"rules", rules}});
  }
  Json apply(const Json& rules = Json::object(), const Json& scope = Json{{"type", "project"}}) {
    return app.command("apply_auto_cull", {{"projectId", project}, {"scope", scope}, {"rules", rules}});
  }
  // "outcome code ×count" of each reason of a plan, in the plan's order.
  static std::vector<std::string> reasons(const Json& plan) {
    std::vector<std::string> out;
    for (const auto& r : plan["reasons"]) {
      out.push_back(r["outcome"].get<std::string>() + " " + r["code"].get<std::string>() + " x" +
                    std::to_string(r["count"].get<std::int64_t>()));
    }
    return out;
  }
  // Reads on until the project has had `n` tasteChanged events in all: they
  // come through the engine's event queue, maybe after the command's reply.
  void wait_taste_changed(std::size_t n) {
    // `n` counts from the start of the test, not from this call: after one earlier change, wait
    // for 2. Each command also reads the events that came before its reply. There is no time
    // limit, so ask for no more events than the test has caused.
    while (taste_changed() < n) {
      app.command("taste_status");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::size_t taste_changed() const {
    std::size_t n = 0;
    for (const auto& e : app.events()) {
      // The comparison adds 1 or 0. The payload must match in full, so events of another project
      // or with further fields do not count.
      n += e["event"] == "engine" && e["payload"] == Json{{"type", "tasteChanged"}, {"projectId", project}};
    }
    return n;
  }
};

}  // namespace bfx_test
