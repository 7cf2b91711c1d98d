// Writes the rows the privacy code reads (projects, photos, their analysis,
// people, faces, frozen rows) straight into a catalog, for tests and
// benchmarks. Failures throw: a fixture that cannot be built is a broken test.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/db/database.hpp"

namespace bfx_test {

// The rows photo() writes for one picture: the two states go on the photos row, the other members
// decide whether an analysis row and a preview row follow. The positional constructor lets tests
// spell a case as {1, 0, true, "[]"}.
struct FacePhoto {
  // Declared because the constructor below suppresses the implicit one, and photo() takes `{}` as
  // its default shape: both states 0, no analysis, no preview.
  FacePhoto() = default;
  FacePhoto(std::int64_t ai, std::int64_t face, bool with_analysis = false,
            std::optional<std::string> faces = std::nullopt,
            std::optional<std::pair<std::int64_t, std::int64_t>> preview_size = std::nullopt)
      : ai_state(ai), face_state(face), analysed(with_analysis), faces_json(std::move(faces)), preview(preview_size) {}

  // The withheld tests use 0 for not run, 1 for finished and 2 for failed.
  std::int64_t ai_state = 0;
  std::int64_t face_state = 0;
  // A photo_analysis row when set (its faces_json may still be NULL).
  bool analysed = false;
  // A value here makes photo() write the analysis row even when `analysed` is false. NULL and '[]'
  // differ for the waiting condition: '[]' means no face was found, NULL leaves that unknown.
  std::optional<std::string> faces_json;
  std::optional<std::pair<std::int64_t, std::int64_t>> preview;  // width, height
};

// Each insert helper runs in its own write and returns the new row id, so rows must be made in
// dependency order: project, then person and photo, then face or frozen row. The database is held
// by reference and must outlive this object.
class FaceRows {
 public:
  explicit FaceRows(bfx_core::db::Database& db) : db_(db) {}

  // The serial number goes into the uuid, so two projects of the same name still get different
  // uuids. `created_at` also fills updated_at, through the repeated ?3.
  std::int64_t project(const std::string& name, std::int64_t created_at = 0,
                       std::optional<std::int64_t> last_opened_at = std::nullopt) {
    return write([&](bfx_core::db::Connection& c) {
      return run(c.execute("INSERT INTO projects (uuid, name, created_at, updated_at, last_opened_at) "
                           "VALUES (?1, ?2, ?3, ?3, ?4)",
                           "uuid-" + name + "-" + std::to_string(++serial_), name, created_at, last_opened_at),
                 c);
    });
  }

  // Folder, photo, analysis and preview rows go in through one write, so a test never works with a
  // half-built photo: the first failing insert ends the body with its error, which write() throws.
  std::int64_t photo(std::int64_t project_id, const FacePhoto& shape = {}) {
    return write([&](bfx_core::db::Connection& c) -> bfx_core::Result<std::int64_t> {
      auto folder = folder_of(c, project_id);
      if (!folder) return bfx_core::fail(folder.error());
      // The counter is shared with project(), so names are unique but not numbered from 1: after
      // one project the first photo is p2.jpg.
      const std::string name = "p" + std::to_string(++serial_) + ".jpg";
      // The id is taken right after this insert. Reading it later would give the rowid of the
      // analysis or thumbnail row instead.
      auto id =
          run(c.execute("INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, "
                        "file_size, file_mtime, imported_at, ai_state, face_state) "
                        "VALUES (?1, ?2, ?3, ?4, ?4, 'jpg', 'jpeg', 1, 0, 0, ?5, ?6)",
                        project_id, *folder, "/shoot/" + name, name, shape.ai_state, shape.face_state),
              c);
      if (!id) return id;
      if (shape.analysed || shape.faces_json) {
        auto done = c.execute(
            "INSERT INTO photo_analysis (photo_id, engine_version, measurements_json, faces_json, "
            "analyzed_at) VALUES (?1, 1, '{}', ?2, 0)",
            *id, shape.faces_json);
        if (!done) return bfx_core::fail(done.error());
      }
      if (shape.preview) {
        auto done = c.execute(
            "INSERT INTO thumbnails (photo_id, kind, rel_path, width, height, byte_size, source, "
            "created_at) VALUES (?1, 'preview', 'x', ?2, ?3, 1, 'test', 0)",
            *id, shape.preview->first, shape.preview->second);
        if (!done) return bfx_core::fail(done.error());
      }
      return id;
    });
  }

