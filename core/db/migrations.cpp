/*
 * Brings a catalog file's schema up to the version this program expects, one numbered SQL text at
 * a time. The file's own `user_version` says how many texts it has had; `apply` runs the rest in
 * order, with a transaction for each, so a file is left at a whole version. The lookup indexes
 * stand outside that count and are asked for again at every open, after `apply`, because they need
 * the tables it makes. `Database::open` runs both on the writer connection before it opens the
 * readers.
 */
#include "core/db/migrations.hpp"

#include <fmt/format.h>

#include <array>

#include "core/db/database.hpp"
#include "core/log.hpp"

namespace bfx_core::db::migrations {

namespace {

// Deleting a project takes its folders, photos and all that hangs on them through the cascades,
// which SQLite follows only while `foreign_keys` is ON; `configure` sets that before `apply` runs.
// A path is unique within a project, so two projects may hold the same file as two photo rows. The
// UNIQUE on `group_members.photo_id` keeps a photo in at most one group, whatever the group's
// kind. When a group's best photo is deleted the group stays, with that column NULL.
constexpr std::string_view kM1 = R"sql(
CREATE TABLE projects (
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  description TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  last_opened_at INTEGER,
  scoring_preset TEXT NOT NULL DEFAULT 'general',
  settings_json TEXT NOT NULL DEFAULT '{}'
);
CREATE TABLE project_folders (
  id INTEGER PRIMARY KEY,
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  recursive INTEGER NOT NULL DEFAULT 1,
  added_at INTEGER NOT NULL,
  last_scan_at INTEGER,
  status TEXT NOT NULL DEFAULT 'ok',
  status_detail TEXT,
  UNIQUE (project_id, path)
);
CREATE TABLE photos (
  id INTEGER PRIMARY KEY,
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  folder_id INTEGER NOT NULL REFERENCES project_folders(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  rel_path TEXT NOT NULL,
  file_name TEXT NOT NULL,
  extension TEXT NOT NULL,
  format TEXT NOT NULL,
  file_size INTEGER NOT NULL,
  file_mtime INTEGER NOT NULL,
  status TEXT NOT NULL DEFAULT 'ok',
  error_code TEXT,
  error_message TEXT,
  width INTEGER,
  height INTEGER,
  orientation INTEGER,
  capture_time INTEGER,
  content_hash TEXT,
  phash INTEGER,
  dhash INTEGER,
  meta_state INTEGER NOT NULL DEFAULT 0,
  thumb_state INTEGER NOT NULL DEFAULT 0,
  thumb_rev INTEGER NOT NULL DEFAULT 0,
  hash_state INTEGER NOT NULL DEFAULT 0,
  analysis_state INTEGER NOT NULL DEFAULT 0,
  ai_state INTEGER NOT NULL DEFAULT 0,
  group_opt_out INTEGER NOT NULL DEFAULT 0,
  imported_at INTEGER NOT NULL,
  UNIQUE (project_id, path)
);
CREATE INDEX idx_photos_project_capture ON photos (project_id, capture_time);
CREATE INDEX idx_photos_project_name ON photos (project_id, file_name);
CREATE INDEX idx_photos_folder ON photos (folder_id);
CREATE INDEX idx_photos_hash ON photos (project_id, content_hash);
CREATE INDEX idx_photos_thumb_state ON photos (project_id, thumb_state);
CREATE TABLE photo_metadata (
  photo_id INTEGER PRIMARY KEY REFERENCES photos(id) ON DELETE CASCADE,
  camera_make TEXT,
  camera_model TEXT,
  camera_serial TEXT,
  lens_model TEXT,
  iso INTEGER,
  aperture REAL,
  exposure_time REAL,
  focal_length REAL,
  focal_length_35 REAL,
  exposure_bias REAL,
  flash_fired INTEGER,
  metering_mode TEXT,
  white_balance TEXT,
  gps_lat REAL,
  gps_lon REAL,
  artist TEXT,
  software TEXT,
  offset_time TEXT
);
CREATE TABLE thumbnails (
  photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  rel_path TEXT NOT NULL,
  width INTEGER NOT NULL,
  height INTEGER NOT NULL,
  byte_size INTEGER NOT NULL,
  source TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (photo_id, kind)
);
CREATE TABLE photo_analysis (
  photo_id INTEGER PRIMARY KEY REFERENCES photos(id) ON DELETE CASCADE,
  engine_version INTEGER NOT NULL,
  measurements_json TEXT NOT NULL,
  faces_json TEXT,
  histogram BLOB,
  focus_map BLOB,
  technical_flags INTEGER NOT NULL DEFAULT 0,
  score REAL,
  score_json TEXT,
  analyzed_at INTEGER NOT NULL
);
CREATE INDEX idx_analysis_score ON photo_analysis (score);
CREATE TABLE photo_embeddings (
  photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
  model TEXT NOT NULL,
  dim INTEGER NOT NULL,
  vector BLOB NOT NULL,
  PRIMARY KEY (photo_id, model)
);
CREATE TABLE similarity_groups (
  id INTEGER PRIMARY KEY,
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  label INTEGER NOT NULL,
  kind TEXT NOT NULL,
  origin TEXT NOT NULL DEFAULT 'auto',
  best_photo_id INTEGER REFERENCES photos(id) ON DELETE SET NULL,
  user_best_photo_id INTEGER REFERENCES photos(id) ON DELETE SET NULL,
  confidence REAL,
  reviewed INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE INDEX idx_groups_project ON similarity_groups (project_id, kind);
CREATE TABLE group_members (
  group_id INTEGER NOT NULL REFERENCES similarity_groups(id) ON DELETE CASCADE,
  photo_id INTEGER NOT NULL UNIQUE REFERENCES photos(id) ON DELETE CASCADE,
  rank INTEGER NOT NULL,
  role TEXT NOT NULL,
  similarity REAL,
  reason TEXT,
  PRIMARY KEY (group_id, photo_id)
);
CREATE TABLE selections (
  photo_id INTEGER PRIMARY KEY REFERENCES photos(id) ON DELETE CASCADE,
  decision INTEGER NOT NULL DEFAULT 0,
  rating INTEGER NOT NULL DEFAULT 0,
  favorite INTEGER NOT NULL DEFAULT 0,
  color_label TEXT,
  updated_at INTEGER NOT NULL
);
CREATE INDEX idx_selections_decision ON selections (decision);
CREATE TABLE collections (
  id INTEGER PRIMARY KEY,
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  UNIQUE (project_id, name)
);
CREATE TABLE collection_photos (
  collection_id INTEGER NOT NULL REFERENCES collections(id) ON DELETE CASCADE,
  photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
  added_at INTEGER NOT NULL,
  PRIMARY KEY (collection_id, photo_id)
);
CREATE TABLE processing_jobs (
  id INTEGER PRIMARY KEY,
  project_id INTEGER REFERENCES projects(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  status TEXT NOT NULL,
  total INTEGER NOT NULL DEFAULT 0,
  completed INTEGER NOT NULL DEFAULT 0,
  failed INTEGER NOT NULL DEFAULT 0,
  message TEXT,
  created_at INTEGER NOT NULL,
  finished_at INTEGER
);
CREATE TABLE app_settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
)sql";

// An event outlives its project: the link becomes NULL instead of cascading. Its sessions go with
// the event. A session's number is unique only within its event, while its token is unique over
// all events.
constexpr std::string_view kM2 = R"sql(
CREATE TABLE booth_events (
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  event_date TEXT NOT NULL,
  folder TEXT NOT NULL,
  project_id INTEGER REFERENCES projects(id) ON DELETE SET NULL,
  settings_json TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  last_run_at INTEGER
);
CREATE TABLE booth_sessions (
  id INTEGER PRIMARY KEY,
  event_id INTEGER NOT NULL REFERENCES booth_events(id) ON DELETE CASCADE,
  number INTEGER NOT NULL,
  token TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  finished_at INTEGER,
  photos_json TEXT NOT NULL DEFAULT '[]',
  composite_path TEXT,
  print_path TEXT,
  print_count INTEGER NOT NULL DEFAULT 0,
  UNIQUE (event_id, number)
);
CREATE INDEX idx_booth_sessions_event ON booth_sessions (event_id, number);
)sql";

// `ended_at` may be NULL, but `last_seen` must be given from the insert on.
constexpr std::string_view kM3 = R"sql(
CREATE TABLE booth_runs (
  id INTEGER PRIMARY KEY,
  event_id INTEGER NOT NULL REFERENCES booth_events(id) ON DELETE CASCADE,
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  last_seen INTEGER NOT NULL
);
CREATE INDEX idx_booth_runs_event ON booth_runs (event_id, started_at);
)sql";

// The time index is on an expression, so SQLite uses it only for queries that write the same
// COALESCE. A photo with a NULL `capture_time` and a `file_mtime` of 500 is ordered at 500. Two
// moments of one project cannot start at the same time, and an origin outside the three listed
// words makes the write fail.
constexpr std::string_view kM4 = R"sql(
CREATE TABLE moments (
  id INTEGER PRIMARY KEY,
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  starts_at INTEGER NOT NULL,
  name TEXT,
  origin TEXT NOT NULL DEFAULT 'auto' CHECK (origin IN ('auto', 'user', 'hidden')),
  created_at INTEGER NOT NULL,
  UNIQUE (project_id, starts_at)
);
CREATE INDEX idx_photos_time ON photos (project_id, COALESCE(capture_time, file_mtime));
)sql";

// `auto_decisions` is a table apart from `selections`, so a photo can have a row in both, and
// changing one leaves the other as it was. `photo_taste.model_at` is a plain number with no
// foreign key: replacing a row of `taste_models` does not remove scores.
constexpr std::string_view kM5 = R"sql(
CREATE TABLE auto_decisions (
  photo_id INTEGER PRIMARY KEY REFERENCES photos(id) ON DELETE CASCADE,
  decision INTEGER NOT NULL
);
CREATE TABLE taste_models (
  feature TEXT PRIMARY KEY,
  version INTEGER NOT NULL,
  weights BLOB NOT NULL,
  bias REAL NOT NULL,
  positives INTEGER NOT NULL,
  negatives INTEGER NOT NULL,
  accuracy REAL,
  trained_at INTEGER NOT NULL
);
CREATE TABLE photo_taste (
  photo_id INTEGER PRIMARY KEY REFERENCES photos(id) ON DELETE CASCADE,
  score REAL NOT NULL,
  model_at INTEGER NOT NULL
);
)sql";

