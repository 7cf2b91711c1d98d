// Metadata reading and preview finding per file, with the files in the page
// cache. Each file is a camera-sized original (tens of MiB of image data)
// whose structure the readers touch only a few KiB of; the figure to watch is
// files per second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "bench/smoke.hpp"
#include "formats/metadata.hpp"
#include "formats/preview.hpp"
#include "formats/tests/containers.hpp"
#include "formats/tests/raw_files.hpp"

namespace {

namespace fs = std::filesystem;
using bfx_test::Bytes;

const int kFilesPerKind = bfx_bench::full_or_tiny(64, 2);
const std::size_t kImageData = bfx_bench::full_or_tiny<std::size_t>(24 * 1048576, 65536);

// Image data follows every file's structure as a sparse tail: only the
// structure is read, so the tail just makes the files as large as camera
// files without filling the disk.
void write_file(const fs::path& path, const Bytes& structure) {
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(structure.data()), static_cast<std::streamsize>(structure.size()));
  }
  fs::resize_file(path, structure.size() + kImageData);
}

struct Corpus {
  fs::path dir;
  std::vector<fs::path> jpeg, dng, cr3, raf, nef;

  Corpus() {
    dir = fs::temp_directory_path() / ("bfx-formats-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const Bytes jpeg_bytes = bfx_test::jpeg_of(6000, 4000, bfx_test::exif_tiff("Testmaker", "T1", "Testlens 50mm"));
    const Bytes dng_bytes = bfx_test::make_dng().bytes;
    const Bytes cr3_bytes = bfx_test::make_cr3().bytes;
    const Bytes raf_bytes = bfx_test::make_raf();
    const Bytes nef_bytes = bfx_test::make_nef();
    for (int i = 0; i < kFilesPerKind; ++i) {
      const std::string n = std::to_string(i);
      // A JPEG's image data must stay inside its scan: no end marker follows.
      jpeg.push_back(dir / ("p" + n + ".jpg"));
      write_file(jpeg.back(), Bytes(jpeg_bytes.begin(), jpeg_bytes.end() - 2));
      dng.push_back(dir / ("p" + n + ".dng"));
      write_file(dng.back(), dng_bytes);
      cr3.push_back(dir / ("p" + n + ".cr3"));
      write_file(cr3.back(), cr3_bytes);
      raf.push_back(dir / ("p" + n + ".raf"));
      write_file(raf.back(), raf_bytes);
      nef.push_back(dir / ("p" + n + ".nef"));
      write_file(nef.back(), nef_bytes);
    }
    // Read once so that every file sits in the page cache.
    for (const auto* list : {&jpeg, &dng, &cr3, &raf, &nef}) {
      for (const auto& f : *list) (void)bfx_formats::read_metadata_from_path(f);
    }
  }
  ~Corpus() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void read_each(benchmark::State& state, const std::vector<fs::path>& files) {
  std::size_t i = 0;
  for (auto _ : state) {
    auto result = bfx_formats::read_metadata_from_path(files[i++ % files.size()]);
    if (!result) state.SkipWithError(result.error().to_string().c_str());
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("files");
}

void BM_MetadataJpeg(benchmark::State& state) { read_each(state, corpus().jpeg); }
void BM_MetadataDng(benchmark::State& state) { read_each(state, corpus().dng); }
void BM_MetadataCr3(benchmark::State& state) { read_each(state, corpus().cr3); }
void BM_MetadataRaf(benchmark::State& state) { read_each(state, corpus().raf); }
void BM_MetadataNef(benchmark::State& state) { read_each(state, corpus().nef); }

// Open, sniff and list the embedded previews of a RAW file.
void previews_each(benchmark::State& state, const std::vector<fs::path>& files, bfx_formats::FileKind kind) {
  std::size_t i = 0;
  for (auto _ : state) {
    auto source = bfx_formats::FileSource::open(files[i++ % files.size()]);
    auto previews = bfx_formats::embedded_jpegs(*source, kind);
    if (!previews || previews->empty()) state.SkipWithError("no previews");
    benchmark::DoNotOptimize(previews);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("files");
}

void BM_PreviewsDng(benchmark::State& state) {
  previews_each(state, corpus().dng, bfx_formats::FileKind::raw_of(bfx_formats::RawKind::TiffBased));
}
void BM_PreviewsCr3(benchmark::State& state) {
  previews_each(state, corpus().cr3, bfx_formats::FileKind::raw_of(bfx_formats::RawKind::Cr3));
}

BENCHMARK(BM_MetadataJpeg);
BENCHMARK(BM_MetadataDng);
BENCHMARK(BM_MetadataCr3);
BENCHMARK(BM_MetadataRaf);
BENCHMARK(BM_MetadataNef);
BENCHMARK(BM_PreviewsDng);
BENCHMARK(BM_PreviewsCr3);

}  // namespace
