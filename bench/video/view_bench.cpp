// The clip display view: building the 65-point view of an S-Log3 look with a
// 33-point log LUT on one core (target 0.25 s), and applying a view to a
// 2048 x 1152 frame of camera noise (target 50 ms), on one core (argument 1)
// and on every core (argument 0).
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <optional>
#include <random>

#include "bench/smoke.hpp"
#include "core/video/view.hpp"

namespace {

using namespace bfx_core;

std::shared_ptr<const develop::lut::Loaded> log_lut() {
  static const auto lut = [] {
    auto loaded = std::make_shared<develop::lut::Loaded>();
    const std::uint32_t n = bfx_bench::full_or_tiny(33u, 5u);
    loaded->lut.size = n;
    loaded->lut.table = develop::lut::identity_table(n);
    for (auto& e : loaded->lut.table) e = {e[0] * 0.9f + 0.05f, e[1] * 0.95f, e[2] * 0.85f + 0.1f};
    loaded->space = develop::lut::LutSpace::SLog3;
    return loaded;
  }();
  return lut;
}

video::VideoLook slog3_look(bool with_lut) {
  video::VideoLook look;
  look.profile = video::LogProfile::SLog3;
  look.gamut = develop::camera_log::Gamut::SGamut3;
  if (with_lut) look.lut_id = "log";
  return look;
}

void BM_BuildFor(benchmark::State& state) {
  const video::view::LutSource luts = [](std::string_view) { return log_lut(); };
  const std::uint32_t points = bfx_bench::full_or_tiny(65u, 9u);
  const tbb::global_control one_core(tbb::global_control::max_allowed_parallelism, 1);
  for (auto _ : state) {
    video::view::forget_views();
    auto view = video::view::build_for(slog3_look(state.range(0) != 0), false, false, points, luts);
    benchmark::DoNotOptimize(view);
  }
}
BENCHMARK(BM_BuildFor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Apply(benchmark::State& state) {
  const std::uint32_t width = bfx_bench::dimension(2048), height = bfx_bench::dimension(1152);
  std::vector<std::uint8_t> frame(std::size_t{width} * height * 3);
  std::mt19937 random(7);
  // Camera noise around a grey ramp: many distinct colours.
  for (std::size_t i = 0; i < frame.size(); ++i) {
    const int base = static_cast<int>((i / 3 % width) * 200 / width) + 20;
    frame[i] = static_cast<std::uint8_t>(std::clamp(base + static_cast<int>(random() % 25) - 12, 0, 255));
  }
  auto view = video::view::build_for(slog3_look(false), false, false, video::view::kPicturePoints);
  std::optional<tbb::global_control> cores;
  if (state.range(0) > 0) cores.emplace(tbb::global_control::max_allowed_parallelism, state.range(0));
  std::vector<std::uint8_t> pixels;
  for (auto _ : state) {
    state.PauseTiming();
    pixels = frame;
    state.ResumeTiming();
    video::view::apply(*view, pixels);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_Apply)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
