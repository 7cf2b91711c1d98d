// Client galleries on one core: listing a project of 20 galleries with 50
// clients each (30 hearts and 5 print lines a client), creating a gallery of
// 5,000 photos of which 1 % are withheld, and matching a client's list of
// 100,000 characters against a project of 20,000 photos, the index built
// apart from the matching.
#include <benchmark/benchmark.h>

#include <random>

#include "bench/smoke.hpp"
#include "core/db/row.hpp"
#include "core/proofing/listmatch.hpp"
#include "core/proofing/proofing.hpp"
#include "core/proofing/tests/gallery_fixture.hpp"

namespace {

using namespace bfx_core;
namespace proofing = bfx_core::proofing;

// A smoke run takes the second, tiny value. Code below derives its expected counts from these
// constants, so changing a size here keeps the checks in step.
const int kGalleries = bfx_bench::full_or_tiny(20, 2);
const int kClients = bfx_bench::full_or_tiny(50, 3);
constexpr int kHearts = 30;
// Print lines are inserted inside the hearts loop, so this must not exceed kHearts or the surplus
// is never written.
constexpr int kPrintLines = 5;

// The catalog must be declared before project, whose initializer calls into it.
struct Listed {
  bfx_test::GalleryCatalog f;
  std::int64_t project = f.project();

