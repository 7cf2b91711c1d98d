// The content hash over a 1 GiB file from the page cache, and the perceptual
// hashes of a thumbnail-sized picture.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/imaging/bench_support.hpp"
#include "core/hashing/hashing.hpp"
#include "core/imaging/resize.hpp"

namespace {

// The 1 GiB input: BFX_BENCH_HASH_FILE when set, else made once in the
// temporary folder (and kept for later runs).
std::filesystem::path gib_file() {
  // A file given this way is used as it is, with no check of its size and nothing written to it.
  if (const char* given = std::getenv("BFX_BENCH_HASH_FILE")) return given;
  const auto path =
      std::filesystem::temp_directory_path() / bfx_bench::full_or_tiny("bfx-bench-1gib.bin", "bfx-bench-smoke.bin");
  const std::uintmax_t kSize = bfx_bench::full_or_tiny(1ull << 30, 1ull << 20);
  std::error_code ec;
  // For a missing file this overload returns the largest value instead of throwing, which differs
  // from kSize, so the file is made. A file cut short by an interrupted run is written again for
  // the same reason.
  if (std::filesystem::file_size(path, ec) != kSize) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    std::uint32_t state = 7;
    // Both sizes are whole multiples of the 1 MiB block, 1,024 blocks or one, so the file ends
    // exactly at kSize.
    for (std::uintmax_t done = 0; done < kSize; done += block.size()) {
      for (auto& b : block) {
        // Wraps at 32 bits and carries on from block to block, so the blocks differ while each run
        // writes the same bytes. The top byte is taken because the low bits of such a generator
        // repeat after short periods.
        state = state * 1664525u + 1013904223u;
        b = static_cast<char>(state >> 24);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  return path;
}

void BM_ContentHash(benchmark::State& state) {
  const auto path = gib_file();
  // Read from the file, since one named by the environment may have any size.
  const auto size = std::filesystem::file_size(path);
  for (auto _ : state) {
    auto digest = bfx_core::hashing::content_hash(path);
    if (!digest) state.SkipWithError(digest.error().to_string().c_str());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(size) * state.iterations());
}
BENCHMARK(BM_ContentHash)->Unit(benchmark::kMillisecond)->Apply([](benchmark::internal::Benchmark* b) {
  // A full pass hashes 1 GiB, so the longer minimum time lets more passes into the average.
  if (!bfx_bench::smoke()) b->MinTime(3.0);
});

const bfx_core::imaging::RgbPicture& thumbnail() {
  static const auto p = bfx_core::imaging::resize::resize_rgb(
      bfx_bench::camera_scene(bfx_bench::dimension(2048), bfx_bench::dimension(1365)), bfx_bench::dimension(512),
      bfx_bench::dimension(341));
  return p;
}

void BM_Dhash(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bfx_core::hashing::dhash(thumbnail()));
}
BENCHMARK(BM_Dhash)->Unit(benchmark::kMicrosecond);

void BM_Phash(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bfx_core::hashing::phash(thumbnail()));
}
BENCHMARK(BM_Phash)->Unit(benchmark::kMicrosecond);

}  // namespace