// The key of `proof_loves` allows one row for a viewer, photo and gallery, so a second insert of
// the same love conflicts. Its rows refer to the gallery and the photo, not to the `proof_photos`
// row, so deleting that row alone leaves the loves in place.
constexpr std::string_view kM6 = R"sql(
CREATE TABLE proof_galleries (
  id INTEGER PRIMARY KEY,
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  token TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  watermark TEXT NOT NULL DEFAULT '',
  max_loves INTEGER,
  created_at INTEGER NOT NULL
);
CREATE INDEX idx_proof_galleries_project ON proof_galleries (project_id);
CREATE TABLE proof_photos (
  gallery_id INTEGER NOT NULL REFERENCES proof_galleries(id) ON DELETE CASCADE,
  photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  PRIMARY KEY (gallery_id, photo_id)
);
CREATE TABLE proof_loves (
  gallery_id INTEGER NOT NULL REFERENCES proof_galleries(id) ON DELETE CASCADE,
  photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
  viewer TEXT NOT NULL,
  loved_at INTEGER NOT NULL,
  PRIMARY KEY (gallery_id, photo_id, viewer)
);
)sql";

// Deleting a person keeps the faces and sets their `person_id` to NULL; deleting the photo removes
// them. `idx` is unique within a photo. The new `face_state` needs its default: SQLite refuses to
// add a NOT NULL column without a non-NULL one, and existing photos read as 0 through it.
constexpr std::string_view kM7 = R"sql(
CREATE TABLE people (
  id INTEGER PRIMARY KEY,
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  name TEXT,
  vip INTEGER NOT NULL DEFAULT 0,
  origin TEXT NOT NULL DEFAULT 'auto' CHECK (origin IN ('auto', 'user', 'hidden')),
  created_at INTEGER NOT NULL
);
CREATE INDEX idx_people_project ON people (project_id);
CREATE TABLE photo_faces (
  id INTEGER PRIMARY KEY,
  photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
  idx INTEGER NOT NULL,
  x REAL NOT NULL,
  y REAL NOT NULL,
  w REAL NOT NULL,
  h REAL NOT NULL,
  score REAL NOT NULL,
  quality REAL,
  feature BLOB NOT NULL,
  person_id INTEGER REFERENCES people(id) ON DELETE SET NULL,
  pinned INTEGER NOT NULL DEFAULT 0,
  UNIQUE (photo_id, idx)
);
CREATE INDEX idx_photo_faces_person ON photo_faces (person_id);
ALTER TABLE photos ADD COLUMN face_state INTEGER NOT NULL DEFAULT 0;
)sql";

