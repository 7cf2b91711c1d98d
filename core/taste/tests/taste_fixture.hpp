// A catalog of labelled photos with embeddings for the taste tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/catalog/projects.hpp"
#include "core/tests/test_support.hpp"

namespace bfx_test {

// Gives each test its own temporary catalog with one project and one folder. cat has to stay the
// first member, because the initializer of project already writes through it.
struct TasteFixture : ::testing::Test {
  bfx_test::TempCatalog cat;

 private:
  std::int64_t folder_ = 0;  // before project, which sets it
  // Counts across calls of add, so photos added in several batches still get different paths.
  std::int64_t next_ = 0;

 public:
  std::int64_t project = make_project();

  // Reports failure by throwing, since gtest's ASSERT macros do not work in a function that
  // returns a value. It also redirects folder_, so a further call would leave project and folder_
  // on different projects.
  std::int64_t make_project() {
    auto made = bfx_core::catalog::projects::create(*cat.db, "Taste", std::nullopt);
    if (!made) throw std::runtime_error(made.error().to_string());
    auto folder = cat.db->write([&](bfx_core::db::Connection& c) -> bfx_core::Result<std::int64_t> {
      auto ok = c.execute("INSERT INTO project_folders (project_id, path, added_at) VALUES (?1, '/t', 0)", made->id);
      if (!ok) return bfx_core::fail(ok.error());
      return c.last_insert_rowid();
    });
    folder_ = *folder;
    return made->id;
  }

  // Four bytes a value, the form in which photo_embeddings keeps its vectors.
  static std::vector<std::uint8_t> blob(const std::vector<float>& v) {
    std::vector<std::uint8_t> out(v.size() * 4);
    std::memcpy(out.data(), v.data(), out.size());
    return out;
  }

  // Tests fill this by position, so the field order matters. They use decision 4 for a Pick, 1 for
  // a Reject and 0 for a photo without a label.
  struct Shot {
    std::int64_t decision = 0;  // stored value
    std::optional<double> score;
    std::vector<float> classic;  // empty: no row
    std::vector<float> clip;     // empty: no row
  };

  // All photos in one transaction; ids in order.
  std::vector<std::int64_t> add(const std::vector<Shot>& shots) {
    auto ids = cat.db->write([&](bfx_core::db::Connection& c) -> bfx_core::Result<std::vector<std::int64_t>> {
      std::vector<std::int64_t> out;
      for (const Shot& s : shots) {
        auto ok = c.execute(
            "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
            "file_mtime, imported_at) VALUES (?1, ?2, ?3, 'x.jpg', 'x.jpg', 'jpg', 'jpeg', 1, 0, 0)",
            project, folder_, "/t/" + std::to_string(++next_));
        if (!ok) return bfx_core::fail(ok.error());
        const std::int64_t id = c.last_insert_rowid();
        out.push_back(id);
        // A selections row is written even for decision 0.
        ok = c.execute("INSERT INTO selections (photo_id, decision, updated_at) VALUES (?1, ?2, 0)", id, s.decision);
        if (!ok) return bfx_core::fail(ok.error());
        // Without a score there is no analysis row at all, which is how a photo not yet analysed
        // looks to the library.
        if (s.score) {
          ok = c.execute(
              "INSERT INTO photo_analysis (photo_id, engine_version, measurements_json, score, analyzed_at) "
              "VALUES (?1, 1, '{}', ?2, 0)",
              id, *s.score);
          if (!ok) return bfx_core::fail(ok.error());
        }
        // The same photo can have a vector under both keys, and the two may differ in length.
        for (const auto& [key, v] : {std::pair{"classic-v1", &s.classic}, std::pair{"clip-vit-b32", &s.clip}}) {
          if (v->empty()) continue;
          auto stmt =
              c.prepare_cached("INSERT INTO photo_embeddings (photo_id, model, dim, vector) VALUES (?1, ?2, ?3, ?4)");
          if (!stmt) return bfx_core::fail(stmt.error());
          const auto bytes = blob(*v);
          // dim counts floats, not bytes: 8 values are stored as dim 8 with a blob of 32 bytes.
          stmt->bind(1, id).bind(2, key).bind(3, static_cast<std::int64_t>(v->size())).bind_blob(4, bytes);
          if (auto run = stmt->run(); !run) return bfx_core::fail(run.error());
        }
      }
      return out;
    });
    if (!ids) throw std::runtime_error(ids.error().to_string());
    return *ids;
  }

  // Lets a test set up rows that the library would not write itself; a failing statement throws
  // and so fails the test.
  void exec(const std::string& sql) {
    auto ok = cat.db->write([&](bfx_core::db::Connection& c) { return c.execute_batch(sql); });
    if (!ok) throw std::runtime_error(ok.error().to_string());
  }
  // The SQL must be valid and give a row, because the result is dereferenced without a check.
  std::int64_t scalar(const std::string& sql) {
    return *cat.db->read([&](bfx_core::db::Connection& c) {
      return c.query_row(sql, [](const bfx_core::db::Statement& s) { return s.column_i64(0); });
    });
  }
};

}  // namespace bfx_test
