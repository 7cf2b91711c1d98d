/*
 * Fills a test catalog with projects, folders, photos, groups and moments, mostly by direct
 * inserts. The methods return the new row ids, which feed the next call: a project's id goes into
 * a folder, both go into a PhotoSpec, and photo ids go into a group. Inside a write, failures
 * travel as results; once the write has returned, check turns them into exceptions. The last
 * function only computes a spec and writes nothing.
 */
#include "core/catalog/tests/library_fixture.hpp"

#include <stdexcept>

#include "core/catalog/projects.hpp"

namespace bfx_test {

namespace db = bfx_core::db;
using bfx_core::Result;
using bfx_core::Status;

namespace {
// GoogleTest's ASSERT macros work only in functions returning void, and the builder's methods
// return ids. Throwing stops the test before it goes on with a bad id.
template <class T>
T check(Result<T> r) {
  if (!r) throw std::runtime_error(r.error().to_string());
  return std::move(*r);
}
void check(const Status& s) {
  if (!s) throw std::runtime_error(s.error().to_string());
}
}  // namespace

std::int64_t LibraryBuilder::project(const std::string& name) {
  return check(bfx_core::catalog::projects::create(db_, name, std::nullopt)).id;
}

std::int64_t LibraryBuilder::folder(std::int64_t project_id, const std::string& path) {
  return check(db_.write([&](db::Connection& c) -> Result<std::int64_t> {
    auto ok =
        c.execute("INSERT INTO project_folders (project_id, path, added_at) VALUES (?1, ?2, 0)", project_id, path);
    if (!ok) return bfx_core::fail(ok.error());
    // SQLite keeps the last row id per connection, so it is read on the connection that did the
    // insert and before any other insert.
    return c.last_insert_rowid();
  }));
}

std::vector<std::int64_t> LibraryBuilder::photos(const std::vector<PhotoSpec>& specs) {
  // All specs go through one write, and the first failing row ends it with an error and no ids.
  return check(db_.write([&](db::Connection& c) -> Result<std::vector<std::int64_t>> {
    std::vector<std::int64_t> ids;
    ids.reserve(specs.size());
    for (const auto& s : specs) {
      const std::string rel = s.rel_path.value_or(s.file_name);
      const auto dot = s.file_name.rfind('.');
      // Takes what follows the last dot with its case unchanged: "DSC_10000.JPG" gives "JPG", and
      // a name without a dot gives an empty extension.
      const std::string extension = dot == std::string::npos ? "" : s.file_name.substr(dot + 1);
      // Parameter 15 is used twice, so the camera time always equals the capture time; a test that
      // needs them apart has to update the row.
      auto photo = c.prepare_cached(
          "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
          "file_mtime, status, error_code, error_message, width, height, capture_time, camera_time, thumb_state, "
          "thumb_rev, imported_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?15, ?16, "
          "?17, 0)");
      if (!photo) return bfx_core::fail(photo.error());
      // The counter runs on across calls, so paths stay distinct even for equal file names: the
      // seventh photo, in folder 3, could be /photos/3/7/day1/a.jpg.
      photo->bind_all(s.project_id, s.folder_id,
                      "/photos/" + std::to_string(s.folder_id) + "/" + std::to_string(++next_path_) + "/" + rel, rel,
                      s.file_name, extension, s.format, s.file_size, s.file_mtime, s.status, s.error_code,
                      s.error_message, s.width, s.height, s.capture_time, s.thumb_state, s.thumb_rev);
      if (auto ok = photo->run(); !ok) return bfx_core::fail(ok.error());
      // Has to be read here, as the inserts below can change the connection's last row id.
      const std::int64_t id = c.last_insert_rowid();
      ids.push_back(id);
      // The library query joins this table, so a photo without the row is left out of lists and
      // counts.
      if (s.selection) {
        auto ok = c.execute(
            "INSERT INTO selections (photo_id, decision, rating, favorite, color_label, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, 0)",
            id, s.decision, s.rating, s.favorite, s.label);
        if (!ok) return bfx_core::fail(ok.error());
      }
      // An empty text counts as set and is stored; only when both are unset is there no metadata
      // row.
      if (s.camera || s.lens) {
        auto ok = c.execute("INSERT INTO photo_metadata (photo_id, camera_model, lens_model) VALUES (?1, ?2, ?3)", id,
                            s.camera, s.lens);
        if (!ok) return bfx_core::fail(ok.error());
      }
      // Score and flags of a spec not marked as analysed are dropped.
      if (s.analysed) {
        auto ok = c.execute(
            "INSERT INTO photo_analysis (photo_id, engine_version, measurements_json, technical_flags, score, "
            "analyzed_at) VALUES (?1, 1, '{}', ?2, ?3, 0)",
            id, s.flags, s.score);
        if (!ok) return bfx_core::fail(ok.error());
      }
    }
    return ids;
  }));
}

std::int64_t LibraryBuilder::group(std::int64_t project_id, std::int64_t label, const std::string& kind,
                                   const std::vector<std::pair<std::int64_t, std::string>>& members,
                                   std::optional<std::int64_t> best, std::optional<std::int64_t> user_best) {
  return check(db_.write([&](db::Connection& c) -> Result<std::int64_t> {
    auto ok = c.execute(
        "INSERT INTO similarity_groups (project_id, label, kind, best_photo_id, user_best_photo_id, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 0)",
        project_id, label, kind, best, user_best);
    if (!ok) return bfx_core::fail(ok.error());
    const std::int64_t id = c.last_insert_rowid();
    // Rank is the member's position in the list, from 0. Role and best photo are stored as given
    // and not compared, so the caller keeps them consistent.
    std::int64_t rank = 0;
    for (const auto& [photo, role] : members) {
      auto member = c.execute("INSERT INTO group_members (group_id, photo_id, rank, role) VALUES (?1, ?2, ?3, ?4)", id,
                              photo, rank++, role);
      if (!member) return bfx_core::fail(member.error());
    }
    return id;
  }));
}

std::int64_t LibraryBuilder::moment(std::int64_t project_id, std::int64_t starts_at, const std::string& origin) {
  return check(db_.write([&](db::Connection& c) -> Result<std::int64_t> {
    auto ok = c.execute("INSERT INTO moments (project_id, starts_at, origin, created_at) VALUES (?1, ?2, ?3, 0)",
                        project_id, starts_at, origin);
    if (!ok) return bfx_core::fail(ok.error());
    return c.last_insert_rowid();
  }));
}

// Takes several statements separated by semicolons but binds no values, so callers write ids into
// the text.
void LibraryBuilder::exec(std::string_view sql) {
  check(db_.write([&](db::Connection& c) -> Status { return c.execute_batch(sql); }));
}

// Works on a connection of its own instead of going through db_.write, and applies db::configure
// to it before the SQL runs.
void LibraryBuilder::exec_raw(std::string_view sql) {
  auto raw = db::Connection::open(db_.path(), 0x8046);
  if (!raw) throw std::runtime_error(raw.error().to_string());
  check(db::configure(*raw));
  check(raw->execute_batch(sql));
}

// Reproducible for a given seed as long as the photos are made in the same order, since all draws
// come from the caller's generator. Adding or moving a draw changes every later photo. The index
// must not be negative, and index * 1500 is computed as int, so it must not exceed 1431655.
PhotoSpec wedding_photo(std::int64_t project_id, std::int64_t folder_id, int index, std::mt19937_64& rng) {
  static const char* const cameras[] = {"Z 9", "Z 6_2", "EOS R5", "ILCE-7M4", "X-T5"};
  static const char* const lenses[] = {"24-70mm f/2.8", "85mm f/1.4", "70-200mm f/2.8",
                                       "35mm f/1.8",    "50mm f/1.2", "16-35mm"};
  static const char* const labels[] = {"red", "yellow", "green", "blue", "purple"};
  constexpr std::int64_t kStart = 1700000000000;
  PhotoSpec s;
  s.project_id = project_id;
  s.folder_id = folder_id;
  s.file_name = "DSC_" + std::to_string(10000 + index) + ".JPG";
  // Ten thousand photos share a day: index 25000 becomes day2/DSC_35000.JPG.
  s.rel_path = "day" + std::to_string(index / 10000) + "/" + s.file_name;
  s.file_mtime = kStart + index * 1500;
  // One photo in fifty has no capture time. For the others the random part stays below the step of
  // 1500, so capture times still rise with the index.
  s.capture_time = index % 50 == 0 ? std::nullopt : std::optional<std::int64_t>(kStart + index * 1500 + rng() % 1000);
  s.width = 6000, s.height = 4000;
  s.thumb_state = 1;
  const auto r = rng() % 100;
  // About 20 in 100 photos get decision 4 and 10 in 100 get decision 1. The same draw also picks
  // which photos may be rated below, so the two marks are not independent.
  s.decision = r < 20 ? 4 : r < 30 ? 1 : 0;
  s.rating = r % 6 == 0 ? static_cast<std::int64_t>(rng() % 6) : 0;
  s.favorite = rng() % 20 == 0;
  if (rng() % 10 == 0) s.label = labels[rng() % 5];
  // The camera changes every 3000 photos and starts over after 15000: index 7000 gives entry 2,
  // "EOS R5".
  s.camera = cameras[(index / 3000) % 5];
  s.lens = lenses[rng() % 6];
  s.analysed = index % 25 != 0;
  if (s.analysed) {
    // Scores run from 30.00 to 99.99 in steps of a hundredth.
    s.score = 30.0 + static_cast<double>(rng() % 7000) / 100.0;
    // About one analysed photo in eight gets a single flag bit, from 0x1 up to 0x200.
    s.flags = rng() % 8 == 0 ? (std::int64_t{1} << (rng() % 10)) : 0;
  }
  return s;
}

}  // namespace bfx_test
