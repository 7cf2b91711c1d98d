// Similarity grouping's hot paths: the multi-index radius search (checked
// against a brute-force scan in the same run), the clustering of 50,000
// synthetic photos at one thread and at eight, and a regroup of 20,000
// photos with CLIP embeddings through SQLite (load, clustering and write
// apart), then listing 5,000 groups.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>

#include "core/catalog/tests/library_fixture.hpp"
#include "core/similarity/cluster.hpp"
#include "core/similarity/grouping.hpp"
#include "core/similarity/groups.hpp"
#include "core/similarity/mih.hpp"
#include "core/tests/temp_dir.hpp"

namespace {

using namespace bfx_core;
using namespace bfx_core::similarity;

// ---- multi-index hashing ----

// 100,000 random hashes plus 10,000 partners planted at distances 0 to 11
// (skewed: 10% of the list one equal hash).
std::vector<std::uint64_t> hash_list(bool skewed) {
  // A fixed seed gives the same list on every run of a build, so times and pair counts can be
  // compared between runs.
  std::mt19937_64 rng(99);
  std::vector<std::uint64_t> h(100000);
  for (auto& v : h) v = rng();
  if (skewed) {
    // Every tenth entry gets the same value, 10,000 in all. They alone form 10,000 * 9,999 / 2 =
    // 49,995,000 pairs at distance 0, which loads the index where equal hashes meet.
    for (std::size_t i = 0; i < h.size(); i += 10) h[i] = 0x5A5A5A5A5A5A5A5Aull;
  }
  for (int i = 0; i < 10000; ++i) {
    // Drawn from the first 100,000 positions of a list that grows, so a base may itself be a
    // partner planted earlier.
    const std::uint64_t base = h[rng() % 100000];
    std::uint64_t partner = base;
    std::vector<int> bits(64);
    for (int b = 0; b < 64; ++b) bits[static_cast<std::size_t>(b)] = b;
    std::shuffle(bits.begin(), bits.end(), rng);
    // The shuffled bit positions are all different, so exactly i % 12 bits flip: i = 25 gives
    // distance 1 and i = 24 an equal hash. Distances 0 to 11 reach past the radius of 6 and up to
    // the radius of 11, so the smaller search has near misses to reject.
    for (int b = 0; b < i % 12; ++b) partner ^= std::uint64_t{1} << bits[static_cast<std::size_t>(b)];
    // A random place in the list separates partner from base and lets either of them come first.
    h.insert(h.begin() + static_cast<std::ptrdiff_t>(rng() % h.size()), partner);
  }
  return h;
}

// Pairs within the radius and the sum of their distances, by index and by scan.
std::pair<std::uint64_t, std::uint64_t> pairs_by_index(const mih::MultiIndex& index, std::uint32_t r) {
  // One buffer serves all searches. The count below takes its size as the result for p alone, so
  // neighbours_of must replace what the previous search left.
  std::vector<mih::Neighbour> out;
  std::uint64_t n = 0, sum = 0;
  for (std::size_t p = 0; p < index.hashes().size(); ++p) {
    index.neighbours_of(p, r, out);
    n += out.size();
    // Mixes distance and position, so a wrong neighbour shows even when the count is right:
    // distance 3 at position 200 adds 3 * 131 + 200 = 593. A plain sum does not depend on the
    // order in which neighbours come back.
    for (const auto& x : out) sum += x.distance * 131 + x.position;
  }
  return {n, sum};
}

std::pair<std::uint64_t, std::uint64_t> pairs_by_scan(const std::vector<std::uint64_t>& h, std::uint32_t r) {
  std::uint64_t n = 0, sum = 0;
  for (std::size_t p = 0; p < h.size(); ++p) {
    // Starting after p counts each pair once and leaves out p itself. The index must follow the
    // same rule, giving only later positions, for the totals to agree. For 110,000 hashes this
    // makes about 6 billion comparisons.
    for (std::size_t s = p + 1; s < h.size(); ++s) {
      const auto d = static_cast<std::uint32_t>(std::popcount(h[p] ^ h[s]));
      if (d <= r) {
        ++n;
        sum += d * 131 + s;
      }
    }
  }
  return {n, sum};
}

void BM_MihAllPositions(benchmark::State& state) {
  const auto r = static_cast<std::uint32_t>(state.range(0));
  const bool skewed = state.range(1) != 0;
  const auto hashes = hash_list(skewed);
  const mih::MultiIndex index(hashes);
  // The limit holds until this object goes out of scope. It is set after the index is built, so it
  // covers the searches and not the build.
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  std::pair<std::uint64_t, std::uint64_t> found;
  for (auto _ : state) {
    found = pairs_by_index(index, r);
    benchmark::DoNotOptimize(found);
  }
  state.counters["pairs"] = static_cast<double>(found.first);
  // Runs after the timed loop, so the scan adds nothing to the measured time. It covers the random
  // list only, comparing both the count and the mixed sum.
  if (!skewed) {
    // The brute-force scan of the same list must find the same pairs.
    if (pairs_by_scan(hashes, r) != found) state.SkipWithError("multi-index differs from the brute-force scan");
  }
}
// The first argument is the radius and the second picks the skewed list, so {11, 1} searches the
// skewed list at radius 11.
BENCHMARK(BM_MihAllPositions)
    ->Args({6, 0})
    ->Args({11, 0})
    ->Args({6, 1})
    ->Args({11, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// ---- clustering ----

// 50,000 photos: bursts of five frames 0.3 s apart, 512-value embeddings
// near a burst's own direction, 10% exact copies, 30% with a face.
const std::vector<cluster::Item>& synthetic_items() {
  // Built on first use and then shared: the clustering benchmarks use all 50,000 items, and the
  // catalog below takes the hashes and embeddings of its 20,000 photos from the front.
  static const std::vector<cluster::Item> items = [] {
    std::mt19937_64 rng(5);
    std::normal_distribution<float> g;
    std::vector<cluster::Item> out;
    out.reserve(50000);
    std::vector<float> base(512), v(512), face(128);
    std::uint64_t base_hash = 0;
    for (int i = 0; i < 50000; ++i) {
      cluster::Item it;
      it.photo_id = i + 1;
      const int burst = i / 5;
      // Bursts start 20 s apart. For i = 7 the burst is 1 and the frame 2, so 20,000 + 600 ms are
      // added. A burst lasts 1.2 s, leaving 18.8 s before the next.
      it.capture_time = std::int64_t{1700000000000} + burst * 20000 + (i % 5) * 300;
      it.body = burst % 3 ? "Cam|A|1" : "Cam|B|2";
      // The first frame of a burst draws a new direction and hash, which the next four frames keep
      // as their centre.
      if (i % 5 == 0) {
        for (auto& x : base) x = g(rng);
        base_hash = rng();
      }
      float norm = 0;
      for (std::size_t k = 0; k < 512; ++k) {
        // Noise of a quarter of the base's spread leaves two frames of one burst at a cosine of
        // about 1 / (1 + 0.0625) = 0.94, while frames of different bursts come out near 0.
        v[k] = base[k] + 0.25f * g(rng);
        norm += v[k] * v[k];
      }
      for (auto& x : v) x /= std::sqrt(norm);
      it.embedding = QVec::from_f32(v);
      // A bit survives four ANDed random words one time in 16, so about 4 of the 64 bits flip per
      // frame, and two frames of a burst differ in about 7 or 8. The dhash is random for each
      // photo, so it does not tie the frames together.
      it.phash = base_hash ^ (rng() & rng() & rng() & rng());
      it.dhash = rng();
      it.content_hash = std::to_string(i);
      // Photo index 19 takes the content hash "18". Both belong to the same burst, but their
      // embeddings and perceptual hashes still differ.
      if (i % 10 == 9) it.content_hash = std::to_string(i - 1);
      if (i % 10 < 3) {
        for (auto& x : face) x = g(rng);
        float n2 = 0;
        for (float x : face) n2 += x * x;
        for (auto& x : face) x /= std::sqrt(n2);
        it.faces.push_back({QVec::from_f32(face), i % 2 == 0});
      }
      out.push_back(std::move(it));
    }
    return out;
  }();
  return items;
}

// Default project settings with the second argument true. The direct clustering runs and those on
// items loaded from SQLite both use these parameters, so their times differ by input and not by
// settings.
cluster::ClusterParams learned_params() {
  return grouping::params_for(catalog::project_settings::GroupingSettings{}, true);
}

void BM_Cluster(benchmark::State& state) {
  const auto& items = synthetic_items();
  // Caps the TBB threads at the benchmark's argument, the calling thread included, until the
  // function returns.
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  std::size_t n = 0;
  for (auto _ : state) {
    auto clusters = cluster::cluster(items, learned_params());
    n = clusters.size();
    benchmark::DoNotOptimize(clusters);
  }
  state.counters["clusters"] = static_cast<double>(n);
}
// Wall time is needed to see the gain from eight threads, as the work of TBB's other threads is
// not in the calling thread's CPU time.
BENCHMARK(BM_Cluster)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The five searches alone; the visual and timed near-duplicate ones are the parallel part.
void BM_Searches(benchmark::State& state) {
  const auto& items = synthetic_items();
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto c = cluster::find_candidates(items, learned_params());
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_Searches)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// ---- regroup through SQLite ----

struct Catalog {
  bfx_test::TempDir dir{"bfx-groups-bench"};
  std::shared_ptr<db::Database> db;
  std::int64_t project = 0;
  std::int64_t listed = 0;  // the project with 5,000 groups

  Catalog() {
    db = *db::Database::open(dir / "catalog.db");
    bfx_test::LibraryBuilder lib(*db);
    project = lib.project("Regroup");
    const std::int64_t folder = lib.folder(project, "/shoot");
    std::vector<bfx_test::PhotoSpec> specs;
    for (int i = 0; i < 20000; ++i) {
      auto s = bfx_test::photo_in(project, folder, "IMG_" + std::to_string(i) + ".jpg");
      // The same timing as in synthetic_items, so photo i falls in the burst that items[i] was
      // made for.
      s.capture_time = std::int64_t{1700000000000} + (i / 5) * 20000 + (i % 5) * 300;
      s.thumb_state = 1;
      s.analysed = true;
      // Scores run from 40 to 99: i = 2 gives 40 + 74 % 60 = 54. As 37 and 60 share no factor, the
      // scores repeat only after 60 photos and the five frames of a burst all differ.
      s.score = 40 + (i * 37) % 60;
      s.camera = i % 2 ? "Z 9" : "R5";
      specs.push_back(std::move(s));
    }
    const auto ids = lib.photos(specs);
    const auto& items = synthetic_items();
    auto ok = db->write([&](db::Connection& c) -> Status {
      auto stmt =
          c.prepare("INSERT INTO photo_embeddings (photo_id, model, dim, vector) VALUES (?1, 'clip-vit-b32', 512, ?2)");
      if (!stmt) return fail(stmt.error());
      // Pairs ids[i] with items[i], which relies on photos() returning ids in the order of the
      // specs and on there being at least as many items as ids.
      for (std::size_t i = 0; i < ids.size(); ++i) {
        std::vector<std::uint8_t> blob;
        blob.reserve(2048);
        for (std::int8_t q : items[i].embedding->values()) {
          // Turns the 8-bit value back into a float, with 127 becoming 1.0, and writes its four
          // bytes lowest first: 1.0 is stored as 00 00 80 3F. The 512 values fill the 2,048 bytes
          // reserved.
          const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(q) / 127.0f);
          for (int k = 0; k < 4; ++k) blob.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
        }
        // SQLite takes new bindings only on a statement that has been reset, and this one is
        // reused for every photo.
        stmt->reset();
        stmt->bind(1, ids[i]).bind_blob(2, blob);
        if (auto r = stmt->run(); !r) return r;
        if (auto r = c.execute("UPDATE photos SET phash = ?2, dhash = ?3, content_hash = ?4 WHERE id = ?1", ids[i],
                               static_cast<std::int64_t>(*items[i].phash), static_cast<std::int64_t>(*items[i].dhash),
                               *items[i].content_hash);
            !r) {
          return fail(r.error());
        }
      }
      return {};
    });
    if (!ok) throw std::runtime_error(ok.error().to_string());

    // 5,000 groups of three for the list.
    listed = lib.project("Listed");
    const std::int64_t other = lib.folder(listed, "/list");
    std::vector<bfx_test::PhotoSpec> more;
    for (int i = 0; i < 15000; ++i) {
      auto s = bfx_test::photo_in(listed, other, "L_" + std::to_string(i) + ".jpg");
      s.capture_time = i;
      more.push_back(std::move(s));
    }
    const auto members = lib.photos(more);
    auto grouped = db->write([&](db::Connection& c) -> Status {
      for (int g = 0; g < 5000; ++g) {
        auto r = c.execute(
            "INSERT INTO similarity_groups (project_id, label, kind, best_photo_id, confidence, created_at) "
            "VALUES (?1, ?2, ?3, ?4, 0.9, 0)",
            listed, g + 1, g % 2 ? "burst" : "exact", members[static_cast<std::size_t>(3 * g)]);
        if (!r) return fail(r.error());
        // Read before the member rows go in, because each of those inserts changes the last row
        // id.
        const std::int64_t id = c.last_insert_rowid();
        // Group g takes photos 3g to 3g + 2, so group 2 has 6, 7 and 8 and the 15,000 photos are
        // each used once. The rank 0 member is the one already named as the group's best photo.
        for (int k = 0; k < 3; ++k) {
          auto m = c.execute(
              "INSERT INTO group_members (group_id, photo_id, rank, role, similarity, reason) VALUES (?1, ?2, ?3, ?4, "
              "0.9, ?5)",
              id, members[static_cast<std::size_t>(3 * g + k)], k, k ? "similar" : "best",
              k ? "similar.below:4" : "best.score:88");
          if (!m) return fail(m.error());
        }
      }
      return {};
    });
    if (!grouped) throw std::runtime_error(grouped.error().to_string());
  }
  // Lets go of the database before the members are destroyed, so it can close its file while the
  // temporary folder still exists.
  ~Catalog() { db.reset(); }
};

// Built by the first benchmark that asks and kept for the rest, so what one benchmark writes to
// the project is there for the next.
Catalog& catalog() {
  static Catalog c;
  return c;
}

void BM_RegroupLoad(benchmark::State& state) {
  auto& c = catalog();
  for (auto _ : state) {
    auto loaded = c.db->read([&](db::Connection& conn) { return grouping::load(conn, c.project); });
    // The learned flag must be set too; otherwise the load would be timed without the embeddings
    // the catalog was filled with.
    if (!loaded || !loaded->learned) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_RegroupLoad)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RegroupCluster(benchmark::State& state) {
  auto& c = catalog();
  auto loaded = *c.db->read([&](db::Connection& conn) { return grouping::load(conn, c.project); });
  for (auto _ : state) {
    auto clusters = cluster::cluster(loaded.items, learned_params());
    benchmark::DoNotOptimize(clusters);
  }
}
BENCHMARK(BM_RegroupCluster)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RegroupWrite(benchmark::State& state) {
  auto& c = catalog();
  auto loaded = *c.db->read([&](db::Connection& conn) { return grouping::load(conn, c.project); });
  // Loaded and clustered once, so the loop times the write alone. Each pass persists the same
  // clusters, and from the second on the project already holds the groups of the pass before.
  const auto clusters = cluster::cluster(loaded.items, learned_params());
  std::int64_t groups = 0;
  for (auto _ : state) {
    grouping::GroupingSummary summary;
    auto ok =
        c.db->write([&](db::Connection& tx) { return grouping::persist(tx, c.project, loaded, clusters, summary); });
    if (!ok) state.SkipWithError(ok.error().to_string().c_str());
    groups = summary.groups;
  }
  state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_RegroupWrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Regroup(benchmark::State& state) {
  auto& c = catalog();
  for (auto _ : state) {
    // Does the whole regroup in one call, for comparison with the three parts timed above.
    auto summary = grouping::regroup(*c.db, c.project);
    if (!summary) state.SkipWithError(summary.error().to_string().c_str());
  }
}
BENCHMARK(BM_Regroup)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ListAllGroups(benchmark::State& state) {
  auto& c = catalog();
  const auto kinds = similarity::groups::kinds_for_filter("all");
  std::size_t n = 0;
  for (auto _ : state) {
    auto listed = similarity::groups::list(*c.db, c.listed, kinds);
    if (!listed) state.SkipWithError(listed.error().to_string().c_str());
    // A failed listing counts as 0. Otherwise the counter can be held against the 5,000 groups put
    // in the catalog.
    n = listed ? listed->size() : 0;
  }
  state.counters["groups"] = static_cast<double>(n);
}
BENCHMARK(BM_ListAllGroups)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
