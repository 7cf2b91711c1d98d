// The library's hot paths on a generated catalog of 50,000 photos with
// metadata, analysis rows, groups, marks and taste scores: the photo query
// with the common filters and sorts, a page of cards, section counts,
// facets, and a 1,000-photo decision with its undo.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>

#include "bench/smoke.hpp"
#include "core/catalog/photos.hpp"
#include "core/catalog/tests/library_fixture.hpp"
#include "core/catalog/tests/program_library.hpp"
#include "core/tests/temp_dir.hpp"

namespace {

using namespace bfx_core;
using namespace bfx_core::catalog::photos;

// The first value is the full run's size, the second the smoke run's.
const int kPhotos = bfx_bench::full_or_tiny(50000, 300);

// The generated catalog and the handles to it. dir is declared before db, so even without the
// destructor's body the database handle would be released before the folder that holds its file.
struct Library {
  bfx_test::TempDir dir{"bfx-library-bench"};
  std::shared_ptr<db::Database> db;
  std::int64_t project = 0;
  std::vector<std::int64_t> ids;

  Library() {
    auto opened = db::Database::open(dir / "catalog.db");
    if (!opened) throw std::runtime_error(opened.error().to_string());
    db = *opened;
    bfx_test::LibraryBuilder lib(*db);
    project = lib.project("Wedding");
    const std::int64_t folders[] = {lib.folder(project, "/card1"), lib.folder(project, "/card2")};
    // A few other projects' photos share the tables.
    const std::int64_t other = lib.project("Other");
    const std::int64_t other_folder = lib.folder(other, "/other");

    // The seed is fixed, so each run draws the same numbers and its figures can be set beside an
    // earlier run's.
    std::mt19937_64 rng(12345);
    std::vector<bfx_test::PhotoSpec> specs;
    specs.reserve(kPhotos);
    const std::int64_t start = 1700000000000;
    for (int i = 0; i < kPhotos; ++i) {
      bfx_test::PhotoSpec s = bfx_test::wedding_photo(project, folders[i % 2], i, rng);
      // A tenth are raw files, a few clips, and one in 500 failed to read.
      if (i % 10 == 0) {
        s.file_name = "DSC_" + std::to_string(10000 + i) + ".NEF";
        s.rel_path = "day" + std::to_string(i / 10000) + "/" + s.file_name;
      }
      // The test for 10 comes first, so a multiple of both is raw: 97 and 194 become clips, 970
      // stays raw. That leaves 464 clips among 50,000 photos, and 3 (97, 194, 291) among the smoke
      // run's 300.
      s.format = i % 10 == 0 ? "raw" : i % 97 == 0 ? "video" : "jpeg";
      s.file_size = 5000000 + static_cast<std::int64_t>(rng() % 20000000);
      s.status = i % 500 == 0 ? "error" : "ok";
      specs.push_back(std::move(s));
    }
    // The code below takes ids[i] to be the row of specs[i], so specs has to keep its order and
    // stay alive until the clips are written.
    ids = lib.photos(specs);
    std::vector<bfx_test::PhotoSpec> others(2000);
    for (auto& s : others) s.project_id = other, s.folder_id = other_folder;
    lib.photos(others);

    // Groups of 2 to 5 neighbours over about 40 % of the photos, taste scores
    // for most, clip rows for the videos, moments every 1,000 photos.
    std::string sql = "BEGIN;";
    // label serves as both the row id and the label of a group. Setting the id here lets the
    // member rows name their group without asking the database for it.
    std::int64_t label = 0;
    std::string members, taste, clips;
    // The bound leaves room for the largest group: size is at most 5, so ids[i + k] reaches i + 4
    // at most. Adding on the left also avoids the unsigned wrap that ids.size() - 5 would give on
    // a short list.
    for (std::size_t i = 0; i + 5 < ids.size();) {
      if (rng() % 10 < 4) {
        const std::size_t size = 2 + rng() % 4;
        ++label;
        // The kinds rotate with the label: 1 is visual, 2 near, 3 burst, 4 exact, then 5 is visual
        // again.
        const char* kind = label % 4 == 0 ? "exact" : label % 4 == 1 ? "visual" : label % 4 == 2 ? "near" : "burst";
        sql += "INSERT INTO similarity_groups (id, project_id, label, kind, best_photo_id, created_at) VALUES (" +
               std::to_string(label) + "," + std::to_string(project) + "," + std::to_string(label) + ",'" + kind +
               "'," + std::to_string(ids[i]) + ",0);";
        for (std::size_t k = 0; k < size; ++k) {
          // A comma goes before each tuple but the first. The std::string around the parenthesis
          // is needed, since two plain character pointers can't be added.
          members += (members.empty() ? "" : ",") + std::string("(") + std::to_string(label) + "," +
                     std::to_string(ids[i + k]) + "," + std::to_string(k) + ",'" + (k == 0 ? "best" : "similar") + "')";
        }
        // Stepping over the whole group keeps a photo from joining a second one.
        i += size;
      } else {
        ++i;
      }
    }
    // Member rows go in as one statement after the loop, when the script already holds the groups
    // they refer to.
    sql += "INSERT INTO group_members (group_id, photo_id, rank, role) VALUES " + members + ";";
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // Photos 0, 3, 6 and so on get no score, so the taste sort also meets photos that have no
      // row in photo_taste.
      if (i % 3 != 0)
        taste += (taste.empty() ? "" : ",") + std::string("(") + std::to_string(ids[i]) + "," +
                 std::to_string(rng() % 100) + ",0)";
      if (specs[i].format == "video")
        clips += (clips.empty() ? "" : ",") + std::string("(") + std::to_string(ids[i]) + "," +
                 std::to_string(1000 + rng() % 60000) + ",25,'avc1')";
      // Photo i is placed at start + i * 1500 ms, so moments lie 1,500,000 ms, or 25 minutes,
      // apart; 50,000 photos give 50 of them.
      if (i % 1000 == 0) {
        sql += "INSERT INTO moments (project_id, starts_at, origin, created_at) VALUES (" + std::to_string(project) +
               "," + std::to_string(start + static_cast<std::int64_t>(i) * 1500) + ",'auto',0);";
      }
    }
    sql += "INSERT INTO photo_taste (photo_id, score, model_at) VALUES " + taste + ";";
    sql += "INSERT INTO video_metadata (photo_id, duration_ms, fps, codec) VALUES " + clips + ";";
    sql += "COMMIT;";
    // The script carries its own BEGIN and COMMIT. Without them SQLite would commit after each
    // INSERT, once per group, and the setup would take far longer.
    lib.exec_raw(sql);
  }
  // This body runs before the members are destroyed, so the handle is let go while the folder
  // still exists.
  ~Library() { db.reset(); }
};

