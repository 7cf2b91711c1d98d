// Prints the post documents' figures, each against a reference timed in the
// same run on one core:
// - the posts list of a project of 500 posts, each of 10 pages of 30 layers
//   (photo places, texts and shapes), against parsing the same 500 stored
//   documents alone: the list adds one query, one photo lookup and the
//   summaries;
// - the facts of 5,000 photos of a catalog of 50,000 (every photo with a
//   selection, an analysis with three faces, a preview and half of them in
//   groups), against running the same 10 statements bare in SQLite and
//   stepping through their rows.
// The suite's smoke run (BFX_BENCH_SMOKE) shrinks every input.
#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "bench/smoke.hpp"
#include "bench/timing.hpp"
#include "core/db/row.hpp"
#include "core/posts/facts.hpp"
#include "core/posts/store.hpp"

namespace {

namespace posts = bfx_core::posts;
namespace tpl = bfx_core::booth::tpl;
namespace fs = std::filesystem;
// Turns a failed step into an exception. main does not catch it, so the bench ends there instead
// of printing a figure for work that did not happen.
void need(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Runs a whole string of statements inside one write, so later statements can rely on the rows of
// earlier ones.
void run(bfx_core::db::Database& db, const std::string& sql) {
  need(db.write([&](bfx_core::db::Connection& c) { return c.execute_batch(sql); }).has_value(), "sql");
}

// Builds one page of 30 layers whose kind follows i % 3, which gives ten photo places, ten texts
// and ten shapes. The photo places take ten consecutive photo ids starting at first_photo.
tpl::Template page(std::size_t index, std::int64_t first_photo) {
  tpl::Template p = posts::blank_page("page-" + std::to_string(index + 1), "Page", 1080, 1350);
  for (std::size_t i = 0; i < 30; ++i) {
    tpl::Layer l;
    l.id = "l" + std::to_string(i);
    if (i % 3 == 0) {
      tpl::PhotoSlot place;
      // The width grows with i, from 0.30 at i = 0 to 0.57 at i = 27, so no two places on a page
      // have the same rectangle.
      place.rect = {0.1f, 0.1f, 0.3f + 0.01f * static_cast<float>(i), 0.3f};
      // Integer division turns i = 0, 3, ..., 27 into offsets 0 to 9. With first_photo = 11 the
      // page uses photos 11 to 20, each once.
      place.photo = tpl::PhotoRef{first_photo + static_cast<std::int64_t>(i / 3)};
      l.element = place;
    } else if (i % 3 == 1) {
      tpl::TextItem t;
      t.text = "A caption of the page, line " + std::to_string(i);
      t.rect = {0.1f, 0.8f, 0.8f, 0.1f};
      t.size_mm = 5;
      t.color = "#202020";
      l.element = t;
    } else {
      tpl::Shape s;
      s.rect = {0.05f, 0.05f, 0.2f, 0.2f};
      l.element = s;
    }
    p.layers.push_back(std::move(l));
  }
  return p;
}

}  // namespace

int main() {
  // mkdtemp replaces the X characters in place, so the pattern has to be a writable string, and
  // the path may be taken from it only after the call.
  std::string pattern = (fs::temp_directory_path() / "bfx-posts-bench-XXXXXX").string();
  need(::mkdtemp(pattern.data()) != nullptr, "temporary folder");
  const fs::path dir = pattern;
  auto opened = bfx_core::db::Database::open(dir / "catalog.db");
  need(opened.has_value(), "catalog");
  auto& db = **opened;
  const int post_count = bfx_bench::full_or_tiny(500, 5);
  // The pages below refer to photos 1 to 100, so even the tiny catalog must hold at least 100
  // photos.
  const int photo_count = bfx_bench::full_or_tiny(50000, 200);
  const int asked = bfx_bench::full_or_tiny(5000, 50);

  // Everything below refers to this project and this folder as id 1, the id a first row gets in an
  // empty table.
  run(db,
      "INSERT INTO projects (uuid, name, created_at, updated_at) VALUES ('p', 'p', 1, 1);"
      "INSERT INTO project_folders (project_id, path, added_at) VALUES (1, '/f', 1);");
  // The series n counts from 1 to photo_count, and the photo ids are set from it, so they run
  // without gaps and the other tables can use the same numbers. Doubled braces come out of fmt as
  // single ones, which the JSON texts need.
  run(db,
      fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
                  "INSERT INTO photos (id, project_id, folder_id, path, rel_path, file_name, extension, format, "
                  "file_size, file_mtime, imported_at, width, height, ai_state, analysis_state, thumb_state) "
                  "SELECT i, 1, 1, '/f/' || i || '.jpg', 'x', 'x', 'jpg', 'jpeg', 1, 1, 1, 6000, 4000, 1, 1, 1 FROM n;"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
                  "INSERT INTO selections (photo_id, decision, rating, favorite, updated_at) "
                  "SELECT i, i % 5, i % 6, i % 2, 1 FROM n;"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
                  "INSERT INTO photo_analysis (photo_id, engine_version, measurements_json, faces_json, score, "
                  "analyzed_at) SELECT i, 1, '{{\"composition\":{{\"subject\":[0.4,0.5]}},\"components\":"
                  "[{{\"component\":\"aesthetic\",\"score\":60}}]}}', '[{{\"bbox\":[0.1,0.1,0.1,0.2]}},"
                  "{{\"bbox\":[0.4,0.1,0.1,0.15]}},{{\"bbox\":[0.7,0.1,0.05,0.05]}}]', i % 100, 1 FROM n;"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
                  "INSERT INTO thumbnails (photo_id, kind, rel_path, width, height, byte_size, source, created_at) "
                  "SELECT i, 'preview', 'x', 1024, 683, 1, 'x', 1 FROM n;",
                  photo_count));

