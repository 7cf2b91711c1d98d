// Moments and camera clocks: the clock suggestion's correlation for one body
// (5,000 shot starts of each body over the whole 1,080-hour window), moment
// detection on 100,000 photos with "classic-v1" vectors beside a plain read
// of the same rows and blobs, the moment list of 50,000 photos, and a clock
// sync of 50,000 photos of two bodies beside one plain UPDATE of the same rows.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>

#include "bench/smoke.hpp"
#include "core/catalog/clocks.hpp"
#include "core/catalog/moments.hpp"
#include "core/catalog/tests/library_fixture.hpp"
#include "core/tests/temp_dir.hpp"

namespace {

using namespace bfx_core;
namespace clocks = bfx_core::catalog::clocks;
namespace moments = bfx_core::catalog::moments;

constexpr std::int64_t kStart = 1'700'000'000'000;

// ---- suggestion ----

struct Bodies {
  std::vector<std::int64_t> reference, other;
};

const Bodies& bodies() {
  static const Bodies b = [] {
    const std::size_t shots = bfx_bench::full_or_tiny<std::size_t>(5000, 40);
    constexpr std::int64_t kWindow = 1080LL * 3600 * 1000;
    std::mt19937_64 rng(7);
    std::set<std::int64_t> starts;
    // Distinct seconds, so no two starts fall into one burst.
    while (starts.size() < shots) starts.insert(kStart + static_cast<std::int64_t>(rng() % (kWindow / 1000)) * 1000);
    Bodies out;
    out.reference.assign(starts.begin(), starts.end());
    for (std::int64_t t : out.reference) out.other.push_back(t - 90000 - 7 * 60000);
    return out;
  }();
  return b;
}

void BM_SuggestOneBody(benchmark::State& state) {
  const Bodies& b = bodies();
  for (auto _ : state) {
    auto s = clocks::compare("other", b.reference, b.other);
    benchmark::DoNotOptimize(s);
    if (!bfx_bench::smoke() && s.relative_ms != 90000 + 7 * 60000) state.SkipWithError("wrong offset");
  }
}
BENCHMARK(BM_SuggestOneBody)->Unit(benchmark::kMillisecond);

// ---- catalogs ----

struct Catalog {
  bfx_test::TempDir dir;
  std::shared_ptr<db::Database> db;
  std::int64_t project = 0;

  Catalog(const char* name, int photos, bool vectors, bool two_bodies) : dir(name) {
    auto opened = db::Database::open(dir / "catalog.db");
    if (!opened) throw std::runtime_error(opened.error().to_string());
    db = *opened;
    bfx_test::LibraryBuilder lib(*db);
    project = lib.project("Wedding");
    const std::int64_t folder = lib.folder(project, "/card");
    std::mt19937_64 rng(11);
    std::vector<bfx_test::PhotoSpec> specs;
    specs.reserve(static_cast<std::size_t>(photos));
    std::int64_t t = kStart;
    for (int i = 0; i < photos; ++i) {
      // Mostly seconds apart; now and then a pause of 6 to 40 minutes.
      const auto r = rng() % 1000;
      t += r < 985 ? static_cast<std::int64_t>(1000 + rng() % 30000)
                   : static_cast<std::int64_t>(360000 + rng() % 2040000);
      bfx_test::PhotoSpec s;
      s.project_id = project;
      s.folder_id = folder;
      s.file_name = "DSC_" + std::to_string(100000 + i) + ".JPG";
      s.file_mtime = t;
      s.capture_time = t;
      s.decision = r % 5 == 0 ? 4 : r % 7 == 0 ? 1 : 0;
      s.analysed = i % 3 != 0;
      if (s.analysed) s.score = static_cast<double>(rng() % 10000) / 100.0;
      specs.push_back(std::move(s));
    }
    const auto ids = lib.photos(specs);
    auto ok = db->write([&](db::Connection& c) -> Status {
      if (two_bodies) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
          auto row = c.execute(
              "INSERT INTO photo_metadata (photo_id, camera_make, camera_model, camera_serial) VALUES (?1, ?2, ?3, ?4)",
              ids[i], i % 2 ? "Canon" : "NIKON CORPORATION", i % 2 ? "Canon EOS R5" : "NIKON Z 6", i % 2 ? "1" : "2");
          if (!row) return fail(row.error());
        }
      }
      if (vectors) {
        auto stmt = c.prepare("INSERT INTO photo_embeddings (photo_id, model, dim, vector) VALUES (?1, ?2, 384, ?3)");
        if (!stmt) return fail(stmt.error());
        std::vector<float> v(384);
        std::vector<std::uint8_t> blob(v.size() * 4);
        for (std::size_t i = 0; i < ids.size(); ++i) {
          // A new scene every few hundred photos.
          std::mt19937 scene(static_cast<unsigned>(i / 300));
          for (float& x : v) x = static_cast<float>(scene() % 1000) / 1000.0f + static_cast<float>(rng() % 100) / 1e3f;
          std::memcpy(blob.data(), v.data(), blob.size());
          stmt->bind_all(ids[i], "classic-v1");
          stmt->bind_blob(3, blob);
          if (auto run = stmt->run(); !run) return fail(run.error());
          stmt->reset();
        }
      }
      return {};
    });
    if (!ok) throw std::runtime_error(ok.error().to_string());
    // The fixture's pages go into the database file now, so that no timed
    // write pays for copying them out of the log.
    lib.exec_raw("PRAGMA wal_checkpoint(TRUNCATE);");
  }
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;
  ~Catalog() { db.reset(); }
};