// Builds the catalog on the first call and hands out the same one afterwards. The benchmarks call
// it before their loop, so the building isn't timed. Rows that a decision benchmark changes stay
// changed for those that run later.
Library& library() {
  static Library lib;
  return lib;
}

// Turns a benchmark's query text into a PhotoQuery. A query that from_json refuses ends the run
// with an exception, so a mistyped one can't be timed as something else.
PhotoQuery parse_query(const char* text) {
  auto q = PhotoQuery::from_json(*json::parse(text));
  if (!q) throw std::runtime_error(q.error());
  return *q;
}

// Times ids() on one query, which is parsed once before the loop. The rows counter shows the
// result size of the last iteration, to read the time against.
void run_query(benchmark::State& state, const char* text) {
  Library& lib = library();
  const PhotoQuery q = parse_query(text);
  std::size_t n = 0;
  for (auto _ : state) {
    auto ids = bfx_test::program_library().ids(*lib.db, lib.project, q);
    if (!ids) state.SkipWithError(ids.error().to_string().c_str());
    // SkipWithError marks the run as failed but doesn't leave the loop body, so a failed result
    // still gets here and counts as 0 rows.
    n = ids ? ids->size() : 0;
    benchmark::DoNotOptimize(ids);
  }
  state.counters["rows"] = static_cast<double>(n);
}

// The same statement text the program builds, stepped through libsqlite3 on
// a connection of its own with SQLite's defaults: the yardstick of what the
// program's path adds around a statement.
void run_bare(benchmark::State& state, const char* text) {
  Library& lib = library();
  // The statement is built and prepared once, outside the timing; the loop pays for binding,
  // stepping and collecting the ids.
  auto built = bfx_test::program_library().build(lib.project, parse_query(text));
  if (!built) throw std::runtime_error(built.error().to_string());
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2((lib.dir / "catalog.db").c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot open the catalog");
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(handle, built->sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(handle));
  std::size_t n = 0;
  for (auto _ : state) {
    // A statement that has been stepped must be reset before it takes new bindings or runs again.
    // On the first pass this does nothing.
    sqlite3_reset(stmt);
    int index = 0;
    for (const auto& param : built->params) {
      // SQLite numbers parameters from 1, hence the increment before binding. A param of none of
      // the three types would stay unbound, which SQLite reads as NULL, yet still use up its
      // number, so later ones keep their places.
      ++index;
      if (const auto* i = std::get_if<std::int64_t>(&param)) sqlite3_bind_int64(stmt, index, *i);
      if (const auto* d = std::get_if<double>(&param)) sqlite3_bind_double(stmt, index, *d);
      if (const auto* t = std::get_if<std::string>(&param))
        sqlite3_bind_text(stmt, index, t->c_str(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
    }
    std::vector<std::int64_t> ids;
    while (sqlite3_step(stmt) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(stmt, 0));
    n = ids.size();
    benchmark::DoNotOptimize(ids);
  }
  state.counters["rows"] = static_cast<double>(n);
  // The statement goes first: close_v2 keeps a connection half open for as long as a statement on
  // it is left.
  sqlite3_finalize(stmt);
  sqlite3_close_v2(handle);
}

BENCHMARK_CAPTURE(run_query, Query_All_CaptureTime, R"({})")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_query, Query_All_CaptureTimeDesc, R"({"descending":true})")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_query, Query_All_FileName, R"({"sort":"fileName"})")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_query, Query_All_Score, R"({"sort":"score","descending":true})")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_query, Query_All_Rating, R"({"sort":"rating","descending":true})")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_query, Query_All_Taste, R"({"sort":"taste","descending":true})")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_query, Query_Picks, R"({"section":"picks"})")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_query, Query_Best, R"({"section":"best","sort":"score","descending":true})")
    ->Unit(benchmark::kMillisecond);