  // `is_private` is what the withheld conditions look for. One such person also makes the
  // project's other photos wait until their faces are recognised, even if no face points to that
  // person.
  std::int64_t person(std::int64_t project_id, std::optional<std::string> name = std::nullopt, bool is_private = false,
                      bool vip = false, const std::string& origin = "auto") {
    return write([&](bfx_core::db::Connection& c) {
      return run(c.execute("INSERT INTO people (project_id, name, vip, origin, private, created_at) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, 0)",
                           project_id, name, vip, origin, is_private),
                 c);
    });
  }

  // A face with a 512-byte feature made of `fill`.
  std::int64_t face(std::int64_t photo_id, std::int64_t idx, std::optional<std::int64_t> person_id,
                    std::array<double, 4> box = {0.4, 0.4, 0.1, 0.1}, std::uint8_t fill = 0x5a) {
    return write([&](bfx_core::db::Connection& c) -> bfx_core::Result<std::int64_t> {
      // Prepared by hand because the feature needs a blob binding: bind_all fills ?1 to ?6, then
      // ?7 and ?8 are bound by position.
      auto stmt = c.prepare(
          "INSERT INTO photo_faces (photo_id, idx, x, y, w, h, score, feature, person_id) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0.9, ?7, ?8)");
      if (!stmt) return bfx_core::fail(stmt.error());
      const std::vector<std::uint8_t> feature(512, fill);
      stmt->bind_all(photo_id, idx, box[0], box[1], box[2], box[3]);
      stmt->bind_blob(7, feature);
      stmt->bind(8, person_id);
      if (auto ok = stmt->run(); !ok) return bfx_core::fail(ok.error());
      return c.last_insert_rowid();
    });
  }

  // `unrecognised` picks the frozen reason: false counts the photo as marked, true as waiting. The
  // photo row must exist first, since the readers reach the project through it.
  void frozen(std::int64_t photo_id, std::int64_t since, bool unrecognised) {
    exec("INSERT INTO withheld_photos (photo_id, since, unrecognised) VALUES (" + std::to_string(photo_id) + ", " +
         std::to_string(since) + ", " + (unrecognised ? "1" : "0") + ")");
  }

  // Takes raw SQL for changes that have no helper, such as marking a person private after the
  // photos exist.
  void exec(const std::string& sql) {
    auto done = db_.write([&](bfx_core::db::Connection& c) { return c.execute_batch(sql); });
    if (!done) throw std::runtime_error(done.error().to_string());
  }

  // Reads the first column of the query's row as an integer; a failed read throws instead of
  // passing for a number.
  std::int64_t scalar(const std::string& sql) {
    auto v = db_.read([&](bfx_core::db::Connection& c) {
      return c.query_row(sql, [](const bfx_core::db::Statement& s) { return s.column_i64(0); });
    });
    if (!v) throw std::runtime_error(v.error().to_string());
    return *v;
  }

 private:
  // Turns the Result of a write body into a plain id or an exception, so the helpers can be used
  // inline in a test.
  template <class F>
  std::int64_t write(F&& body) {
    auto id = db_.write(std::forward<F>(body));
    if (!id) throw std::runtime_error(id.error().to_string());
    return *id;
  }
  // `changed` comes from an execute on the same connection, which has already run by the time this
  // body starts, so the rowid read here belongs to that insert. The count of changed rows is
  // dropped.
  static bfx_core::Result<std::int64_t> run(const bfx_core::Result<std::int64_t>& changed,
                                            bfx_core::db::Connection& c) {
    if (!changed) return bfx_core::fail(changed.error());
    return c.last_insert_rowid();
  }
  // Reuses the project's folder so that later photos share it. The first photo creates it with the
  // path '/shoot', the same root photo() puts in its paths.
  bfx_core::Result<std::int64_t> folder_of(bfx_core::db::Connection& c, std::int64_t project_id) {
    auto found = c.query_all(
        "SELECT id FROM project_folders WHERE project_id = ?1",
        [](const bfx_core::db::Statement& s) { return s.column_i64(0); }, project_id);
    if (!found) return bfx_core::fail(found.error());
    if (!found->empty()) return found->front();
    return run(
        c.execute("INSERT INTO project_folders (project_id, path, added_at) VALUES (?1, '/shoot', 0)", project_id), c);
  }

  bfx_core::db::Database& db_;
  // Goes up for each project and photo and is never reset, which keeps uuids and paths distinct
  // within one fixture.
  std::int64_t serial_ = 0;
};

}  // namespace bfx_test