Catalog& detection_catalog() {
  static Catalog c("bfx-moments-bench", bfx_bench::full_or_tiny(100000, 300), true, false);
  return c;
}

Catalog& list_catalog() {
  static Catalog c("bfx-moment-list-bench", bfx_bench::full_or_tiny(50000, 300), false, false);
  return c;
}

void BM_DetectMoments(benchmark::State& state) {
  Catalog& c = detection_catalog();
  // The first detection of the catalog writes its boundaries; the timed ones
  // read, propose and reconcile as every later run does.
  if (auto first = moments::detect(*c.db, c.project); !first) {
    state.SkipWithError(first.error().to_string().c_str());
    return;
  }
  for (auto _ : state) {
    auto changed = moments::detect(*c.db, c.project);
    if (!changed) state.SkipWithError(changed.error().to_string().c_str());
  }
}
BENCHMARK(BM_DetectMoments)->Unit(benchmark::kMillisecond);

// What detection cannot do with less: the photo rows in time order and every blob.
void BM_PlainReadOfDetectionInput(benchmark::State& state) {
  Catalog& c = detection_catalog();
  for (auto _ : state) {
    auto read = c.db->read([&](db::Connection& conn) -> Result<std::size_t> {
      std::size_t bytes = 0;
      auto photos = conn.prepare(
          "SELECT p.id, COALESCE(p.capture_time, p.file_mtime) FROM photos p WHERE p.project_id = ?1 ORDER BY 2, 1");
      if (!photos) return fail(photos.error());
      photos->bind_all(c.project);
      std::vector<std::pair<std::int64_t, std::int64_t>> rows;
      for (;;) {
        auto row = photos->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        rows.emplace_back(photos->column_i64(0), photos->column_i64(1));
      }
      auto blobs = conn.prepare(
          "SELECT e.photo_id, e.vector FROM photo_embeddings e JOIN photos p ON p.id = e.photo_id "
          "WHERE p.project_id = ?1 AND e.model = 'classic-v1'");
      if (!blobs) return fail(blobs.error());
      blobs->bind_all(c.project);
      for (;;) {
        auto row = blobs->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        bytes += blobs->column_blob(1).size();
      }
      return bytes + rows.size();
    });
    if (!read) state.SkipWithError(read.error().to_string().c_str());
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_PlainReadOfDetectionInput)->Unit(benchmark::kMillisecond);

void BM_ListMoments(benchmark::State& state) {
  Catalog& c = list_catalog();
  if (auto detected = moments::detect(*c.db, c.project); !detected) {
    state.SkipWithError(detected.error().to_string().c_str());
    return;
  }
  std::size_t listed = 0;
  for (auto _ : state) {
    auto list = moments::list_of(*c.db, c.project, std::nullopt);
    if (!list) state.SkipWithError(list.error().to_string().c_str());
    listed = list ? list->size() : 0;
  }
  state.counters["moments"] = static_cast<double>(listed);
}
BENCHMARK(BM_ListMoments)->Unit(benchmark::kMillisecond);

// ---- clock sync ----

Catalog& sync_catalog() {
  static Catalog c("bfx-clock-sync-bench", bfx_bench::full_or_tiny(50000, 300), false, true);
  return c;
}

// Each sync moves one body by a second and back, so every call rewrites
// half the photos and detects moments again.
void BM_SetCameraClocks(benchmark::State& state) {
  Catalog& c = sync_catalog();
  std::int64_t offset = 0;
  for (auto _ : state) {
    offset = offset == 0 ? 1000 : 0;
    auto change = clocks::set_offsets(*c.db, c.project, {{"Canon|Canon EOS R5|1", offset}});
    if (!change) state.SkipWithError(change.error().to_string().c_str());
  }
}
BENCHMARK(BM_SetCameraClocks)->Unit(benchmark::kMillisecond);

void BM_PlainCaptureTimeUpdate(benchmark::State& state) {
  Catalog& c = sync_catalog();
  std::int64_t offset = 0;
  for (auto _ : state) {
    offset = offset == 0 ? 1000 : 0;
    auto ok = c.db->write([&](db::Connection& conn) {
      return conn.execute("UPDATE photos SET capture_time = camera_time + ?2 WHERE project_id = ?1", c.project, offset);
    });
    if (!ok) state.SkipWithError(ok.error().to_string().c_str());
  }
}
BENCHMARK(BM_PlainCaptureTimeUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
