// The AI and face stages' own work per photo beside the analysis stage's, on
// one core over the same 200 previews of 2048×1365 with two faces each. The
// AI runtime answers at once (two faces, an embedding, an aesthetic result),
// so what is timed is the stages' part: reading and decoding the preview,
// the merge with the face sharpness, the JSON and the commit (AI stage);
// reading the faces, decoding the parts of the preview the runtime reads
// their identities from, and replacing the face rows (face stage); and
// decoding and `analyze` (analysis stage). Compare the items_per_second.
// The AI and face stages hold a batch of eight decoded previews at once. The
// bench makes the programs' allocator setting (`retain_freed_memory`) first,
// as they do; with BFX_BENCH_SYSTEM_MALLOC=1 it keeps glibc's defaults, which
// give that memory back after every batch, so the next one pays its page
// faults again (run both to compare like with like).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>

#include "bench/smoke.hpp"
#include "core/analysis/ai.hpp"
#include "core/analysis/tests/pictures.hpp"
#include "core/catalog/tests/library_fixture.hpp"
#include "core/imaging/encode.hpp"
#include "core/pipeline/analysis/ai_stage.hpp"
#include "core/pipeline/analysis/analysis_stage.hpp"
#include "core/pipeline/analysis/previews.hpp"
#include "core/pipeline/pool.hpp"

namespace {

using namespace bfx_core;
using analysis::ai::AiError;
using analysis::ai::AiOutcome;
using analysis::ai::FaceObservation;
using pipeline::ResultPair;
using pipeline::analysis::AiStage;
using pipeline::analysis::AnalysisStage;
using pipeline::analysis::FaceStage;

constexpr std::size_t kBatch = 8;

// Two faces per picture, an embedding and an aesthetic result, at once.
class InstantAi final : public pipeline::AiRuntime {
 public:
  // Whether it names the parts of a picture it reads identities from.
  bool names_areas = true;

  std::string results_key() const override { return "instant"; }
  std::optional<AiError> unusable() const override { return std::nullopt; }
  bool has_model(pipeline::ModelId) const override { return true; }
  std::vector<AiOutcome> analyze_batch(const std::vector<imaging::RgbPicture>& pictures) const override {
    std::vector<AiOutcome> out;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      std::vector<FaceObservation> faces(2);
      faces[0].bbox = {0.2f, 0.3f, 0.12f, 0.2f};
      faces[1].bbox = {0.6f, 0.25f, 0.1f, 0.18f};
      for (auto& f : faces) {
        f.score = 0.92f;
        f.quality = 0.7f;
        f.eyes = analysis::ai::EyeObservation{0.3f, 0.29f, 0.31f, 0.95f, analysis::ai::EyeState::Open};
        f.expression = analysis::ai::ExpressionObservation{"happy", 0.8f};
      }
      out.push_back(AiOutcome{faces, std::vector<float>(512, 0.0442f), analysis::ai::AestheticResult{6.2f, {}}});
    }
    return out;
  }
  std::vector<pipeline::FaceIdentities> face_identities_many(
      const std::vector<pipeline::FacesOfPicture>& pictures) const override {
    std::vector<pipeline::FaceIdentities> out;
    for (const auto& p : pictures) {
      out.emplace_back(std::vector<std::vector<float>>(p.faces.size(), std::vector<float>(128, 0.088f)));
    }
    return out;
  }
  // The face box widened by half its size on every side: more than the
  // alignment of a face whose landmarks lie in its box reads.
  std::optional<imaging::PixelArea> face_identity_area(const FaceObservation& face, imaging::Size size) const override {
    if (!names_areas) return std::nullopt;
    const float w = static_cast<float>(size.width), h = static_cast<float>(size.height);
    const float left = std::clamp(face.bbox[0] - 0.5f * face.bbox[2], 0.0f, 1.0f);
    const float top = std::clamp(face.bbox[1] - 0.5f * face.bbox[3], 0.0f, 1.0f);
    const float right = std::clamp(face.bbox[0] + 1.5f * face.bbox[2], 0.0f, 1.0f);
    const float bottom = std::clamp(face.bbox[1] + 1.5f * face.bbox[3], 0.0f, 1.0f);
    const auto x = static_cast<std::uint32_t>(left * w), y = static_cast<std::uint32_t>(top * h);
    return imaging::PixelArea{x, y, static_cast<std::uint32_t>(std::ceil(right * w)) - x,
                              static_cast<std::uint32_t>(std::ceil(bottom * h)) - y};
  }
};

