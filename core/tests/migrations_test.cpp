/*
 * Checks that a catalog database reaches the same schema whether it is created fresh or upgraded
 * from an older version, and that an open which can't finish fails cleanly. Tests start from a
 * temporary catalog or from a file that build_at_version() brings to a chosen version;
 * Database::open() then applies the remaining migrations, and schema() turns the result into text
 * to compare with kSchema. The version is kept in SQLite's user_version. Adding a migration means
 * updating the literal counts and version numbers in these tests, and kSchema too when tables,
 * columns, foreign keys or indexes change.
 */
#include "core/db/migrations.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>

#include "core/db/database.hpp"
#include "core/log.hpp"
#include "test_support.hpp"

using namespace bfx_core;
using bfx_core::db::Connection;
using bfx_core::db::Database;

namespace {

// Collects the names of one kind of schema object as a set, so callers can test for a name or
// count them without caring about order. `type` is pasted straight into the SQL, so it has to be a
// plain literal such as "table" or "index". Names that begin with `sqlite_` are left out: SQLite
// makes those itself, for example the automatic indexes behind primary keys, and they would upset
// the expected counts.
std::set<std::string> names(Connection& c, const char* type) {
  auto rows = c.query_all(
      std::string("SELECT name FROM sqlite_master WHERE type = '") + type + "' AND name NOT LIKE 'sqlite_%'",
      [](const db::Statement& s) { return s.column_text(0); });
  return {rows->begin(), rows->end()};
}

// A catalog file at the given version, built from the first texts.
void build_at_version(const std::filesystem::path& path, int version) {
  // Uses a bare Connection instead of Database::open(), which would go on to the newest version.
  // The ASSERT macros return from the function they stand in, which is why this helper returns
  // void.
  auto c = Connection::open(path, 0x8046);
  ASSERT_TRUE(c);
  // Versions count from 1 and the texts from 0, so version 12 runs texts()[0] to texts()[11], in
  // order. Version 0 would run none.
  for (int n = 1; n <= version; ++n) ASSERT_TRUE(c->execute_batch(db::migrations::texts()[n - 1]));
  // Running the texts here by hand doesn't go through the code that records progress, so the
  // version is stamped separately. With 12 stored, the next Database::open() starts at migration
  // 13; without the stamp it would see a file at version 0 and try to create tables that already
  // exist.
  ASSERT_TRUE(c->execute_batch("PRAGMA user_version = " + std::to_string(version)));
}

// The catalog's schema as text: every table's columns (cid, name, type,
// notnull, default, pk) and foreign keys (id, seq, table, from, to, on
// update, on delete, match), then every index with its definition.
std::string schema(Connection& c) {
  std::string out;
  // Formats one row for the three queries below, whatever their width: seven values for a column,
  // nine for a foreign key and three for an index.
  auto line = [](const db::Statement& s) {
    std::string text;
    for (int i = 0; i < sqlite3_column_count(s.raw()); ++i) {
      // The first value gets no separator, the second a space and later ones a bar. The values
      // `column photos`, 0, `id`, `INTEGER`, 0, null and 1 become `column photos
      // 0|id|INTEGER|0|NULL|1`.
      if (i) text += i == 1 ? " " : "|";
      // Null is spelled out so that a column without a default can be told from one that has one.
      // SQLite reports a default as its SQL text, which is why a text default such as 'auto' keeps
      // its quotes in kSchema.
      text += s.is_null(i) ? "NULL" : s.column_text(i);
    }
    return text + "\n";
  };
  auto append = [&](std::string_view sql) {
    auto rows = c.query_all(sql, line);
    // A query that fails marks the test as failed and adds nothing to the text, so the rows are
    // touched only after the check.
    EXPECT_TRUE(rows);
    if (rows) {
      for (const auto& r : *rows) out += r;
    }
  };
  append(R"sql(SELECT 'column ' || m.name, p.cid, p.name, p.type, p."notnull", p.dflt_value, p.pk
               FROM sqlite_master m, pragma_table_info(m.name) p
               WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' ORDER BY m.name, p.cid)sql");
  // SQLite numbers a table's foreign keys itself, following the order in which they are declared,
  // so reordering them in a CREATE TABLE changes this text even when the rules stay the same.
  // `seq` counts the columns inside one key; it is 0 throughout kSchema because each key there has
  // a single column.
  append(
      R"sql(SELECT 'foreign ' || m.name, f.id, f.seq, f."table", f."from", f."to", f.on_update, f.on_delete, f."match"
               FROM sqlite_master m, pragma_foreign_key_list(m.name) f
               WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' ORDER BY m.name, f.id, f.seq)sql");
  // The open's own lookup indexes are not part of the recorded schema.
  std::string ours;
  // Builds a quoted list for the NOT IN below: two names a and b give `'a','b'`. With no names the
  // list stays empty, which SQLite accepts and treats as excluding nothing. The names go in
  // unescaped, so they must not contain a quote.
  for (const auto name : db::migrations::lookup_index_names())
    ours += (ours.empty() ? "'" : ",'") + std::string(name) + "'";
  // The index's own CREATE statement is compared as stored, so even a change of spacing in a
  // migration text shows up here. An index that SQLite makes for a UNIQUE or PRIMARY KEY clause is
  // skipped by the name test, and CHECK clauses appear in none of the three queries; those rules
  // need tests of their own, as in ConstraintsAndCascades. The joined string is a temporary that
  // lives until append() returns, long enough for the view passed to it.
  append(R"sql(SELECT 'index ' || name, tbl_name, sql FROM sqlite_master
               WHERE type = 'index' AND name NOT LIKE 'sqlite_%' AND name NOT IN ()sql" +
         ours + ") ORDER BY name");
  return out;
}

// The schema of a fresh catalog, as schema() writes it.
constexpr std::string_view kSchema = R"schema(column app_settings 0|key|TEXT|0|NULL|1
column app_settings 1|value|TEXT|1|NULL|0
column app_settings 2|updated_at|INTEGER|1|NULL|0
column auto_decisions 0|photo_id|INTEGER|0|NULL|1
column auto_decisions 1|decision|INTEGER|1|NULL|0
column auto_decisions 2|reason|TEXT|0|NULL|0
column booth_events 0|id|INTEGER|0|NULL|1
column booth_events 1|uuid|TEXT|1|NULL|0
column booth_events 2|name|TEXT|1|NULL|0
column booth_events 3|event_date|TEXT|1|NULL|0
column booth_events 4|folder|TEXT|1|NULL|0
column booth_events 5|project_id|INTEGER|0|NULL|0
column booth_events 6|settings_json|TEXT|1|NULL|0
column booth_events 7|created_at|INTEGER|1|NULL|0
column booth_events 8|updated_at|INTEGER|1|NULL|0
column booth_events 9|last_run_at|INTEGER|0|NULL|0
column booth_runs 0|id|INTEGER|0|NULL|1
column booth_runs 1|event_id|INTEGER|1|NULL|0
column booth_runs 2|started_at|INTEGER|1|NULL|0
column booth_runs 3|ended_at|INTEGER|0|NULL|0
column booth_runs 4|last_seen|INTEGER|1|NULL|0
column booth_sessions 0|id|INTEGER|0|NULL|1
column booth_sessions 1|event_id|INTEGER|1|NULL|0
column booth_sessions 2|number|INTEGER|1|NULL|0
column booth_sessions 3|token|TEXT|1|NULL|0
column booth_sessions 4|status|TEXT|1|NULL|0
column booth_sessions 5|started_at|INTEGER|1|NULL|0
column booth_sessions 6|finished_at|INTEGER|0|NULL|0
column booth_sessions 7|photos_json|TEXT|1|'[]'|0
column booth_sessions 8|composite_path|TEXT|0|NULL|0
column booth_sessions 9|print_path|TEXT|0|NULL|0
column booth_sessions 10|print_count|INTEGER|1|0|0
column camera_clocks 0|project_id|INTEGER|1|NULL|1
column camera_clocks 1|body|TEXT|1|NULL|2
column camera_clocks 2|offset_ms|INTEGER|1|NULL|0
column camera_clocks 3|updated_at|INTEGER|1|NULL|0
column collection_photos 0|collection_id|INTEGER|1|NULL|1
column collection_photos 1|photo_id|INTEGER|1|NULL|2
column collection_photos 2|added_at|INTEGER|1|NULL|0
column collections 0|id|INTEGER|0|NULL|1
column collections 1|project_id|INTEGER|1|NULL|0
column collections 2|name|TEXT|1|NULL|0
column collections 3|created_at|INTEGER|1|NULL|0
column develop_presets 0|id|INTEGER|0|NULL|1
column develop_presets 1|name|TEXT|1|NULL|0
column develop_presets 2|settings|TEXT|1|NULL|0
column develop_presets 3|sliders|TEXT|1|NULL|0
column develop_presets 4|imported_from|TEXT|0|NULL|0
column develop_presets 5|not_applied|TEXT|1|'[]'|0
column develop_presets 6|created_at|INTEGER|1|NULL|0
column excluded_files 0|project_id|INTEGER|1|NULL|1
column excluded_files 1|path|TEXT|1|NULL|2
column excluded_files 2|excluded_at|INTEGER|1|NULL|0
column group_members 0|group_id|INTEGER|1|NULL|1
column group_members 1|photo_id|INTEGER|1|NULL|2
column group_members 2|rank|INTEGER|1|NULL|0
column group_members 3|role|TEXT|1|NULL|0
column group_members 4|similarity|REAL|0|NULL|0
column group_members 5|reason|TEXT|0|NULL|0
column moments 0|id|INTEGER|0|NULL|1
column moments 1|project_id|INTEGER|1|NULL|0
column moments 2|starts_at|INTEGER|1|NULL|0
column moments 3|name|TEXT|0|NULL|0
column moments 4|origin|TEXT|1|'auto'|0
column moments 5|created_at|INTEGER|1|NULL|0
column people 0|id|INTEGER|0|NULL|1
column people 1|project_id|INTEGER|1|NULL|0
column people 2|name|TEXT|0|NULL|0
column people 3|vip|INTEGER|1|0|0
column people 4|origin|TEXT|1|'auto'|0
column people 5|created_at|INTEGER|1|NULL|0
column people 6|private|INTEGER|1|0|0
column people_apart 0|a|INTEGER|1|NULL|1
column people_apart 1|b|INTEGER|1|NULL|2
column photo_analysis 0|photo_id|INTEGER|0|NULL|1
column photo_analysis 1|engine_version|INTEGER|1|NULL|0
column photo_analysis 2|measurements_json|TEXT|1|NULL|0
column photo_analysis 3|faces_json|TEXT|0|NULL|0
column photo_analysis 4|histogram|BLOB|0|NULL|0
column photo_analysis 5|focus_map|BLOB|0|NULL|0
column photo_analysis 6|technical_flags|INTEGER|1|0|0
column photo_analysis 7|score|REAL|0|NULL|0
column photo_analysis 8|score_json|TEXT|0|NULL|0
column photo_analysis 9|analyzed_at|INTEGER|1|NULL|0
column photo_edits 0|photo_id|INTEGER|0|NULL|1
column photo_edits 1|settings|TEXT|1|NULL|0
column photo_edits 2|width|INTEGER|0|NULL|0
column photo_edits 3|height|INTEGER|0|NULL|0
column photo_edits 4|updated_at|INTEGER|1|NULL|0
column photo_embeddings 0|photo_id|INTEGER|1|NULL|1
column photo_embeddings 1|model|TEXT|1|NULL|2
column photo_embeddings 2|dim|INTEGER|1|NULL|0
column photo_embeddings 3|vector|BLOB|1|NULL|0
column photo_faces 0|id|INTEGER|0|NULL|1
column photo_faces 1|photo_id|INTEGER|1|NULL|0
column photo_faces 2|idx|INTEGER|1|NULL|0
column photo_faces 3|x|REAL|1|NULL|0
column photo_faces 4|y|REAL|1|NULL|0
column photo_faces 5|w|REAL|1|NULL|0
column photo_faces 6|h|REAL|1|NULL|0
column photo_faces 7|score|REAL|1|NULL|0
column photo_faces 8|quality|REAL|0|NULL|0
column photo_faces 9|feature|BLOB|1|NULL|0
column photo_faces 10|person_id|INTEGER|0|NULL|0
column photo_faces 11|pinned|INTEGER|1|0|0
column photo_metadata 0|photo_id|INTEGER|0|NULL|1
column photo_metadata 1|camera_make|TEXT|0|NULL|0
column photo_metadata 2|camera_model|TEXT|0|NULL|0
column photo_metadata 3|camera_serial|TEXT|0|NULL|0
column photo_metadata 4|lens_model|TEXT|0|NULL|0
column photo_metadata 5|iso|INTEGER|0|NULL|0
column photo_metadata 6|aperture|REAL|0|NULL|0
column photo_metadata 7|exposure_time|REAL|0|NULL|0
column photo_metadata 8|focal_length|REAL|0|NULL|0
column photo_metadata 9|focal_length_35|REAL|0|NULL|0
column photo_metadata 10|exposure_bias|REAL|0|NULL|0
column photo_metadata 11|flash_fired|INTEGER|0|NULL|0
column photo_metadata 12|metering_mode|TEXT|0|NULL|0
column photo_metadata 13|white_balance|TEXT|0|NULL|0
column photo_metadata 14|gps_lat|REAL|0|NULL|0
column photo_metadata 15|gps_lon|REAL|0|NULL|0
column photo_metadata 16|artist|TEXT|0|NULL|0
column photo_metadata 17|software|TEXT|0|NULL|0
column photo_metadata 18|offset_time|TEXT|0|NULL|0
column photo_taste 0|photo_id|INTEGER|0|NULL|1
column photo_taste 1|score|REAL|1|NULL|0
column photo_taste 2|model_at|INTEGER|1|NULL|0
column photos 0|id|INTEGER|0|NULL|1
column photos 1|project_id|INTEGER|1|NULL|0
column photos 2|folder_id|INTEGER|1|NULL|0
column photos 3|path|TEXT|1|NULL|0
column photos 4|rel_path|TEXT|1|NULL|0
column photos 5|file_name|TEXT|1|NULL|0
column photos 6|extension|TEXT|1|NULL|0
column photos 7|format|TEXT|1|NULL|0
column photos 8|file_size|INTEGER|1|NULL|0
column photos 9|file_mtime|INTEGER|1|NULL|0
column photos 10|status|TEXT|1|'ok'|0
column photos 11|error_code|TEXT|0|NULL|0
column photos 12|error_message|TEXT|0|NULL|0
column photos 13|width|INTEGER|0|NULL|0
column photos 14|height|INTEGER|0|NULL|0
column photos 15|orientation|INTEGER|0|NULL|0
column photos 16|capture_time|INTEGER|0|NULL|0
column photos 17|content_hash|TEXT|0|NULL|0
column photos 18|phash|INTEGER|0|NULL|0
column photos 19|dhash|INTEGER|0|NULL|0
column photos 20|meta_state|INTEGER|1|0|0
column photos 21|thumb_state|INTEGER|1|0|0
column photos 22|thumb_rev|INTEGER|1|0|0
column photos 23|hash_state|INTEGER|1|0|0
column photos 24|analysis_state|INTEGER|1|0|0
column photos 25|ai_state|INTEGER|1|0|0
column photos 26|group_opt_out|INTEGER|1|0|0
column photos 27|imported_at|INTEGER|1|NULL|0
column photos 28|face_state|INTEGER|1|0|0
column photos 29|camera_time|INTEGER|0|NULL|0
column post_photos 0|post_id|INTEGER|1|NULL|1
column post_photos 1|photo_id|INTEGER|1|NULL|2
column post_photos 2|position|INTEGER|1|NULL|0
column posts 0|id|INTEGER|0|NULL|1
column posts 1|uuid|TEXT|1|NULL|0
column posts 2|project_id|INTEGER|1|NULL|0
column posts 3|name|TEXT|1|NULL|0
column posts 4|format_json|TEXT|1|NULL|0
column posts 5|kind_json|TEXT|1|NULL|0
column posts 6|doc_json|TEXT|1|NULL|0
column posts 7|feed_order|INTEGER|0|NULL|0
column posts 8|created_at|INTEGER|1|NULL|0
column posts 9|updated_at|INTEGER|1|NULL|0
column processing_jobs 0|id|INTEGER|0|NULL|1
column processing_jobs 1|project_id|INTEGER|0|NULL|0
column processing_jobs 2|kind|TEXT|1|NULL|0
column processing_jobs 3|status|TEXT|1|NULL|0
column processing_jobs 4|total|INTEGER|1|0|0
column processing_jobs 5|completed|INTEGER|1|0|0
column processing_jobs 6|failed|INTEGER|1|0|0
column processing_jobs 7|message|TEXT|0|NULL|0
column processing_jobs 8|created_at|INTEGER|1|NULL|0
column processing_jobs 9|finished_at|INTEGER|0|NULL|0
column project_folders 0|id|INTEGER|0|NULL|1
column project_folders 1|project_id|INTEGER|1|NULL|0
column project_folders 2|path|TEXT|1|NULL|0
column project_folders 3|recursive|INTEGER|1|1|0
column project_folders 4|added_at|INTEGER|1|NULL|0
column project_folders 5|last_scan_at|INTEGER|0|NULL|0
column project_folders 6|status|TEXT|1|'ok'|0
column project_folders 7|status_detail|TEXT|0|NULL|0
column projects 0|id|INTEGER|0|NULL|1
column projects 1|uuid|TEXT|1|NULL|0
column projects 2|name|TEXT|1|NULL|0
column projects 3|description|TEXT|0|NULL|0
column projects 4|created_at|INTEGER|1|NULL|0
column projects 5|updated_at|INTEGER|1|NULL|0
column projects 6|last_opened_at|INTEGER|0|NULL|0
column projects 7|scoring_preset|TEXT|1|'general'|0
column projects 8|settings_json|TEXT|1|'{}'|0
column projects 9|faces_removed_at|INTEGER|0|NULL|0
column proof_galleries 0|id|INTEGER|0|NULL|1
column proof_galleries 1|project_id|INTEGER|1|NULL|0
column proof_galleries 2|token|TEXT|1|NULL|0
column proof_galleries 3|name|TEXT|1|NULL|0
column proof_galleries 4|watermark|TEXT|1|''|0
column proof_galleries 5|max_loves|INTEGER|0|NULL|0
column proof_galleries 6|created_at|INTEGER|1|NULL|0
column proof_galleries 7|beyond_package|TEXT|1|'limit'|0
column proof_galleries 8|extra_price|INTEGER|1|0|0
column proof_galleries 9|whatsapp|TEXT|1|''|0
column proof_galleries 10|payment|TEXT|1|''|0
column proof_loves 0|gallery_id|INTEGER|1|NULL|1
column proof_loves 1|photo_id|INTEGER|1|NULL|2
column proof_loves 2|viewer|TEXT|1|NULL|3
column proof_loves 3|loved_at|INTEGER|1|NULL|0
column proof_orders 0|gallery_id|INTEGER|1|NULL|1
column proof_orders 1|viewer|TEXT|1|NULL|2
column proof_orders 2|submitted_at|INTEGER|0|NULL|0
column proof_orders 3|paid_at|INTEGER|0|NULL|0
column proof_orders 4|paid_order|TEXT|0|NULL|0
column proof_photos 0|gallery_id|INTEGER|1|NULL|1
column proof_photos 1|photo_id|INTEGER|1|NULL|2
column proof_photos 2|position|INTEGER|1|NULL|0
column proof_print_sizes 0|id|INTEGER|0|NULL|1
column proof_print_sizes 1|gallery_id|INTEGER|1|NULL|0
column proof_print_sizes 2|position|INTEGER|1|NULL|0
column proof_print_sizes 3|label|TEXT|1|NULL|0
column proof_print_sizes 4|price|INTEGER|1|NULL|0
column proof_print_sizes 5|retired|INTEGER|1|0|0
column proof_prints 0|gallery_id|INTEGER|1|NULL|1
column proof_prints 1|viewer|TEXT|1|NULL|2
column proof_prints 2|photo_id|INTEGER|1|NULL|3
column proof_prints 3|size_id|INTEGER|1|NULL|4
column proof_prints 4|quantity|INTEGER|1|NULL|0
column selections 0|photo_id|INTEGER|0|NULL|1
column selections 1|decision|INTEGER|1|0|0
column selections 2|rating|INTEGER|1|0|0
column selections 3|favorite|INTEGER|1|0|0
column selections 4|color_label|TEXT|0|NULL|0
column selections 5|updated_at|INTEGER|1|NULL|0
column similarity_groups 0|id|INTEGER|0|NULL|1
column similarity_groups 1|project_id|INTEGER|1|NULL|0
column similarity_groups 2|label|INTEGER|1|NULL|0
column similarity_groups 3|kind|TEXT|1|NULL|0
column similarity_groups 4|origin|TEXT|1|'auto'|0
column similarity_groups 5|best_photo_id|INTEGER|0|NULL|0
column similarity_groups 6|user_best_photo_id|INTEGER|0|NULL|0
column similarity_groups 7|confidence|REAL|0|NULL|0
column similarity_groups 8|reviewed|INTEGER|1|0|0
column similarity_groups 9|created_at|INTEGER|1|NULL|0
column taste_models 0|feature|TEXT|0|NULL|1
column taste_models 1|version|INTEGER|1|NULL|0
column taste_models 2|weights|BLOB|1|NULL|0
column taste_models 3|bias|REAL|1|NULL|0
column taste_models 4|positives|INTEGER|1|NULL|0
column taste_models 5|negatives|INTEGER|1|NULL|0
column taste_models 6|accuracy|REAL|0|NULL|0
column taste_models 7|trained_at|INTEGER|1|NULL|0
column thumbnails 0|photo_id|INTEGER|1|NULL|1
column thumbnails 1|kind|TEXT|1|NULL|2
column thumbnails 2|rel_path|TEXT|1|NULL|0
column thumbnails 3|width|INTEGER|1|NULL|0
column thumbnails 4|height|INTEGER|1|NULL|0
column thumbnails 5|byte_size|INTEGER|1|NULL|0
column thumbnails 6|source|TEXT|1|NULL|0
column thumbnails 7|created_at|INTEGER|1|NULL|0
column video_camera_looks 0|camera|TEXT|0|NULL|1
column video_camera_looks 1|profile|TEXT|0|NULL|0
column video_camera_looks 2|lut_id|TEXT|0|NULL|0
column video_camera_looks 3|updated_at|INTEGER|1|NULL|0
column video_metadata 0|photo_id|INTEGER|0|NULL|1
column video_metadata 1|duration_ms|INTEGER|1|NULL|0
column video_metadata 2|fps|REAL|0|NULL|0
column video_metadata 3|codec|TEXT|0|NULL|0
column video_metadata 4|chroma|TEXT|0|NULL|0
column video_metadata 5|bit_depth|INTEGER|0|NULL|0
column video_metadata 6|full_range|INTEGER|0|NULL|0
column video_metadata 7|primaries|TEXT|0|NULL|0
column video_metadata 8|transfer|TEXT|0|NULL|0
column video_metadata 9|matrix|TEXT|0|NULL|0
column video_metadata 10|timecode|TEXT|0|NULL|0
column video_metadata 11|audio_channels|INTEGER|0|NULL|0
column video_metadata 12|playable|INTEGER|1|1|0
column video_metadata 13|camera_gamma|TEXT|0|NULL|0
column video_metadata 14|camera_gamut|TEXT|0|NULL|0
column video_metadata 15|detected_profile|TEXT|0|NULL|0
column video_metadata 16|detected_gamut|TEXT|0|NULL|0
column video_metadata 17|detected_from|TEXT|0|NULL|0
column video_metadata 18|profile|TEXT|0|NULL|0
column video_metadata 19|lut_id|TEXT|0|NULL|0
column video_metadata 20|mark_in_ms|INTEGER|0|NULL|0
column video_metadata 21|mark_out_ms|INTEGER|0|NULL|0
column video_metadata 22|poster_ms|INTEGER|0|NULL|0
column video_metadata 23|scrub_frames|INTEGER|1|0|0
column withheld_photos 0|photo_id|INTEGER|0|NULL|1
column withheld_photos 1|since|INTEGER|1|NULL|0
column withheld_photos 2|unrecognised|INTEGER|1|0|0
foreign auto_decisions 0|0|photos|photo_id|id|NO ACTION|CASCADE|NONE
foreign booth_events 0|0|projects|project_id|id|NO ACTION|SET NULL|NONE
foreign booth_runs 0|0|booth_events|event_id|id|NO ACTION|CASCADE|NONE
foreign booth_sessions 0|0|booth_events|event_id|id|NO ACTION|CASCADE|NONE
foreign camera_clocks 0|0|projects|project_id|id|NO ACTION|CASCADE|NONE
foreign collection_photos 0|0|photos|photo_id|id|NO ACTION|CASCADE|NONE
foreign collection_photos 1|0|collections|collection_id|id|NO ACTION|CASCADE|NONE
foreign collections 0|0|projects|project_id|id|NO ACTION|CASCADE|NONE
foreign excluded_files 0|0|projects|project_id|id|NO ACTION|CASCADE|NONE
foreign group_members 0|0|photos|photo_id|id|NO ACTION|CASCADE|NONE
foreign group_members 1|0|similarity_groups|group_id|id|NO ACTION|CASCADE|NONE
foreign moments 0|0|projects|project_id|id|NO ACTION|CASCADE|NONE
foreign people 0|0|projects|project_id|id|NO ACTION|CASCADE|NONE
foreign people_apart 0|0|people|b|id|NO ACTION|CASCADE|NONE
foreign people_apart 1|0|people|a|id|NO ACTION|CASCADE|NONE
foreign photo_analysis 0|0|photos|photo_id|id|NO ACTION|CASCADE|NONE
foreign photo_edits 0|0|photos|photo_id|id|NO ACTION|CASCADE|NONE
foreign photo_embeddings 0|0|photos|photo_id|id|NO ACTION|CASCADE|NONE
foreign photo_faces 0|0|people|person_id|id|NO ACTION|SET NULL|NONE
foreign photo_faces 1|0|photos|photo_id|id|NO ACTION|CASCADE|NONE
foreign photo_metadata 0|0|photos|photo_id|id|NO ACTION|CASCADE|NONE
foreign photo_taste 0|0|photos|photo_id|id|NO ACTION|CASCADE|NONE
foreign photos 0|0|project_folders|folder_id|id|NO ACTION|CASCADE|NONE
foreign photos 1|0|projects|project_id|id|NO ACTION|CASCADE|NONE
foreign post_photos 0|0|photos|photo_id|id|NO ACTION|CASCADE|NONE
foreign post_photos 1|0|posts|post_id|id|NO ACTION|CASCADE|NONE
foreign posts 0|0|projects|project_id|id|NO ACTION|CASCADE|NONE
foreign processing_jobs 0|0|projects|project_id|id|NO ACTION|CASCADE|NONE
foreign project_folders 0|0|projects|project_id|id|NO ACTION|CASCADE|NONE
foreign proof_galleries 0|0|projects|project_id|id|NO ACTION|CASCADE|NONE
foreign proof_loves 0|0|photos|photo_id|id|NO ACTION|CASCADE|NONE
foreign proof_loves 1|0|proof_galleries|gallery_id|id|NO ACTION|CASCADE|NONE
foreign proof_orders 0|0|proof_galleries|gallery_id|id|NO ACTION|CASCADE|NONE
foreign proof_photos 0|0|photos|photo_id|id|NO ACTION|CASCADE|NONE
foreign proof_photos 1|0|proof_galleries|gallery_id|id|NO ACTION|CASCADE|NONE
foreign proof_print_sizes 0|0|proof_galleries|gallery_id|id|NO ACTION|CASCADE|NONE
foreign proof_prints 0|0|proof_print_sizes|size_id|id|NO ACTION|CASCADE|NONE
foreign proof_prints 1|0|photos|photo_id|id|NO ACTION|CASCADE|NONE
foreign proof_prints 2|0|proof_galleries|gallery_id|id|NO ACTION|CASCADE|NONE
foreign selections 0|0|photos|photo_id|id|NO ACTION|CASCADE|NONE
foreign similarity_groups 0|0|photos|user_best_photo_id|id|NO ACTION|SET NULL|NONE
foreign similarity_groups 1|0|photos|best_photo_id|id|NO ACTION|SET NULL|NONE
foreign similarity_groups 2|0|projects|project_id|id|NO ACTION|CASCADE|NONE
foreign thumbnails 0|0|photos|photo_id|id|NO ACTION|CASCADE|NONE
foreign video_metadata 0|0|photos|photo_id|id|NO ACTION|CASCADE|NONE
foreign withheld_photos 0|0|photos|photo_id|id|NO ACTION|CASCADE|NONE
index idx_analysis_score photo_analysis|CREATE INDEX idx_analysis_score ON photo_analysis (score)
index idx_booth_runs_event booth_runs|CREATE INDEX idx_booth_runs_event ON booth_runs (event_id, started_at)
index idx_booth_sessions_event booth_sessions|CREATE INDEX idx_booth_sessions_event ON booth_sessions (event_id, number)
index idx_develop_presets_name develop_presets|CREATE UNIQUE INDEX idx_develop_presets_name ON develop_presets (name COLLATE NOCASE)
index idx_groups_project similarity_groups|CREATE INDEX idx_groups_project ON similarity_groups (project_id, kind)
index idx_people_apart_b people_apart|CREATE INDEX idx_people_apart_b ON people_apart (b)
index idx_people_project people|CREATE INDEX idx_people_project ON people (project_id)
index idx_photo_faces_person photo_faces|CREATE INDEX idx_photo_faces_person ON photo_faces (person_id)
index idx_photos_folder photos|CREATE INDEX idx_photos_folder ON photos (folder_id)
index idx_photos_hash photos|CREATE INDEX idx_photos_hash ON photos (project_id, content_hash)
index idx_photos_project_capture photos|CREATE INDEX idx_photos_project_capture ON photos (project_id, capture_time)
index idx_photos_project_name photos|CREATE INDEX idx_photos_project_name ON photos (project_id, file_name)
index idx_photos_thumb_state photos|CREATE INDEX idx_photos_thumb_state ON photos (project_id, thumb_state)
index idx_photos_time photos|CREATE INDEX idx_photos_time ON photos (project_id, COALESCE(capture_time, file_mtime))
index idx_post_photos_photo post_photos|CREATE INDEX idx_post_photos_photo ON post_photos (photo_id)
index idx_posts_project posts|CREATE INDEX idx_posts_project ON posts (project_id, feed_order, updated_at)
index idx_proof_galleries_project proof_galleries|CREATE INDEX idx_proof_galleries_project ON proof_galleries (project_id)
index idx_proof_print_sizes_gallery proof_print_sizes|CREATE INDEX idx_proof_print_sizes_gallery ON proof_print_sizes (gallery_id, position)
index idx_proof_prints_size proof_prints|CREATE INDEX idx_proof_prints_size ON proof_prints (size_id)
index idx_selections_decision selections|CREATE INDEX idx_selections_decision ON selections (decision)
)schema";

}  // namespace

TEST(MigrationsTest, FreshCatalogHasTheRecordedSchema) {
  bfx_test::TempCatalog cat;
  // Expectations inside the callback use EXPECT, not ASSERT: the callback returns a Status, and
  // the bare return inside ASSERT would not compile there. The outer EXPECT_TRUE covers the read
  // itself.
  EXPECT_TRUE(cat.db->read([](Connection& c) -> Status {
    // An exact text match, down to the last newline. When a migration changes the schema on
    // purpose, kSchema has to be edited in the order schema() writes: columns by table and
    // position, then foreign keys by table and id, then indexes by name.
    EXPECT_EQ(schema(c), kSchema);
    return {};
  }));
}

TEST(MigrationsTest, FreshCatalogHasTheWholeSchema) {
  // Has to exist before the catalog does, because the migrations are logged while TempCatalog is
  // being built.
  log::Capture capture;
  bfx_test::TempCatalog cat;
  // One message for each migration, so a fresh catalog walks through versions 1 to 20 instead of
  // being created at the newest version in one step.
  EXPECT_EQ(capture.find("applied catalog migration").size(), 20u);
  EXPECT_TRUE(cat.db->read([](Connection& c) -> Status {
    const auto tables = names(c, "table");
    // Counts the catalog's own tables, the same 39 that kSchema describes; a new table raises the
    // number. The names below are a sample that makes a failure easier to read than the bare
    // count.
    EXPECT_EQ(tables.size(), 39u);
    for (const char* t :
         {"projects", "photos", "selections", "app_settings", "booth_runs", "people_apart", "proof_orders",
          "camera_clocks", "withheld_photos", "posts", "video_metadata", "video_camera_looks"}) {
      EXPECT_TRUE(tables.contains(t)) << t;
    }
    const auto indexes = names(c, "index");
    // Twenty indexes come from the migrations and are listed in kSchema. The lookup indexes are
    // counted on top because names() sees them, while schema() filters them out.
    EXPECT_EQ(indexes.size(), 20u + db::migrations::lookup_index_names().size());
    EXPECT_TRUE(indexes.contains("idx_photos_time"));
    EXPECT_TRUE(indexes.contains("idx_develop_presets_name"));
    // SQLite answers with the single row `ok` when it finds no damage, and with a description of
    // the problem otherwise, so the first row is enough.
    auto check = c.query_row("PRAGMA quick_check", [](const db::Statement& s) { return s.column_text(0); });
    EXPECT_EQ(*check, "ok");
    return {};
  }));
}

TEST(MigrationsTest, AddedColumnsComeLastInMigrationOrder) {
  bfx_test::TempCatalog cat;
  EXPECT_TRUE(cat.db->read([](Connection& c) -> Status {
    // table_info lists columns in table order, so no ORDER BY is needed to speak of the last ones.
    auto cols = c.query_all("SELECT name FROM pragma_table_info('photos')",
                            [](const db::Statement& s) { return s.column_text(0); });
    EXPECT_GE(cols->size(), 2u);
    // A column added by ALTER TABLE goes to the end, so the order of the tail reflects the order
    // of the migrations. With the 30 columns of photos, size() - 2 is 28, the position of
    // face_state, and camera_time follows at 29. Swapping the two migrations would keep the same
    // set of columns but fail here.
    EXPECT_EQ((*cols)[cols->size() - 2], "face_state");
    EXPECT_EQ(cols->back(), "camera_time");
    auto gallery = c.query_all("SELECT name FROM pragma_table_info('proof_galleries')",
                               [](const db::Statement& s) { return s.column_text(0); });
    EXPECT_EQ(gallery->back(), "payment");
    return {};
  }));
}

TEST(MigrationsTest, UpgradesAVersion12CatalogWithItsDataSteps) {
  bfx_test::TempDir dir;
  const auto path = dir / "catalog.db";
  // Version 12 is early enough that the later migrations have rows to convert as well as tables to
  // change. A fresh catalog can't show this, since its tables are empty while the migrations run.
  build_at_version(path, 12);
  {
    // This connection lives in its own block, so it is gone before Database::open() takes over the
    // file.
    auto c = Connection::open(path, 0x8046);
    // The rows go in parents first: project, folder, photos, then what refers to them. The
    // statements may name only columns that exist at version 12. Photo 2 has no capture time,
    // which covers the null case of the copy checked below. The five selections hold the decisions
    // 0 to 4, one for each photo, so each old value is seen being converted or left alone.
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
  // Starts after the file is prepared and before the open, so it sees the messages of the upgrade.
  log::Capture capture;
  auto db = Database::open(path);
  ASSERT_TRUE(db) << db.error().to_string();
  const auto applied = capture.find("applied catalog migration");
  // Versions 13 to 20 make eight migrations. The count must stop the test when it is wrong, as
  // front() and back() need at least one record. Checking both ends shows that the upgrade began
  // right after the stored version and ran up to the newest.
  ASSERT_EQ(applied.size(), 8u);
  EXPECT_EQ(*applied.front().field("version"), "13");
  EXPECT_EQ(*applied.back().field("version"), "20");
  EXPECT_TRUE((*db)->read([](Connection& c) -> Status {
    EXPECT_EQ(schema(c), kSchema);  // the same schema as a fresh catalog
    // The inserts never set camera_time, so the match must come from the upgrade. `IS` is used
    // because it treats two nulls as equal: photo 2 gives 1, where `=` would give null.
    auto times = c.query_all("SELECT camera_time IS capture_time FROM photos",
                             [](const db::Statement& s) { return s.column_i64(0); });
    for (auto same : *times) EXPECT_EQ(same, 1);
    auto decisions = c.query_all("SELECT decision FROM selections ORDER BY photo_id",
                                 [](const db::Statement& s) { return s.column_i64(0); });
    // In photo order the decisions went in as 0, 1, 2, 3, 4. The upgrade turns 2 into 0 and 3 into
    // 4 and leaves 0, 1 and 4 alone. Photo 5 already had 4, so it ends with the same value as
    // photo 4.
    EXPECT_EQ(*decisions, (std::vector<std::int64_t>{0, 1, 0, 4, 4}));
    auto autos = c.query_all("SELECT decision FROM auto_decisions ORDER BY photo_id",
                             [](const db::Statement& s) { return s.column_i64(0); });
    // The automatic decisions follow the same mapping, so the two tables keep agreeing: photo 3
    // goes from 2 to 0 and photo 4 from 3 to 4.
    EXPECT_EQ(*autos, (std::vector<std::int64_t>{0, 4}));
    return {};
  }));
}

TEST(MigrationsTest, CurrentCatalogAppliesNothing) {
  bfx_test::TempDir dir;
  { ASSERT_TRUE(Database::open(dir / "c.db")); }
  // Created after the first open, whose own migration messages would otherwise be found and fail
  // the check. What is left to observe is the second open, on a file that already has the newest
  // version.
  log::Capture capture;
  ASSERT_TRUE(Database::open(dir / "c.db"));
  EXPECT_FALSE(capture.contains("applied catalog migration"));
}

TEST(MigrationsTest, TheOpenAddsItsLookupIndexesAndKeepsTheVersion) {
  bfx_test::TempDir dir;
  const auto path = dir / "c.db";
  // Stamps the newest version, taken from the number of texts so that it needs no edit when a
  // migration is added. The open then has no migration left to run, and indexes that appear
  // afterwards must come from the open itself.
  build_at_version(path, static_cast<int>(db::migrations::texts().size()));
  {
    auto c = Connection::open(path, 0x8046);
    ASSERT_TRUE(c);
    // Confirms the starting point: the migration texts alone don't create these indexes, otherwise
    // the checks after the open would prove nothing.
    for (const auto name : db::migrations::lookup_index_names())
      EXPECT_FALSE(names(*c, "index").contains(std::string(name)));
    // The narrower photo index that earlier builds made.
    ASSERT_TRUE(c->execute_batch("CREATE INDEX idx_photos_project_rows ON photos (project_id, id, status, format)"));
  }
  // The first round has to add the lookup indexes and drop the narrower one; the second has to
  // cope with finding that work done. `opened` belongs to the loop body, so the first database is
  // destroyed before the file is opened again.
  for (int open = 0; open < 2; ++open) {  // a second open finds them there
    auto opened = Database::open(path);
    ASSERT_TRUE(opened) << opened.error().to_string();
    EXPECT_TRUE((*opened)->read([](Connection& c) -> Status {
      const auto indexes = names(c, "index");
      for (const auto name : db::migrations::lookup_index_names())
        EXPECT_TRUE(indexes.contains(std::string(name))) << name;
      EXPECT_FALSE(indexes.contains("idx_photos_project_rows"));
      auto version = c.query_row("PRAGMA user_version", [](const db::Statement& s) { return s.column_i64(0); });
      // The lookup indexes sit outside the numbered migrations. If adding them raised the version,
      // the file would claim a migration that doesn't exist and would be refused as too new at the
      // next open.
      EXPECT_EQ(*version, static_cast<std::int64_t>(db::migrations::texts().size()));
      return {};
    }));
  }
}

TEST(MigrationsTest, NewerCatalogIsRefusedUnchanged) {
  bfx_test::TempDir dir;
  const auto path = dir / "catalog.db";
  {
    auto c = Connection::open(path, 0x8046);
    // One above the newest supported version, the smallest number that has to be refused. It must
    // go up with each new migration, or this file would count as current. The marker table makes
    // it a file with content, not an empty one.
    ASSERT_TRUE(c->execute_batch("CREATE TABLE marker(x); PRAGMA user_version = 21;"));
  }
  auto db = Database::open(path);
  ASSERT_FALSE(db);
  // The whole message is pinned, including both version numbers. to_string() puts the kind of
  // error in front, here `database error: `; the text() used in the next test leaves it out.
  EXPECT_EQ(db.error().to_string(),
            "database error: catalog migration failed: catalog schema version 21 is newer than this build "
            "supports (20); update Movra");
  // Goes around Database::open(), which has just refused the file, to read what is stored. A
  // version still at 21 shows that the refused open did not stamp its own number over it.
  auto c = Connection::open(path, 0x8041);
  EXPECT_EQ(*c->query_row("PRAGMA user_version", [](const db::Statement& s) { return s.column_i64(0); }), 21);
}

TEST(MigrationsTest, FailingMigrationRollsBackOnlyItself) {
  bfx_test::TempDir dir;
  const auto path = dir / "catalog.db";
  // Starting two versions below the collision leaves migration 4 free to succeed first, which is
  // what lets the test tell one rollback from another.
  build_at_version(path, 3);
  {
    auto c = Connection::open(path, 0x8046);
    ASSERT_TRUE(c->execute_batch("CREATE TABLE auto_decisions(x);"));  // migration 5 will collide
  }
  auto db = Database::open(path);
  ASSERT_FALSE(db);
  // SQLite's own reason is passed on after the prefix, so the message names the table that was in
  // the way.
  EXPECT_EQ(db.error().text(), "catalog migration failed: table auto_decisions already exists");
  auto c = Connection::open(path, 0x8041);
  // The open began at 3, applied migration 4 and failed in 5. A result of 4 means that each
  // migration is committed together with its version number: a single transaction around the whole
  // upgrade would have gone back to 3, and a version written ahead of the work would read 5. A
  // later open can therefore resume at migration 5.
  EXPECT_EQ(*c->query_row("PRAGMA user_version", [](const db::Statement& s) { return s.column_i64(0); }), 4);
}

TEST(MigrationsTest, ConstraintsAndCascades) {
  bfx_test::TempCatalog cat;
  // The callback returns success even though two inserts in it are meant to fail; their errors are
  // checked on the spot and not passed on, so write() doesn't see them.
  auto r = cat.db->write([](Connection& c) -> Status {
    // One project with a folder, a photo and its selection, plus a booth event, which refers to
    // the project under a different delete rule. The two people are there for the pair below, and
    // the preset for the name check.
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
    // Both people exist and the table is still empty, so neither a missing parent nor a duplicate
    // explains the refusal. What is left is the order of the pair: the larger id may not come
    // first, which keeps one couple from being stored both as (1, 2) and as (2, 1).
    EXPECT_FALSE(c.execute_batch("INSERT INTO people_apart (a, b) VALUES (2, 1)"));
    // The unique index on preset names compares with NOCASE, so `warm` counts as a duplicate of
    // `Warm`. NOCASE folds just the 26 ASCII letters. By default SQLite undoes only the statement
    // that broke a constraint, so the rows inserted above remain for the delete.
    EXPECT_FALSE(
        c.execute_batch("INSERT INTO develop_presets (name, settings, sliders, created_at) "
                        "VALUES ('warm', '{}', '[]', 0)"));
    // Relies on foreign key enforcement, which SQLite switches on for each connection separately
    // and normally leaves off. Without it the delete would still succeed but leave the dependent
    // rows behind, and the two counts below would fail.
    EXPECT_TRUE(c.execute_batch("DELETE FROM projects WHERE id = 1"));
    // Counts can't be negative, so a sum of 0 means that the three tables are all empty. The
    // selection has no link to the project; it goes because its photo goes, which shows the
    // cascade working through a second level.
    auto left = c.query_row(
        "SELECT (SELECT COUNT(*) FROM photos) + (SELECT COUNT(*) FROM selections) + "
        "(SELECT COUNT(*) FROM project_folders)",
        [](const db::Statement& s) { return s.column_i64(0); });
    EXPECT_EQ(*left, 0);
    // The booth event's key is declared SET NULL, so the event outlives its project and just loses
    // the link. Getting a row back shows that it is still there, and the 1 shows that project_id
    // was cleared.
    auto event = c.query_row("SELECT project_id IS NULL FROM booth_events",
                             [](const db::Statement& s) { return s.column_i64(0); });
    EXPECT_EQ(*event, 1);
    return {};
  });
  // Checks the outcome of write() itself, apart from the expectations inside the callback.
  EXPECT_TRUE(r);
}
