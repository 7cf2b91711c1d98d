// Auto-cull on a generated project of 100,000 photos with real-size analysis
// rows (about 2.5 KB each), 20,000 groups of 2 to 6, 300 moments, 50 VIP
// people over 5,000 photos and taste scores: the plan beside its photo query
// alone (the floor: one page of analysis per photo), and an apply writing
// about 30,000 changes, undone between runs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>

#include "bench/smoke.hpp"
#include "core/autocull/plan.hpp"
#include "core/catalog/tests/library_fixture.hpp"
#include "core/tests/temp_dir.hpp"

namespace {

using namespace bfx_core;
namespace autocull = bfx_core::autocull;

const int kPhotos = bfx_bench::full_or_tiny(100000, 600);
const int kGroups = bfx_bench::full_or_tiny(20000, 120);
const int kMoments = bfx_bench::full_or_tiny(300, 4);
const int kVips = bfx_bench::full_or_tiny(50, 3);
const int kVipPhotos = bfx_bench::full_or_tiny(5000, 40);

// Builds the whole catalogue in a temporary directory. Photos go in through the builder, and the
// rest is gathered into one SQL script run at the end. dir is declared before db so that it is
// destroyed after it.
struct Project {
  bfx_test::TempDir dir{"bfx-autocull-bench"};
  std::shared_ptr<db::Database> db;
  std::int64_t project = 0;

  Project() {
    auto opened = db::Database::open(dir / "catalog.db");
    if (!opened) throw std::runtime_error(opened.error().to_string());
    db = *opened;
    bfx_test::LibraryBuilder lib(*db);
    project = lib.project("Wedding");
    const std::int64_t folder = lib.folder(project, "/card");
    // The fixed seed and plain remainders give the same draws on every run. An added or removed
    // draw shifts all the data generated after it.
    std::mt19937_64 rng(2024);
    const std::int64_t start = 1700000000000;
    std::vector<bfx_test::PhotoSpec> specs(static_cast<std::size_t>(kPhotos));
    for (int i = 0; i < kPhotos; ++i) {
      auto& s = specs[static_cast<std::size_t>(i)];
      s.project_id = project;
      s.folder_id = folder;
      s.file_name = "DSC_" + std::to_string(i) + ".JPG";
      // Photos are 2000 apart in capture time. The product is computed as int: 99,999 * 2000 =
      // 199,998,000 fits, but about 1.07 million photos would overflow it.
      s.capture_time = start + i * 2000;
      s.thumb_state = 1;
      // Photos 0, 40, 80 and so on stay without score or flags: 2,500 of 100,000.
      s.analysed = i % 40 != 0;
      if (s.analysed) {
        s.score = 20.0 + static_cast<double>(rng() % 8000) / 100.0;
        // About one analysed photo in twelve gets a single flag, one of bits 0 to 9.
        s.flags = rng() % 12 == 0 ? (std::int64_t{1} << (rng() % 10)) : 0;
      }
      s.decision = rng() % 20 == 0 ? 4 : 0;
    }
    const auto ids = lib.photos(specs);
    // Real analysis rows fill about a page each.
    std::string sql =
        "BEGIN; UPDATE photos SET analysis_state = 1, ai_state = 1;"
        "UPDATE photo_analysis SET measurements_json = hex(randomblob(1250));";
    // Groups of 2 to 6 neighbours.
    std::size_t at = 0;
    std::string members;
    // The largest group uses ids at to at + 5, so the bound keeps it inside the list. A group and
    // its single take five photos on average, so 20,000 groups need about all 100,000 and the loop
    // may end a little early.
    for (int g = 1; g <= kGroups && at + 6 < ids.size(); ++g) {
      const std::size_t size = 2 + rng() % 5;
      // The test for 10 comes first: group 30 is exact although 3 divides it, while 9 is visual, 7
      // near and 8 burst.
      const char* kind = g % 10 == 0 ? "exact" : g % 3 == 0 ? "visual" : g % 3 == 1 ? "near" : "burst";
      sql += "INSERT INTO similarity_groups (id, project_id, label, kind, best_photo_id, created_at) VALUES (" +
             std::to_string(g) + "," + std::to_string(project) + "," + std::to_string(g) + ",'" + kind + "'," +
             std::to_string(ids[at]) + ",0);";
      for (std::size_t k = 0; k < size; ++k) {
        members += (members.empty() ? "" : ",") + std::string("(") + std::to_string(g) + "," +
                   std::to_string(ids[at + k]) + "," + std::to_string(k) + ",'member')";
      }
      // A group of 4 at 0 takes photos 0 to 3, leaves 4 alone, and the next group starts at 5.
      at += size + 1;  // one single between groups
    }
    // The list must not be empty or the statement is invalid SQL, so at least one group has to
    // fit.
    sql += "INSERT INTO group_members (group_id, photo_id, rank, role) VALUES " + members + ";";
    for (int m = 0; m < kMoments; ++m) {
      // Moments start every 100,000 / 300 = 333 photos. The division rounds down, so the last one
      // also takes the remainder and spans 433.
      sql += "INSERT INTO moments (project_id, starts_at, origin, created_at) VALUES (" + std::to_string(project) +
             "," + std::to_string(start + static_cast<std::int64_t>(m) * (kPhotos / kMoments) * 2000) + ",'auto',0);";
    }
    for (int v = 1; v <= kVips; ++v) {
      sql += "INSERT INTO people (id, project_id, vip, created_at) VALUES (" + std::to_string(v) + "," +
             std::to_string(project) + ",1,0);";
    }
    std::string faces;
    for (int f = 0; f < kVipPhotos; ++f) {
      // Photos are drawn with repeats, so fewer than kVipPhotos distinct ones may carry a face.
      // Using f as idx keeps two faces on one photo apart.
      const auto photo = ids[rng() % ids.size()];
      faces += (faces.empty() ? "" : ",") + std::string("(") + std::to_string(photo) + "," + std::to_string(f) +
               ",0,0,1,1,1,x'00'," + std::to_string(1 + rng() % static_cast<std::uint64_t>(kVips)) + ")";
    }
    sql += "INSERT INTO photo_faces (photo_id, idx, x, y, w, h, score, feature, person_id) VALUES " + faces + ";";
    std::string taste;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // Every fourth photo has no taste row, which leaves 75,000 scores from 0 to 99.
      if (i % 4 == 0) continue;
      taste += (taste.empty() ? "" : ",") + std::string("(") + std::to_string(ids[i]) + "," +
               std::to_string(rng() % 100) + ",0)";
    }
    // COMMIT closes the BEGIN that opened the script. ANALYZE comes last so that the query
    // planner's statistics describe the loaded tables.
    sql += "INSERT INTO photo_taste (photo_id, score, model_at) VALUES " + taste + ";COMMIT;ANALYZE;";
    lib.exec_raw(sql);
  }
  ~Project() { db.reset(); }
};