// A photograph-like picture: blocks of colour over gradients, with grain.
imaging::RgbPicture photo(std::uint32_t w, std::uint32_t h, unsigned variant) {
  auto base = bfx_test::graded_mosaic(w, h, variant, 12345 + variant);
  return imaging::RgbPicture{w, h, std::move(base.pixels)};
}

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The catalog, the cache and the three stages, made once.
struct Setup {
  std::filesystem::path dir;
  std::shared_ptr<db::Database> db;
  std::int64_t project = 0;
  std::vector<std::int64_t> ids;
  std::unique_ptr<cache::ProjectCache> cache;
  std::shared_ptr<AnalysisStage> analysis;
  std::shared_ptr<AiStage> ai;
  std::shared_ptr<FaceStage> faces;
  std::shared_ptr<FaceStage> faces_whole;  // with a runtime that reads anywhere
  // As the engine runs them: the previews decoded on a "cpu" worker (one
  // thread, so still one core at a time) and dropped on the stage's thread.
  std::shared_ptr<pipeline::WorkerPool> cpu;
  std::shared_ptr<AiStage> ai_pooled;
  std::shared_ptr<FaceStage> faces_pooled;

  Setup() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bfx-ai-stages-bench-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
    dir = pattern;
    db = *db::Database::open(dir / "catalog.db");
    bfx_test::LibraryBuilder lib(*db);
    project = lib.project("Stages");
    const std::int64_t folder = lib.folder(project, "/shoot");
    cache = std::make_unique<cache::ProjectCache>(dir / "cache");
    const int count = bfx_bench::full_or_tiny(200, 8);
    const std::uint32_t w = bfx_bench::dimension(2048), h = bfx_bench::dimension(1365);
    for (int i = 0; i < count; ++i) {
      bfx_test::PhotoSpec shot = bfx_test::photo_in(project, folder, "P" + std::to_string(i) + ".jpg");
      shot.thumb_state = 1;
      ids.push_back(lib.photo(shot));
      // A handful of distinct pictures is enough; the files are all their own.
      const auto jpeg = imaging::encode::encode_jpeg(photo(w, h, static_cast<unsigned>(i % 5)), 85);
      check(jpeg.has_value(), "encoding failed");
      check(cache->write(cache::CacheKind::Preview, ids.back(), *jpeg).has_value(), "cache write failed");
    }
    analysis = std::make_shared<AnalysisStage>(*cache, db, project);
    auto runtime = std::make_shared<InstantAi>();
    ai = std::make_shared<AiStage>(*cache, db, nullptr, project,
                                   pipeline::analysis::AiTaken{std::nullopt, runtime, 0, {}});
    faces = std::make_shared<FaceStage>(*cache, db, nullptr, project, runtime);
    auto anywhere = std::make_shared<InstantAi>();
    anywhere->names_areas = false;
    faces_whole = std::make_shared<FaceStage>(*cache, db, nullptr, project, anywhere);
    auto pool = pipeline::WorkerPool::create("bench-cpu", 1);
    check(pool.has_value(), "no worker thread");
    cpu = *pool;
    ai_pooled =
        std::make_shared<AiStage>(*cache, db, cpu, project, pipeline::analysis::AiTaken{std::nullopt, runtime, 0, {}});
    faces_pooled = std::make_shared<FaceStage>(*cache, db, cpu, project, runtime);
    // Stored analyses and faces, as the earlier stages leave them.
    for (std::size_t at = 0; at < ids.size(); at += kBatch) {
      const std::vector<std::int64_t> batch(
          ids.begin() + static_cast<std::ptrdiff_t>(at),
          ids.begin() + static_cast<std::ptrdiff_t>(std::min(at + kBatch, ids.size())));
      std::vector<ResultPair<analysis::AnalysisOutput>> measured;
      for (auto id : batch) measured.emplace_back(id, analysis->process(id));
      check(db->write([&](db::Connection& c) { return analysis->commit(c, measured); }).has_value(), "analysis");
      commit_ai(batch);
    }
  }
  ~Setup() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  std::vector<std::int64_t> batch(std::size_t& cursor) const {
    std::vector<std::int64_t> out;
    for (std::size_t k = 0; k < kBatch; ++k) out.push_back(ids[(cursor + k) % ids.size()]);
    cursor = (cursor + kBatch) % ids.size();
    return out;
  }
  void commit_ai(const std::vector<std::int64_t>& batch) { commit_ai(*ai, batch); }
  void commit_ai(AiStage& stage, const std::vector<std::int64_t>& batch) {
    auto results = stage.process_batch(batch);
    std::vector<ResultPair<pipeline::analysis::AiResult>> pairs;
    for (std::size_t i = 0; i < results.size(); ++i) pairs.emplace_back(batch[i], std::move(results[i]));
    check(db->write([&](db::Connection& c) { return stage.commit(c, pairs); }).has_value(), "ai commit");
  }
  void commit_faces(FaceStage& stage, const std::vector<std::int64_t>& batch) {
    auto results = stage.process_batch(batch);
    std::vector<ResultPair<pipeline::analysis::FaceUpdate>> pairs;
    for (std::size_t i = 0; i < results.size(); ++i) pairs.emplace_back(batch[i], std::move(results[i]));
    check(db->write([&](db::Connection& c) { return stage.commit(c, pairs); }).has_value(), "face commit");
  }
};

