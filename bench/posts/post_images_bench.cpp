// Prints the figure of bringing a large image into a post: a 6,000 × 4,000
// RGBA TIFF (a smooth picture with an alpha ramp, as a cut-out or a logo
// sheet is) added as an image layer, which decodes it keeping its alpha,
// fits it within 4,096 px with Lanczos3 and writes the PNG at libpng's
// defaults, against `vips copy in.tif out.png` of the same file in the same
// run. The suite's smoke run (BFX_BENCH_SMOKE) shrinks the picture and
// leaves the reference out.
#include <stdlib.h>
#include <tiffio.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/smoke.hpp"
#include "bench/timing.hpp"
#include "core/posts/assets.hpp"

namespace {

namespace fs = std::filesystem;
void need(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

void write_tiff(const fs::path& path, std::uint32_t w, std::uint32_t h) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  need(tif != nullptr, "tiff");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  std::vector<std::uint8_t> row(std::size_t{w} * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &row[std::size_t{x} * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = static_cast<std::uint8_t>(128 + 100 * ((x / 64 + y / 64) % 2));
      p[3] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (x + y) * 255 / (w / 2 + h / 2)));
    }
    need(TIFFWriteScanline(tif, row.data(), y, 0) == 1, "tiff row");
  }
  TIFFClose(tif);
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "bfx-post-images-bench-XXXXXX").string();
  need(::mkdtemp(pattern.data()) != nullptr, "temporary folder");
  const fs::path dir = pattern;
  const std::uint32_t w = bfx_bench::dimension(6000), h = bfx_bench::dimension(4000);
  const fs::path source = dir / "in.tif";
  write_tiff(source, w, h);
  const bfx_core::posts::assets::Assets assets(dir / "posts");
  const std::string uuid = "0b7e2a4c-1d3f-4a5b-8c6d-7e8f9a0b1c2d";
  const int runs = bfx_bench::full_or_tiny(5, 1);
  std::string stored;
  const double adding = bfx_bench::best_of(runs, [&] {
    fs::remove_all(assets.folder(uuid));
    auto added = assets.add_image(uuid, source, bfx_core::booth::tpl::ImageKind::Image);
    need(added.has_value(), "add_image");
    stored = *added;
  });
  std::printf("add_post_image_files, %u x %u RGBA TIFF as an image: %.0f ms (%llu bytes of PNG)\n", w, h, adding * 1e3,
              static_cast<unsigned long long>(fs::file_size(stored)));
  if (!bfx_bench::smoke()) {
    const std::string command = "vips copy '" + source.string() + "' '" + (dir / "out.png").string() + "'";
    const double vips = bfx_bench::best_of(runs, [&] { need(std::system(command.c_str()) == 0, "vips copy"); });
    std::printf("vips copy in.tif out.png: %.0f ms (%.2fx)\n", vips * 1e3, adding / vips);
  }
  fs::remove_all(dir);
  return 0;
}