  Listed() {
    const auto ids = f.numbered(project, 200);
    proofing::sales::GallerySales sold;
    sold.beyond_package = proofing::sales::BeyondPackage::Paid;
    sold.extra_price = 25000;
    sold.prints = {{std::nullopt, "4R", 5000}, {std::nullopt, "10R", 20000}};
    std::mt19937_64 rng(7);
    for (int g = 0; g < kGalleries; ++g) {
      auto made = proofing::create_with(f.db, project, {"Gallery " + std::to_string(g), "", 20}, sold, ids);
      if (!made) throw std::runtime_error(made.error().to_string());
      // The sizes go in with nullopt ids, so the id that the proof_prints rows refer to is read
      // back from the created gallery.
      const std::int64_t size = *made->sales.prints[0].id;
      // One write call covers a whole gallery: at full size 50 clients with 30 hearts and 5 print
      // lines each, or 1,750 inserts. The first failed insert ends the callback with its error.
      bfx_test::GalleryCatalog::must(f.db.write([&](db::Connection& c) -> Status {
        for (int v = 0; v < kClients; ++v) {
          const std::string viewer = "Client " + std::to_string(v);
          for (int h = 0; h < kHearts; ++h) {
            // Each client takes a run of 30 neighbouring photos starting 7 further on, so runs
            // overlap: client 0 has indexes 0 to 29, client 1 has 7 to 36. With 200 ids, client 28
            // starts at 196 and wraps round to 25. A run holds no photo twice as long as there are
            // at least kHearts ids.
            const auto photo = ids[(static_cast<std::size_t>(v) * 7 + static_cast<std::size_t>(h)) % ids.size()];
            auto ok =
                c.execute("INSERT INTO proof_loves (gallery_id, photo_id, viewer, loved_at) VALUES (?1, ?2, ?3, ?4)",
                          made->id, photo, viewer, static_cast<std::int64_t>(rng() % 1000000));
            if (!ok) return fail(ok.error());
            if (h < kPrintLines) {
              ok = c.execute(
                  "INSERT INTO proof_prints (gallery_id, viewer, photo_id, size_id, quantity) VALUES (?1, ?2, ?3, ?4, "
                  "2)",
                  made->id, viewer, photo, size);
              if (!ok) return fail(ok.error());
            }
          }
        }
        return {};
      }));
    }
  }
};

void BM_ListGalleries(benchmark::State& state) {
  // The library may call this function several times while settling on an iteration count. The
  // static builds the data once, before the timed loop.
  static Listed data;
  for (auto _ : state) {
    auto listed = proofing::list(data.f.db, data.project);
    if (!listed || listed->size() != static_cast<std::size_t>(kGalleries)) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(listed);
  }
  // The inverted rate gives time per client rather than clients per second: at 20 x 50 = 1,000
  // clients, a listing of 10 ms shows as 10 microseconds.
  state.counters["per_client"] =
      benchmark::Counter(static_cast<double>(kGalleries * kClients),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ListGalleries)->Unit(benchmark::kMillisecond);

void BM_CreateGallery(benchmark::State& state) {
  static bfx_test::GalleryCatalog f;
  static const std::int64_t project = f.project();
  static const std::vector<std::int64_t> ids = [] {
    auto made = f.numbered(project, bfx_bench::full_or_tiny(5000, 100));
    // Indexes 0, 100, 200 and so on are withheld, which makes 50 of 5,000 photos, or 1 of 100 in a
    // smoke run.
    for (std::size_t i = 0; i < made.size(); i += 100) f.withhold(made[i]);
    return made;
  }();
  for (auto _ : state) {
    // Each pass adds another gallery to the same project, and the loop removes none.
    auto made = proofing::create_with(f.db, project, {"Big", "", std::nullopt}, {}, ids);
    // The division rounds up to match the withholding step above, which starts at index 0: 5,000 -
    // 5,099 / 100 = 4,950 photos expected.
    if (!made || made->photo_count != static_cast<std::int64_t>(ids.size() - (ids.size() + 99) / 100)) {
      state.SkipWithError("create failed");
    }
    benchmark::DoNotOptimize(made);
  }
}
BENCHMARK(BM_CreateGallery)->Unit(benchmark::kMillisecond);

const int kProjectPhotos = bfx_bench::full_or_tiny(20000, 200);

// A project and a client's list to match against it. The fixed seed gives the same list on every
// run.
struct Matched {
  bfx_test::GalleryCatalog f;
  std::int64_t project = f.project();
  std::string text;

  Matched() {
    std::vector<std::string> names;
    for (int i = 0; i < kProjectPhotos; ++i) {
      const char* prefix = i % 2 ? "DSC_" : "IMG_";
      char name[32];
      // Each number occurs under both prefixes, and even numbers are JPG, odd ones NEF: 0 and 1
      // give IMG_00000.JPG and DSC_00000.JPG, 2 and 3 give IMG_00001.NEF and DSC_00001.NEF. A bare
      // number in the list can therefore mean two photos.
      std::snprintf(name, sizeof name, "%s%05d.%s", prefix, i / 2, i % 4 < 2 ? "JPG" : "NEF");
      names.emplace_back(name);
    }
    f.photos(project, names);
    std::mt19937_64 rng(11);
    const auto limit = static_cast<std::size_t>(bfx_bench::full_or_tiny(100000, 2000));
    // Numbers run from 0 to top - 1, two photos to each. It is used as a modulus, so the project
    // needs at least two photos.
    const auto top = static_cast<std::uint64_t>(kProjectPhotos / 2);
    while (text.size() < limit) {
      const auto n = rng() % top;
      char piece[64];
      // Four ways of writing an entry are mixed: a full file name, a bare number, a range of
      // numbers and a range in words. A range spans up to 19 numbers past its start, so one
      // starting near the top can run beyond the last photo.
      switch (rng() % 4) {
        case 0:
          std::snprintf(piece, sizeof piece, "DSC_%05llu.JPG, ", static_cast<unsigned long long>(n));
          break;
        case 1:
          std::snprintf(piece, sizeof piece, "%05llu\n", static_cast<unsigned long long>(n));
          break;
        case 2:
          std::snprintf(piece, sizeof piece, "%05llu-%05llu ", static_cast<unsigned long long>(n),
                        static_cast<unsigned long long>(n + rng() % 20));
          break;
        default:
          std::snprintf(piece, sizeof piece, "IMG_%05llu sampai IMG_%05llu, ", static_cast<unsigned long long>(n),
                        static_cast<unsigned long long>(n + rng() % 20));
      }
      text += piece;
    }
    // The loop overshoots by part of a piece, so the text is cut to the exact length, possibly in
    // the middle of an entry.
    text.resize(limit);
  }
};

// Shared by the three matching benchmarks and built by whichever runs first.
Matched& matched() {
  static Matched data;
  return data;
}

std::vector<proofing::listmatch::Photo> read_photos(db::Database& db, std::int64_t project) {
  auto rows = db.read([&](db::Connection& c) {
    return db::read_all(
        c, "SELECT id, file_name FROM photos WHERE project_id = ?1 ORDER BY id",
        [](db::RowReader& r) {
          auto [id, name] = r.next<std::pair<std::int64_t, std::string>>();
          // The stem must be taken before name is moved into the Photo.
          std::string stem = proofing::sales::stem(name);
          return proofing::listmatch::Photo{id, std::move(name), std::move(stem)};
        },
        project);
  });
  if (!rows) throw std::runtime_error(rows.error().to_string());
  return *rows;
}

// The photos read and the index built, as every call does before matching.
void BM_MatchIndexBuild(benchmark::State& state) {
  auto& data = matched();
  for (auto _ : state) {
    proofing::listmatch::Index index(read_photos(data.f.db, data.project));
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_MatchIndexBuild)->Unit(benchmark::kMillisecond);

// The 100,000 characters matched over the built index.
void BM_MatchText(benchmark::State& state) {
  auto& data = matched();
  // Built outside the timed loop, so only the matching is measured.
  const proofing::listmatch::Index index(read_photos(data.f.db, data.project));
  for (auto _ : state) {
    auto got = proofing::listmatch::match_text(index, data.text);
    // An empty result counts as a failure, since a run that matched nothing would give a
    // meaningless time.
    if (!got || got->found.empty()) state.SkipWithError("match failed");
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_MatchText)->Unit(benchmark::kMillisecond);

// The whole command body: read, index and match.
void BM_MatchList(benchmark::State& state) {
  auto& data = matched();
  for (auto _ : state) {
    auto got = proofing::listmatch::match_list(data.f.db, data.project, data.text);
    if (!got) state.SkipWithError("match failed");
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_MatchList)->Unit(benchmark::kMillisecond);

}  // namespace