Setup& setup() {
  static const bool allocator = [] {
    const bool system = std::getenv("BFX_BENCH_SYSTEM_MALLOC") != nullptr;
    if (!system) check(pipeline::analysis::retain_freed_memory(), "the allocator refused the setting");
    std::fprintf(stderr, "allocator: %s\n", system ? "glibc defaults" : "the programs' setting");
    return true;
  }();
  (void)allocator;  // made once, before the setup allocates
  static Setup s;
  return s;
}

// Batches of eight, one of them untimed first: a pass runs batch after batch,
// and what counts is that steady state, not a thread's first touch of memory.
template <class Step>
void per_photo(benchmark::State& state, Step step) {
  Setup& s = setup();
  std::size_t cursor = 0;
  step(s, s.batch(cursor));
  for (auto _ : state) step(s, s.batch(cursor));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}

using Batch = std::vector<std::int64_t>;

void AnalysisStagePerPhoto(benchmark::State& state) {
  per_photo(state, [](Setup& s, const Batch& batch) {
    for (auto id : batch) benchmark::DoNotOptimize(s.analysis->process(id));
  });
}

void AiStagePerPhoto(benchmark::State& state) {
  per_photo(state, [](Setup& s, const Batch& batch) { s.commit_ai(*s.ai, batch); });
}

void FaceStagePerPhoto(benchmark::State& state) {
  per_photo(state, [](Setup& s, const Batch& batch) { s.commit_faces(*s.faces, batch); });
}

// The same when the runtime cannot say where it reads: whole previews.
void FaceStageWholePreviewPerPhoto(benchmark::State& state) {
  per_photo(state, [](Setup& s, const Batch& batch) { s.commit_faces(*s.faces_whole, batch); });
}

// The three stages as the engine runs them, timed in the process's CPU time:
// the analysis of each photo as a job of the worker, the AI and face batches
// with their previews decoded on it.
void AnalysisStagePooledPerPhoto(benchmark::State& state) {
  per_photo(state, [](Setup& s, const Batch& batch) {
    std::promise<void> done;
    s.cpu->submit([&] {
      for (auto id : batch) benchmark::DoNotOptimize(s.analysis->process(id));
      done.set_value();
    });
    done.get_future().wait();
  });
}

void AiStagePooledPerPhoto(benchmark::State& state) {
  per_photo(state, [](Setup& s, const Batch& batch) { s.commit_ai(*s.ai_pooled, batch); });
}

void FaceStagePooledPerPhoto(benchmark::State& state) {
  per_photo(state, [](Setup& s, const Batch& batch) { s.commit_faces(*s.faces_pooled, batch); });
}

// The preview's read and decode alone, which every stage pays.
void DecodePerPhoto(benchmark::State& state) {
  per_photo(state, [](Setup& s, const Batch& batch) {
    for (auto id : batch) benchmark::DoNotOptimize(pipeline::analysis::read_preview(*s.cache, id));
  });
}

// The merge alone (face sharpness included) on a decoded preview.
void MergePerPhoto(benchmark::State& state) {
  Setup& s = setup();
  const auto picture = pipeline::analysis::read_preview(*s.cache, s.ids.front())->picture;
  const auto outcome = InstantAi().analyze_batch({picture}).front();
  analysis::Measurements m;
  for (auto _ : state) {
    analysis::ai::merge(m, picture, outcome);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(DecodePerPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(MergePerPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(AnalysisStagePerPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(AiStagePerPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(FaceStagePerPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(FaceStageWholePreviewPerPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(AnalysisStagePooledPerPhoto)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(AiStagePooledPerPhoto)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(FaceStagePooledPerPhoto)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
