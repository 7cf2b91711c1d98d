// The classic analysis of one picture, whole and measure by measure. The
// "threads:N" variants run N analyses at once, as the engine's worker pool
// does; their items_per_second against the one-thread run shows the scaling.
#include <benchmark/benchmark.h>

#include <map>
#include <mutex>
#include <thread>

#include "bench/smoke.hpp"
#include "core/analysis/analyze.hpp"
#include "core/analysis/composition.hpp"
#include "core/analysis/descriptor.hpp"
#include "core/analysis/exposure.hpp"
#include "core/analysis/plane.hpp"
#include "core/analysis/sharpness.hpp"
#include "core/analysis/tests/pictures.hpp"

using namespace bfx_core::analysis;
using plane::Plane;

namespace {

// A photograph-like picture: blocks of colour of several sizes over gradients,
// with some grain.
const bfx_core::imaging::RgbPicture& picture(std::uint32_t full_w, std::uint32_t full_h) {
  // The size after dimension() is the cache key, so two requests that map to the same size share
  // one picture.
  const std::uint32_t w = bfx_bench::dimension(full_w), h = bfx_bench::dimension(full_h);
  // A std::map keeps its elements in place when others are inserted, so the references handed out
  // stay valid after the lock is released.
  static std::map<std::pair<std::uint32_t, std::uint32_t>, bfx_core::imaging::RgbPicture> made;
  static std::mutex lock;
  // The threads of one benchmark arrive here together. The lock is held through the build, so the
  // first makes the picture and the rest wait and find it ready.
  std::lock_guard guard(lock);
  auto& p = made[{w, h}];
  // operator[] has just inserted an empty picture for a new size; no pixels means it is still to
  // be made.
  if (p.pixels.empty()) {
    auto base = bfx_test::graded_mosaic(w, h, 11, 12345);
    p = bfx_core::imaging::RgbPicture{w, h, std::move(base.pixels)};
  }
  return p;
}

RgbView view(const bfx_core::imaging::RgbPicture& p) { return {p.width, p.height, p.pixels}; }

// hardware_concurrency() may return 0 when the count is unknown, hence the floor of 1. This must
// stay above the BENCHMARK lines: initialisation within a file runs top to bottom, and Register
// reads the value.
const int kThreads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

void Analyze(benchmark::State& state) {
  const auto& p = picture(static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(analyze(p, std::nullopt));
  // One item is one picture. The library adds up the threads' counts before working out the rate.
  state.SetItemsProcessed(state.iterations());
}
void Luma(benchmark::State& state) {
  const auto& p = picture(1536, 1024);
  for (auto _ : state) benchmark::DoNotOptimize(Plane::luma(view(p)));
  state.SetItemsProcessed(state.iterations());
}
void NoiseSigma(benchmark::State& state) {
  // The plane is built before the loop, where the timer is not yet running, so only the noise
  // estimate is measured.
  const Plane plane = Plane::luma(view(picture(1536, 1024)));
  for (auto _ : state) benchmark::DoNotOptimize(plane::noise_sigma(plane));
  state.SetItemsProcessed(state.iterations());
}
void Sharpness(benchmark::State& state) {
  const Plane plane = Plane::luma(view(picture(1536, 1024)));
  const float sigma = plane::noise_sigma(plane);
  for (auto _ : state) benchmark::DoNotOptimize(sharpness::analyze(plane, sigma));
  state.SetItemsProcessed(state.iterations());
}
void Exposure(benchmark::State& state) {
  const auto& p = picture(1536, 1024);
  for (auto _ : state) benchmark::DoNotOptimize(exposure::analyze(view(p), std::nullopt));
  state.SetItemsProcessed(state.iterations());
}
void Composition(benchmark::State& state) {
  const auto& p = picture(1536, 1024);
  const Plane plane = Plane::luma(view(p));
  // Sharpness feeds the composition step but is not part of its figure.
  const auto sharp = sharpness::analyze(plane, plane::noise_sigma(plane));
  for (auto _ : state) benchmark::DoNotOptimize(composition::analyze(view(p), plane, sharp));
  state.SetItemsProcessed(state.iterations());
}
void Descriptor(benchmark::State& state) {
  const auto& p = picture(static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(descriptor::compute(view(p)));
  state.SetItemsProcessed(state.iterations());
}

// Every benchmark at one thread and at all cores.
void Register(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1);
  // With one core this would only repeat the threads:1 run.
  if (kThreads > 1) b->Threads(kThreads);
}

}  // namespace

// Each pair is width and height, read back through range(0) and range(1). The larger has
// 24,000,000 pixels against 1,572,864, about 15 times as many.
BENCHMARK(Analyze)->Args({1536, 1024})->Args({6000, 4000})->Apply(Register);
BENCHMARK(Luma)->Apply(Register);
BENCHMARK(NoiseSigma)->Apply(Register);
BENCHMARK(Sharpness)->Apply(Register);
BENCHMARK(Exposure)->Apply(Register);
BENCHMARK(Composition)->Apply(Register);
BENCHMARK(Descriptor)->Args({1536, 1024})->Args({6000, 4000})->Apply(Register);
