// Taste on 20,000 labelled photos with 512-value CLIP vectors (41 MB of
// features): both fits of a training, beside 540 plain summing passes over
// the same features (the memory floor: the held-out fit's 300 passes over
// 80 % of them and the final fit's 300 over all), and the scoring of a
// project of 20,000 photos.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>

#include "bench/smoke.hpp"
#include "core/catalog/tests/library_fixture.hpp"
#include "core/taste/taste.hpp"
#include "core/tests/temp_dir.hpp"

namespace {

using namespace bfx_core;
namespace taste = bfx_core::taste;

const int kSamples = bfx_bench::full_or_tiny(20000, 120);
constexpr int kDim = 512;

struct Labelled {
  bfx_test::TempDir dir{"bfx-taste-bench"};
  std::shared_ptr<db::Database> db;
  std::int64_t project = 0;
  std::vector<float> features;  // the same values as the training reads

  Labelled() {
    auto opened = db::Database::open(dir / "catalog.db");
    if (!opened) throw std::runtime_error(opened.error().to_string());
    db = *opened;
    bfx_test::LibraryBuilder lib(*db);
    project = lib.project("Wedding");
    const std::int64_t folder = lib.folder(project, "/card");
    std::vector<bfx_test::PhotoSpec> specs(static_cast<std::size_t>(kSamples));
    std::mt19937_64 rng(99);
    for (auto& s : specs) {
      s.project_id = project;
      s.folder_id = folder;
      s.decision = rng() % 2 == 0 ? 4 : 1;
      s.analysed = true;
      // Scores run from 20.00 to 99.99 in steps of 0.01 and are drawn independently of the
      // decision, so they tell the fit nothing about the label.
      s.score = 20.0 + static_cast<double>(rng() % 8000) / 100.0;
    }
    const auto ids = lib.photos(specs);
    // Over 512 values a standard deviation of 0.044 gives vectors of length about 1: 0.044 times
    // the square root of 512 is 0.996.
    std::normal_distribution<float> noise(0.0f, 0.044f);
    auto stored = db->write([&](db::Connection& c) -> Status {
      auto stmt = c.prepare("INSERT INTO photo_embeddings (photo_id, model, dim, vector) VALUES (?1, ?2, ?3, ?4)");
      if (!stmt) return fail(stmt.error());
      std::vector<float> v(kDim);
      std::vector<std::uint8_t> bytes(kDim * 4);
      // Relies on ids coming back in the order of specs, because ids[i] is stored with the
      // decision and score of specs[i].
      for (std::size_t i = 0; i < ids.size(); ++i) {
        for (auto& x : v) x = noise(rng);
        // The label shows in the first value alone. The two class centres lie 0.1 apart against
        // noise of 0.044, so a cut at zero on that value sorts about 87 % of the photos correctly:
        // the classes can be learned but overlap.
        v[0] += specs[i].decision == 4 ? 0.05f : -0.05f;
        std::memcpy(bytes.data(), v.data(), bytes.size());
        taste::append_features(bytes, specs[i].score, features);
        stmt->reset();
        stmt->bind(1, ids[i]).bind(2, taste::kClip).bind(3, kDim).bind_blob(4, bytes);
        if (auto ok = stmt->run(); !ok) return ok;
      }
      return {};
    });
    if (!stored) throw std::runtime_error(stored.error().to_string());
  }
  // Lets go of the database before the members are destroyed, and so before dir goes with the
  // catalog.db inside it.
  ~Labelled() { db.reset(); }
};

// The first benchmark to run builds the data, ahead of its timed loop; later ones reuse the same
// database with whatever was written to it meanwhile.
Labelled& labelled() {
  static Labelled l;
  return l;
}

void BM_TrainBothFits(benchmark::State& state) {
  auto& l = labelled();
  for (auto _ : state) {
    auto samples = l.db->read([&](db::Connection& c) { return taste::read_samples(c, taste::kClip); });
    // The read can fail, or succeed with nothing in it; both must be ruled out before the double
    // dereference below.
    if (!samples || !*samples) {
      state.SkipWithError("no samples");
      break;
    }
    auto model = taste::fit_model(**samples);
    state.counters["accuracy"] = model.accuracy.value_or(-1);
    benchmark::DoNotOptimize(model);
  }
}
BENCHMARK(BM_TrainBothFits)->Unit(benchmark::kMillisecond)->UseRealTime();

// 540 passes of a plain sum over the features, one thread.
void BM_PlainSumPasses(benchmark::State& state) {
  auto& l = labelled();
  for (auto _ : state) {
    float total = 0;
    for (int pass = 0; pass < 540; ++pass) {
      float sum = 0;
      for (float x : l.features) sum += x;
      total += sum;
      // Makes the compiler assume the features may have changed, so that it cannot compute the sum
      // once and reuse it for the remaining passes.
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(total);
  }
  state.counters["MB"] = static_cast<double>(l.features.size() * 4) / 1e6;
}
BENCHMARK(BM_PlainSumPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScoreProject(benchmark::State& state) {
  auto& l = labelled();
  if (auto trained = taste::train(*l.db); !trained) {
    state.SkipWithError(trained.error().to_string().c_str());
    return;
  }
  for (auto _ : state) {
    // The rows of the previous pass are deleted off the clock, so that each pass scores the whole
    // project and the count can be checked against kSamples.
    state.PauseTiming();
    auto cleared = l.db->write([](db::Connection& c) { return c.execute_batch("DELETE FROM photo_taste"); });
    if (!cleared) state.SkipWithError(cleared.error().to_string().c_str());
    state.ResumeTiming();
    auto scored = taste::score_project(*l.db, l.project);
    if (!scored || *scored != kSamples) {
      state.SkipWithError("not every photo scored");
      break;
    }
  }
}
BENCHMARK(BM_ScoreProject)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