// The CHECK gives a pair one form, the smaller id first: people 7 and 3 are stored as (3, 7),
// while (7, 3) and (3, 3) are refused. A lookup must therefore order the ids, or search both
// columns. The primary key serves searches by `a`; the index serves those by `b`, including the
// cascade when that person is deleted.
constexpr std::string_view kM8 = R"sql(
CREATE TABLE people_apart (
  a INTEGER NOT NULL REFERENCES people(id) ON DELETE CASCADE,
  b INTEGER NOT NULL REFERENCES people(id) ON DELETE CASCADE,
  PRIMARY KEY (a, b),
  CHECK (a < b)
) WITHOUT ROWID;
CREATE INDEX idx_people_apart_b ON people_apart (b);
)sql";

// Keyed by path rather than photo id, so an entry remains after the photo's own row is deleted and
// goes only with the project or by an explicit delete.
constexpr std::string_view kM9 = R"sql(
CREATE TABLE excluded_files (
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  excluded_at INTEGER NOT NULL,
  PRIMARY KEY (project_id, path)
);
)sql";

// The photo id is the whole key, so a photo has at most one stored edit; a second one has to
// replace the row.
constexpr std::string_view kM10 = R"sql(
CREATE TABLE photo_edits (
  photo_id INTEGER PRIMARY KEY REFERENCES photos(id) ON DELETE CASCADE,
  settings TEXT NOT NULL,
  width INTEGER,
  height INTEGER,
  updated_at INTEGER NOT NULL
);
)sql";

