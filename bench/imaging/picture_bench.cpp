// Resize, encode and the scaled JPEG decode, per megapixel; the decode is
// measured against libjpeg's own scaled decode of the same stream.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include "bench/imaging/bench_support.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"
#include "core/imaging/resize.hpp"

namespace {

using bfx_core::imaging::RgbPicture;

void set_megapixels(benchmark::State& state, std::uint64_t pixels) {
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(pixels) / 1e6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// decode_for_display of the 24 MP camera JPEG file within an edge (512: 1/8
// scale then a resize to 512 x 341; 2048: 1/2 scale then 2048 x 1365).
void BM_DecodeForDisplay(benchmark::State& state) {
  const auto path = bfx_bench::camera_jpeg_24mp_file();
  const auto edge = bfx_bench::dimension(state.range(0));
  for (auto _ : state) {
    auto decoded = bfx_core::imaging::decode::decode_for_display(path, bfx_formats::FileKind::jpeg(), {}, edge);
    if (!decoded) state.SkipWithError(decoded.error().to_string().c_str());
    benchmark::DoNotOptimize(decoded);
  }
  set_megapixels(state, 24'000'000);
}
BENCHMARK(BM_DecodeForDisplay)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

// decode_jpeg_scaled alone, on the bytes in memory.
void BM_DecodeJpegScaled(benchmark::State& state) {
  const auto& jpeg = bfx_bench::camera_jpeg_24mp();
  const auto edge = bfx_bench::dimension(state.range(0));
  for (auto _ : state) {
    auto decoded = bfx_core::imaging::decode::decode_jpeg_scaled(jpeg, edge);
    if (!decoded) state.SkipWithError(decoded.error().to_string().c_str());
    benchmark::DoNotOptimize(decoded);
  }
  set_megapixels(state, 24'000'000);
}
BENCHMARK(BM_DecodeJpegScaled)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

// libjpeg alone at the same DCT scale (what djpeg -scale N/8 does before writing).
void BM_LibjpegScaledDecode(benchmark::State& state) {
  const auto& jpeg = bfx_bench::camera_jpeg_24mp();
  const auto eighths = static_cast<unsigned>(state.range(0));
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = eighths;
    cinfo.scale_denom = 8;
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    out.resize(std::size_t{cinfo.output_width} * cinfo.output_height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = out.data() + std::size_t{cinfo.output_scanline} * cinfo.output_width * 3;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(out.data());
  }
  set_megapixels(state, 24'000'000);
}
BENCHMARK(BM_LibjpegScaledDecode)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// resize_rgb; MP/s counts source pixels.
void BM_ResizeRgb(benchmark::State& state) {
  const auto w = bfx_bench::dimension(state.range(0));
  const auto h = bfx_bench::dimension(state.range(1));
  const auto tw = bfx_bench::dimension(state.range(2));
  const auto th = bfx_bench::dimension(state.range(3));
  const RgbPicture source = bfx_bench::camera_scene(w, h);
  for (auto _ : state) {
    auto out = bfx_core::imaging::resize::resize_rgb(source, tw, th);
    benchmark::DoNotOptimize(out.pixels.data());
  }
  set_megapixels(state, std::uint64_t{w} * h);
}
BENCHMARK(BM_ResizeRgb)
    ->Args({3000, 2000, 2048, 1365})  // display decode at 2048 after the 1/2 DCT scale (Lanczos3)
    ->Args({750, 500, 512, 341})      // display decode at 512 after the 1/8 DCT scale (Lanczos3)
    ->Args({6000, 4000, 2048, 1365})  // a full-size picture to 2048 (Lanczos3)
    ->Args({2048, 1365, 512, 341})    // preview to thumbnail (Catmull-Rom)
    ->Args({512, 341, 32, 32})        // thumbnail to the DCT hash grid (Catmull-Rom)
    ->Unit(benchmark::kMillisecond);

// encode_jpeg at quality 85, the thumbnail stage's setting; MP/s of the picture.
void BM_EncodeJpeg(benchmark::State& state) {
  const auto w = bfx_bench::dimension(state.range(0));
  const auto h = bfx_bench::dimension(state.range(1));
  const RgbPicture source = bfx_bench::camera_scene(w, h);
  for (auto _ : state) {
    auto bytes = bfx_core::imaging::encode::encode_jpeg(source, 85);
    benchmark::DoNotOptimize(bytes);
  }
  set_megapixels(state, std::uint64_t{w} * h);
}
BENCHMARK(BM_EncodeJpeg)->Args({2048, 1365})->Args({512, 341})->Unit(benchmark::kMillisecond);

}  // namespace
