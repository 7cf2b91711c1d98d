// The classic analysis of one picture, measure by measure. Run with
// --benchmark_filter; the "threads:N" variants run N analyses at once, as the
// engine's worker pool does, and show how the work scales.
#include <benchmark/benchmark.h>

#include <thread>

#include "core/analysis/composition.hpp"
#include "core/analysis/descriptor.hpp"
#include "core/analysis/exposure.hpp"
#include "core/analysis/plane.hpp"
#include "core/analysis/sharpness.hpp"
#include "core/analysis/tests/pictures.hpp"

using namespace bfx_core::analysis;
using plane::Plane;

namespace {

// A photograph-like picture: coloured blocks of several sizes, soft edges and grain.
const bfx_test::Picture& picture(std::uint32_t w, std::uint32_t h) {
  static std::map<std::pair<std::uint32_t, std::uint32_t>, bfx_test::Picture> made;
  static std::mutex lock;
  std::lock_guard guard(lock);
  auto& p = made[{w, h}];
  if (p.pixels.empty()) {
    auto base = bfx_test::mosaic(w, h, std::max<std::uint32_t>(w / 96, 4));
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        auto* px = base.at(x, y);
        px[0] = static_cast<std::uint8_t>((px[0] + x * 255 / w) / 2);
        px[2] = static_cast<std::uint8_t>((px[2] + y * 255 / h) / 2);
      }
    }
    p = bfx_test::noisy(bfx_test::blur(base, 1), 2.0);
  }
  return p;
}

const int kThreads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

void Luma(benchmark::State& state) {
  const auto& p = picture(1536, 1024);
  for (auto _ : state) benchmark::DoNotOptimize(Plane::luma(p.view()));
}
void NoiseSigma(benchmark::State& state) {
  const Plane plane = Plane::luma(picture(1536, 1024).view());
  for (auto _ : state) benchmark::DoNotOptimize(plane::noise_sigma(plane));
}
void Sharpness(benchmark::State& state) {
  const Plane plane = Plane::luma(picture(1536, 1024).view());
  const float sigma = plane::noise_sigma(plane);
  for (auto _ : state) benchmark::DoNotOptimize(sharpness::analyze(plane, sigma));
}
void Exposure(benchmark::State& state) {
  const auto& p = picture(1536, 1024);
  for (auto _ : state) benchmark::DoNotOptimize(exposure::analyze(p.view(), std::nullopt));
}
void Composition(benchmark::State& state) {
  const auto& p = picture(1536, 1024);
  const Plane plane = Plane::luma(p.view());
  const auto sharp = sharpness::analyze(plane, plane::noise_sigma(plane));
  for (auto _ : state) benchmark::DoNotOptimize(composition::analyze(p.view(), plane, sharp));
}
void Descriptor(benchmark::State& state) {
  const auto& p = picture(static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(descriptor::compute(p.view()));
}

}  // namespace

BENCHMARK(Luma)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NoiseSigma)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Sharpness)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Sharpness)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(kThreads);
BENCHMARK(Exposure)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Composition)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Descriptor)->Args({1536, 1024})->Args({6000, 4000})->Unit(benchmark::kMillisecond)->UseRealTime();