// The index makes names unique without regard to ASCII case: with "Warm" stored, inserting "warm"
// fails.
constexpr std::string_view kM11 = R"sql(
CREATE TABLE develop_presets (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  settings TEXT NOT NULL,
  sliders TEXT NOT NULL,
  imported_from TEXT,
  not_applied TEXT NOT NULL DEFAULT '[]',
  created_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX idx_develop_presets_name ON develop_presets (name COLLATE NOCASE);
)sql";

// Galleries that already exist take the defaults: 'limit', a price of 0 and two empty texts.
// Viewers here compare without regard to ASCII case, so "Ana" and "ana" share one order. Deleting
// a print size also deletes the prints ordered in it; `size_id` comes last in the key of
// `proof_prints`, so that cascade needs the separate index to avoid a scan.
constexpr std::string_view kM12 = R"sql(
ALTER TABLE proof_galleries ADD COLUMN beyond_package TEXT NOT NULL DEFAULT 'limit';
ALTER TABLE proof_galleries ADD COLUMN extra_price INTEGER NOT NULL DEFAULT 0;
ALTER TABLE proof_galleries ADD COLUMN whatsapp TEXT NOT NULL DEFAULT '';
ALTER TABLE proof_galleries ADD COLUMN payment TEXT NOT NULL DEFAULT '';
CREATE TABLE proof_print_sizes (
  id INTEGER PRIMARY KEY,
  gallery_id INTEGER NOT NULL REFERENCES proof_galleries(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  label TEXT NOT NULL,
  price INTEGER NOT NULL
);
CREATE INDEX idx_proof_print_sizes_gallery ON proof_print_sizes (gallery_id, position);
CREATE TABLE proof_prints (
  gallery_id INTEGER NOT NULL REFERENCES proof_galleries(id) ON DELETE CASCADE,
  viewer TEXT NOT NULL COLLATE NOCASE,
  photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
  size_id INTEGER NOT NULL REFERENCES proof_print_sizes(id) ON DELETE CASCADE,
  quantity INTEGER NOT NULL,
  PRIMARY KEY (gallery_id, viewer, photo_id, size_id)
);
CREATE INDEX idx_proof_prints_size ON proof_prints (size_id);
CREATE TABLE proof_orders (
  gallery_id INTEGER NOT NULL REFERENCES proof_galleries(id) ON DELETE CASCADE,
  viewer TEXT NOT NULL COLLATE NOCASE,
  submitted_at INTEGER,
  paid_at INTEGER,
  PRIMARY KEY (gallery_id, viewer)
);
)sql";

// The copy has to follow the ALTER that makes the column. It gives existing photos a `camera_time`
// equal to their `capture_time`, NULL where that is NULL; rows inserted later get only what their
// insert supplies.
constexpr std::string_view kM13 = R"sql(
ALTER TABLE photos ADD COLUMN camera_time INTEGER;
UPDATE photos SET camera_time = capture_time;
CREATE TABLE camera_clocks (
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  body TEXT NOT NULL,
  offset_ms INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (project_id, body)
);
)sql";

