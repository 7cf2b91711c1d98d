// Catalog rows the grouping tests need beyond the library fixture: hashes,
// camera bodies, embeddings and faces, written directly.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/tests/library_test.hpp"

namespace bfx_test {

// Shifting the bit pattern puts the low byte first whatever the host's byte order: 1.0f is
// 0x3F800000 and becomes 00 00 80 3F. The blob holds four bytes per value.
inline std::vector<std::uint8_t> le_floats(const std::vector<float>& values) {
  std::vector<std::uint8_t> out;
  for (float v : values) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
  }
  return out;
}

// The helpers throw when the database fails, because ASSERT macros cannot be used in functions
// that return a value. GoogleTest reports the exception as a failure of the running test.
struct GroupingTestBase : LibraryTest {
  // A groupable photo (thumbnail done) with an optional content hash and time.
  std::int64_t shot(const std::string& name, std::optional<std::string> hash = std::nullopt,
                    std::optional<std::int64_t> time = std::nullopt, std::optional<double> score = std::nullopt) {
    auto photo_row = photo_spec(name);
    photo_row.capture_time = time;
    photo_row.thumb_state = 1;
    // A score implies an analysed photo, so the two are set together; without one, both keep what
    // photo_spec gave them.
    if (score) {
      photo_row.analysed = true;
      photo_row.score = score;
    }
    const std::int64_t id = lib.photo(photo_row);
    if (hash) run("UPDATE photos SET content_hash = ?2 WHERE id = ?1", id, *hash);
    return id;
  }

  // Arguments go to ?1, ?2 and so on in the order given, so shot passes the id before the hash.
  template <class... Args>
  void run(const std::string& sql, const Args&... args) {
    auto ok = cat.db->write([&](bfx_core::db::Connection& c) { return c.execute(sql, args...); });
    if (!ok) throw std::runtime_error(ok.error().to_string());
  }

  // Leaves the binding to the caller, which can then use bind_blob. Prepare, bind and run share
  // one write, and bind is not called if prepare fails.
  template <class Bind>
  void with_statement(const std::string& sql, Bind&& bind) {
    auto ok = cat.db->write([&](bfx_core::db::Connection& conn) -> bfx_core::Status {
      auto stmt = conn.prepare(sql);
      if (!stmt) return bfx_core::fail(stmt.error());
      bind(*stmt);
      return stmt->run();
    });
    if (!ok) throw std::runtime_error(ok.error().to_string());
  }

  // dim is taken from the vector itself, so it agrees with the blob's length of 4 * dim bytes.
  void embedding(std::int64_t photo, const std::string& model, const std::vector<float>& v) {
    with_statement(
        "INSERT INTO photo_embeddings (photo_id, model, dim, vector) VALUES (?1, ?2, ?3, ?4)",
        [&](bfx_core::db::Statement& s) {
          s.bind(1, photo).bind(2, model).bind(3, static_cast<std::int64_t>(v.size())).bind_blob(4, le_floats(v));
        });
  }

  // A face of box width `w`, detector score and quality, at the next index.
  void face(std::int64_t photo, const std::vector<float>& feature, double w, double score,
            std::optional<double> quality) {
    // The index is the number of faces the photo already has: 0, then 1, then 2. This holds as
    // long as no face is deleted in between. Height is fixed, so w alone sets the box size.
    with_statement(
        "INSERT INTO photo_faces (photo_id, idx, x, y, w, h, score, quality, feature) VALUES "
        "(?1, (SELECT count(*) FROM photo_faces WHERE photo_id = ?1), 0, 0, ?2, 0.1, ?3, ?4, ?5)",
        [&](bfx_core::db::Statement& s) {
          s.bind(1, photo).bind(2, w).bind(3, score).bind(4, quality).bind_blob(5, le_floats(feature));
        });
  }

  // Ordered by rank, so comparing the result with a list checks the ranking as well as the
  // membership.
  std::vector<std::int64_t> members_of(std::int64_t group) {
    auto ids = cat.db->read([&](bfx_core::db::Connection& c) {
      return c.query_all(
          "SELECT photo_id FROM group_members WHERE group_id = ?1 ORDER BY rank",
          [](const bfx_core::db::Statement& s) { return s.column_i64(0); }, group);
    });
    if (!ids) throw std::runtime_error(ids.error().to_string());
    return *ids;
  }

  // Reads the first column as an integer, which suits counts and single ids.
  std::int64_t scalar(const std::string& sql) {
    auto v = cat.db->read([&](bfx_core::db::Connection& c) {
      return c.query_row(sql, [](const bfx_core::db::Statement& s) { return s.column_i64(0); });
    });
    if (!v) throw std::runtime_error(v.error().to_string());
    return *v;
  }
};

}  // namespace bfx_test