// This and Bare_Best use the same text as Query_All_Score and Query_Best; the gap within each pair
// is what the program's path adds.
BENCHMARK_CAPTURE(run_bare, Bare_All_Score, R"({"sort":"score","descending":true})")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_bare, Bare_Best, R"({"section":"best","sort":"score","descending":true})")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_query, Query_Groups, R"({"section":"groups"})")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_query, Query_Unrated_Photos, R"({"section":"unrated","filter":{"media":"photo"}})")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_query, Query_Filter_RatingCamera, R"({"filter":{"minRating":3,"camera":"Z 9"}})")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_query, Query_Filter_Decisions, R"({"filter":{"decisions":["pick","unset"],"formats":["jpeg"]}})")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_query, Query_Filter_ScoreIssues, R"({"filter":{"minScore":60,"hasIssues":false}})")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_query, Query_Moment, R"({"filter":{"momentId":10}})")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_query, Query_Search, R"({"search":"DSC_2"})")->Unit(benchmark::kMillisecond);

void Cards(benchmark::State& state) {
  Library& lib = library();
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<std::int64_t> page(lib.ids.begin() + 20000, lib.ids.begin() + 20000 + count);
  for (auto _ : state) {
    auto cards = get_photo_cards(*lib.db, page);
    // A page with cards missing counts as a failure, since it would otherwise show up as a faster
    // time.
    if (!cards || cards->size() != count) state.SkipWithError("cards failed");
    benchmark::DoNotOptimize(cards);
  }
}
BENCHMARK(Cards)->Arg(100)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

void SectionCounts(benchmark::State& state) {
  Library& lib = library();
  // Argument 0 passes no media value, 1 passes "photo".
  const std::optional<std::string> media = state.range(0) ? std::optional<std::string>("photo") : std::nullopt;
  for (auto _ : state) {
    auto counts = section_counts_of(*lib.db, lib.project, media);
    // The project holds photos, so a total of 0 means the count went wrong.
    if (!counts || counts->all == 0) state.SkipWithError("counts failed");
    benchmark::DoNotOptimize(counts);
  }
}
BENCHMARK(SectionCounts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void Facets(benchmark::State& state) {
  Library& lib = library();
  for (auto _ : state) {
    auto facets = facet_values(*lib.db, lib.project);
    // Both calls fall within one iteration, so the figure is their sum.
    auto clips = clip_count(*lib.db, lib.project);
    if (!facets || !clips) state.SkipWithError("facets failed");
    benchmark::DoNotOptimize(facets);
  }
}
BENCHMARK(Facets)->Unit(benchmark::kMillisecond);

// One decision over 1,000 photos and the restore of its before states.
void DecisionWithUndo(benchmark::State& state) {
  Library& lib = library();
  std::vector<std::int64_t> ids(lib.ids.begin() + 5000, lib.ids.begin() + 6000);
  for (auto _ : state) {
    auto change = set_decision(*lib.db, ids, Decision::Pick, true);
    if (!change) state.SkipWithError(change.error().to_string().c_str());
    // Putting the before states back gives the next iteration the same change to make as this one.
    auto undone = restore_states(*lib.db, change->before);
    if (!undone) state.SkipWithError(undone.error().to_string().c_str());
  }
  state.counters["photos"] = static_cast<double>(ids.size());
}
BENCHMARK(DecisionWithUndo)->Unit(benchmark::kMillisecond);

void DecisionOnly(benchmark::State& state) {
  Library& lib = library();
  // These photos don't overlap the 5000 to 5999 of DecisionWithUndo. Nothing restores them, so
  // after the first iteration set_decision meets photos that were already given Pick.
  std::vector<std::int64_t> ids(lib.ids.begin() + 7000, lib.ids.begin() + 8000);
  for (auto _ : state) {
    auto change = set_decision(*lib.db, ids, Decision::Pick, true);
    if (!change) state.SkipWithError(change.error().to_string().c_str());
  }
}
BENCHMARK(DecisionOnly)->Unit(benchmark::kMillisecond);

}  // namespace