// Existing people start with `private` at 0 and existing projects with no `faces_removed_at`.
// Whether a photo is withheld is held by a row's presence, so clearing it means deleting the row.
constexpr std::string_view kM14 = R"sql(
ALTER TABLE people ADD COLUMN private INTEGER NOT NULL DEFAULT 0;
ALTER TABLE projects ADD COLUMN faces_removed_at INTEGER;
CREATE TABLE withheld_photos (
  photo_id INTEGER PRIMARY KEY REFERENCES photos(id) ON DELETE CASCADE,
  since INTEGER NOT NULL
);
)sql";

// A size marked `retired` keeps its row and so the prints that refer to it, whereas deleting the
// size would take them along. Existing sizes start at 0.
constexpr std::string_view kM15 = R"sql(
ALTER TABLE proof_print_sizes ADD COLUMN retired INTEGER NOT NULL DEFAULT 0;
ALTER TABLE proof_orders ADD COLUMN paid_order TEXT;
)sql";

// Rows already in the table read as 0 after this step.
constexpr std::string_view kM16 = R"sql(
ALTER TABLE withheld_photos ADD COLUMN unrecognised INTEGER NOT NULL DEFAULT 0;
)sql";

// `feed_order` may be NULL, and SQLite sorts NULL before any number in ascending order, so such
// posts come first when read along the index. A photo can be in a post only once. The key of
// `post_photos` starts with the post, so finding a photo's posts, and the cascade when it is
// deleted, use the second index.
constexpr std::string_view kM17 = R"sql(
CREATE TABLE posts (
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  format_json TEXT NOT NULL,
  kind_json TEXT NOT NULL,
  doc_json TEXT NOT NULL,
  feed_order INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX idx_posts_project ON posts (project_id, feed_order, updated_at);
CREATE TABLE post_photos (
  post_id INTEGER NOT NULL REFERENCES posts(id) ON DELETE CASCADE,
  photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  PRIMARY KEY (post_id, photo_id)
);
CREATE INDEX idx_post_photos_photo ON post_photos (photo_id);
)sql";

// Renumbers in one pass, each row judged by its old value: 3 becomes 4 and 2 becomes 0, while 0, 1
// and 4 are passed over by the WHERE. The ELSE is reached only by 2. Both tables get the same
// mapping so that their numbers keep one meaning.
constexpr std::string_view kM18 = R"sql(
UPDATE selections SET decision = CASE decision WHEN 3 THEN 4 ELSE 0 END WHERE decision IN (2, 3);
UPDATE auto_decisions SET decision = CASE decision WHEN 3 THEN 4 ELSE 0 END WHERE decision IN (2, 3);
)sql";

// Only the duration is required of a clip; the other probe columns may be NULL or take a default.
// `video_camera_looks` is keyed by the camera's text and refers to no photo, so a remembered look
// outlives the clips of that camera. `lut_id` has no foreign key in either table, so the database
// does not check that the LUT exists.
constexpr std::string_view kM19 = R"sql(
CREATE TABLE video_metadata (
  photo_id INTEGER PRIMARY KEY REFERENCES photos(id) ON DELETE CASCADE,
  duration_ms INTEGER NOT NULL,
  fps REAL,
  codec TEXT,
  chroma TEXT,
  bit_depth INTEGER,
  full_range INTEGER,
  primaries TEXT,
  transfer TEXT,
  matrix TEXT,
  timecode TEXT,
  audio_channels INTEGER,
  playable INTEGER NOT NULL DEFAULT 1,
  camera_gamma TEXT,
  camera_gamut TEXT,
  detected_profile TEXT,
  detected_gamut TEXT,
  detected_from TEXT,
  profile TEXT,
  lut_id TEXT,
  mark_in_ms INTEGER,
  mark_out_ms INTEGER,
  poster_ms INTEGER,
  scrub_frames INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE video_camera_looks (
  camera TEXT PRIMARY KEY,
  profile TEXT,
  lut_id TEXT,
  updated_at INTEGER NOT NULL
);
)sql";

// The reason auto-cull gave each photo it marked (its code), so the cards
// can say why after the window is closed and opened again.
constexpr std::string_view kM20 = R"sql(
ALTER TABLE auto_decisions ADD COLUMN reason TEXT;
)sql";