// Built on first use and shared by all three benchmarks, so each must leave the catalogue as it
// found it.
Project& project() {
  static Project p;
  return p;
}

autocull::AutoCullRules rules() {
  autocull::AutoCullRules r;
  r.group_top_n = 1;
  r.reject_group_others = false;
  r.min_picks_per_moment = 3;
  r.min_picks_per_vip = 2;
  r.taste_weight = 20;
  return r;
}

void BM_PhotoQueryAlone(benchmark::State& state) {
  auto& p = project();
  for (auto _ : state) {
    auto rows = p.db->read([&](db::Connection& c) -> Result<std::int64_t> {
      auto stmt = c.prepare_cached(autocull::photo_query());
      if (!stmt) return fail(stmt.error());
      stmt->bind(1, p.project);
      std::int64_t n = 0;
      for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        // Reading a column of every row and returning the count gives the loop a result that
        // depends on the rows.
        n += stmt->column_i64(0) != 0;
      }
      return n;
    });
    if (!rows) state.SkipWithError(rows.error().to_string().c_str());
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_PhotoQueryAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// The runs judge the whole project, which lists no view through the query.
const bfx_core::catalog::photos::Library& whole_project() {
  static const bfx_core::catalog::photos::Library library(bfx_core::catalog::photos::catalog_filters());
  return library;
}

void BM_Plan(benchmark::State& state) {
  auto& p = project();
  for (auto _ : state) {
    auto plan = autocull::plan(*p.db, whole_project(), p.project, std::nullopt, rules());
    if (!plan) {
      state.SkipWithError(plan.error().to_string().c_str());
      break;
    }
    // Overwritten on each pass, so the report shows the last plan's count.
    state.counters["changes"] = static_cast<double>(plan->changes);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_Plan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Apply(benchmark::State& state) {
  auto& p = project();
  for (auto _ : state) {
    auto change = autocull::apply(*p.db, whole_project(), p.project, std::nullopt, rules());
    if (!change) {
      state.SkipWithError(change.error().to_string().c_str());
      break;
    }
    // The undo stays off the clock. Without it the next pass would start from states already
    // changed and have different work to do.
    state.PauseTiming();
    state.counters["changes"] = static_cast<double>(change->before.size());
    auto undone = catalog::photos::restore_states(*p.db, change->before);
    if (!undone) state.SkipWithError(undone.error().to_string().c_str());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Apply)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