  // The posts: created once through the store, then their rows copied.
  const posts::assets::Assets assets(dir / "posts");
  posts::store::NewPost first;
  first.project_id = 1;
  first.name = "Post";
  first.format = {"ig-portrait", 1080, 1350};
  // The pages start at photos 1, 11, ..., 91, so the post shows 100 different photos.
  for (std::size_t i = 0; i < 10; ++i) first.pages.push_back(page(i, static_cast<std::int64_t>(1 + i * 10)));
  // This has to be the first post stored, because the copying below reads its row and its photo
  // links under id 1.
  need(posts::store::create(db, assets, first).has_value(), "create");
  // Joins post 1 with the numbers 2 to post_count to make one copy per number; number 2 gives the
  // uuid 00000002-0000-4000-8000-000000000000. The series yields its first number even when the
  // limit is lower, so post_count must be at least 2. The links come second because they are made
  // for the posts that the first statement added.
  run(db, fmt::format("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                      "INSERT INTO posts (uuid, project_id, name, format_json, kind_json, doc_json, created_at, "
                      "updated_at) SELECT printf('%08d-0000-4000-8000-000000000000', i), 1, 'Post ' || i, "
                      "format_json, kind_json, doc_json, 1, i FROM posts, n WHERE posts.id = 1;"
                      "INSERT INTO post_photos (post_id, photo_id, position) SELECT p.id, pp.photo_id, pp.position "
                      "FROM posts p, post_photos pp WHERE pp.post_id = 1 AND p.id > 1;",
                      post_count));
  // The texts are fetched before any clock starts, so the reference holds the parsing and not the
  // query.
  std::vector<std::string> docs = *db.read([](bfx_core::db::Connection& c) {
    return bfx_core::db::read_values<std::string>(c, "SELECT doc_json FROM posts");
  });
  // The original and its copies together must make post_count, or the two figures would cover
  // different numbers of documents.
  need(static_cast<int>(docs.size()) == post_count, "posts");

  const int runs = bfx_bench::full_or_tiny(11, 1);
  const double listing = bfx_bench::best_of_warmed(runs, [&] { need(posts::store::list(db, 1).has_value(), "list"); });
  const double parsing = bfx_bench::best_of_warmed(runs, [&] {
    for (const std::string& doc : docs) need(posts::store::parse_doc(doc).has_value(), "parse");
  });
  std::printf("list_posts, %d posts x 10 pages x 30 layers: %.1f ms; parsing the documents alone: %.1f ms (%.2fx)\n",
              post_count, listing * 1e3, parsing * 1e3, listing / parsing);

  std::vector<std::int64_t> ids;
  // 7919 is a prime that does not divide photo_count, so the ids stay distinct as long as asked is
  // not above photo_count. They are also scattered: i = 0, 1 and 7 give 1, 7920 and 5434 of
  // 50,000.
  for (int i = 0; i < asked; ++i) ids.push_back(1 + (static_cast<std::int64_t>(i) * 7919) % photo_count);
  const double facts = bfx_bench::best_of_warmed(runs, [&] {
    need(db.read([&](bfx_core::db::Connection& c) { return posts::facts::infos(c, 1, ids); }).has_value(), "facts");
  });
  // The same statements bare: prepared, bound and stepped through SQLite.
  const std::string head = *db.read([&](bfx_core::db::Connection&) -> bfx_core::Result<std::string> {
    // The text stops at an open parenthesis, where each chunk appends its own placeholders. In
    // SQLite & binds tighter than =, so the flags are masked first and then compared with 0. The
    // left joins keep a photo that has no row in a joined table.
    return std::string(
        "SELECT p.id, p.path, p.extension, p.width, p.height, p.thumb_rev, p.capture_time, p.ai_state, "
        "COALESCE(s.decision, 0), COALESCE(s.rating, 0), COALESCE(s.favorite, 0), a.score, a.measurements_json, "
        "a.faces_json, gm.group_id, ((gm.role = 'best' AND (g.user_best_photo_id = gm.photo_id OR "
        "COALESCE(a.technical_flags, 0) & 157 = 0)) OR (gm.photo_id IS NULL AND a.score >= 75)), pe.settings, "
        "pe.width, pe.height, t.width, t.height, NOT (p.status = 'ok' AND p.thumb_state IN (0, 1) AND "
        "p.analysis_state != 2 AND NOT (p.analysis_state != 0 AND p.ai_state != 0)) FROM photos p LEFT JOIN "
        "selections s ON s.photo_id = p.id LEFT JOIN photo_analysis a ON a.photo_id = p.id LEFT JOIN group_members "
        "gm ON gm.photo_id = p.id LEFT JOIN similarity_groups g ON g.id = gm.group_id LEFT JOIN photo_edits pe ON "
        "pe.photo_id = p.id LEFT JOIN thumbnails t ON t.photo_id = p.id AND t.kind = 'preview' WHERE p.project_id = "
        "? AND p.id IN (");
  });
  const double bare = bfx_bench::best_of_warmed(runs, [&] {
    need(db.read([&](bfx_core::db::Connection& c) -> bfx_core::Status {
             // 5,000 ids make ten statements of 500; the smoke run's 50 ids make one short
             // statement.
             for (std::size_t start = 0; start < ids.size(); start += 500) {
               const std::size_t count = std::min<std::size_t>(500, ids.size() - start);
               std::string sql = head;
               // The first placeholder has no comma, so three ids end the statement in "?,?,?)".
               for (std::size_t i = 0; i < count; ++i) sql += i ? ",?" : "?";
               sql += ')';
               sqlite3_stmt* stmt = nullptr;
               // Preparing happens inside the timed function, so SQLite's compiling of each
               // statement counts towards the reference.
               need(sqlite3_prepare_v2(c.raw(), sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK, "prepare");
               sqlite3_bind_int64(stmt, 1, 1);
               for (std::size_t i = 0; i < count; ++i) {
                 // Parameters count from 1 and the first is the project, so the ids start at 2 and
                 // a full chunk binds 501 values.
                 sqlite3_bind_int64(stmt, static_cast<int>(i + 2), ids[start + i]);
               }
               // No column is read, which keeps the conversion of values out of the reference.
               while (sqlite3_step(stmt) == SQLITE_ROW) {
               }
               // Released in the same round, before the next chunk prepares a new statement.
               sqlite3_finalize(stmt);
             }
             return {};
           }).has_value(),
         "bare");
  });
  std::printf("post_photo_facts, %d of %d photos: %.1f ms; the statements bare in SQLite: %.1f ms (%.2fx)\n", asked,
              photo_count, facts * 1e3, bare * 1e3, facts / bare);
  fs::remove_all(dir);
  return 0;
}