// Position is the version: the text for version n stands at n - 1. A text that has been applied is
// not run again on that file, so editing or reordering one would make new catalogs differ from
// existing ones. A change goes in as a new last text, with the array size and `kSchemaVersion`
// raised together.
constexpr std::array<std::string_view, 20> kTexts = {kM1,  kM2,  kM3,  kM4,  kM5,  kM6,  kM7,  kM8,  kM9,  kM10,
                                                     kM11, kM12, kM13, kM14, kM15, kM16, kM17, kM18, kM19, kM20};
// `apply` indexes the array up to `kSchemaVersion`, so a version raised without a larger array
// must stop the build rather than read past the end.
static_assert(kTexts.size() == kSchemaVersion);

// The photo list in its default order read from the index alone; the
// project's photos in id order with the columns the section counts and the
// media and problem filters read (the problem rule reads the error code too),
// so those never open a photo's row and the lookups into the
// one-row-per-photo tables go in key order. The narrower index of earlier
// builds, without the error code, is replaced: an older build that opens the
// catalog adds it back, and the next open here drops it again.
constexpr std::string_view kLookupIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_photos_library_order
  ON photos (project_id, COALESCE(capture_time, file_mtime), file_name COLLATE NOCASE, id);
DROP INDEX IF EXISTS idx_photos_project_rows;
CREATE INDEX IF NOT EXISTS idx_photos_project_states ON photos (project_id, id, status, format, error_code);
)sql";
// Kept in step with `kLookupIndexes` by hand: the names it creates, not the one it drops.
constexpr std::array<std::string_view, 2> kLookupIndexNames = {"idx_photos_library_order", "idx_photos_project_states"};

}  // namespace

// The span views a constant array that lives as long as the program, so callers may keep it.
std::span<const std::string_view> texts() { return kTexts; }

std::span<const std::string_view> lookup_index_names() { return kLookupIndexNames; }

// IF NOT EXISTS and IF EXISTS let this run at every open with nothing to do when the indexes are
// in place. Since it leaves `user_version` alone, a new index does not make builds with a lower
// schema version refuse the catalog. It opens no transaction of its own; if it stops midway, the
// next open runs all the statements again.
Status add_lookup_indexes(Connection& writer) { return writer.execute_batch(kLookupIndexes); }

// The writer must not be inside a transaction, since SQLite refuses a BEGIN within one. On an
// error the catalog stays at the last version that was committed, and `Database::open` gives up.
Status apply(Connection& writer) {
  // SQLite reports 0 for a new file, which makes the loop below start from the first text.
  auto version = writer.query_row("PRAGMA user_version", [](const Statement& s) { return s.column_i64(0); });
  if (!version) return fail(version.error());
  const std::int64_t current = *version;
  // Checked before anything is written. Without it a catalog at 21 would skip the loop below and
  // be reported as ready, though its tables may not be what this build's queries expect.
  if (current > kSchemaVersion) {
    return fail(CoreError::other(fmt::format(
        "catalog schema version {} is newer than this build supports ({}); update Movra", current, kSchemaVersion)));
  }
  // A catalog at 18 runs 19 and 20, a new one runs 1 to 20, and one already at 20 runs none.
  for (std::int64_t n = current + 1; n <= kSchemaVersion; ++n) {
    // A lambda, so that a failure at any of the four statements leaves by the same way and meets
    // the single rollback below.
    auto step = [&]() -> Status {
      if (auto ok = writer.execute_batch("BEGIN DEFERRED"); !ok) return ok;
      if (auto ok = writer.execute_batch(kTexts[static_cast<std::size_t>(n - 1)]); !ok) return ok;
      if (auto ok = writer.execute_batch(fmt::format("PRAGMA user_version = {}", n)); !ok) return ok;
      return writer.execute_batch("COMMIT");
    };
    if (auto ok = step(); !ok) {
      // A failed BEGIN leaves nothing open, and SQLite ends the transaction itself on some errors,
      // such as a full disk; a ROLLBACK would then be an error of its own.
      if (writer.in_transaction()) {
        // A failed rollback is only logged, so the caller still gets the error that stopped the
        // migration.
        if (auto undone = writer.execute_batch("ROLLBACK"); !undone) {
          log::warn("bfx_core::db::migrations", "could not roll back a failed migration", {{"error", undone.error()}});
        }
      }
      // Earlier steps stay committed: a catalog at 12 that fails in step 14 is left at 13, and the
      // next open resumes with 14.
      return ok;
    }
    log::info("bfx_core::db::migrations", "applied catalog migration", {{"version", n}});
  }
  return {};
}

}  // namespace bfx_core::db::migrations
