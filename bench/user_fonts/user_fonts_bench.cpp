// Prints the user font library's figures on one core (unless said otherwise):
// - importing every face of the Debian packages fonts-dejavu-core,
//   fonts-liberation2, fonts-lato and fonts-urw-base35 into an empty
//   library, writes included, a face on average and the largest face alone,
//   with the part spent parsing and measuring coverage;
// - with 200 imported faces registered, choosing a face and making its
//   shaper, a text element on average, once the faces were read;
// - eight threads choosing faces and shaping a short text while the library
//   is installed again and again: how long a choice waited (p99 and most),
//   against the same threads with no installs.
// The suite's smoke run (BFX_BENCH_SMOKE) imports three faces and runs the
// other parts briefly.
#include <fmt/format.h>
#include <hb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "bench/smoke.hpp"
#include "core/booth/fonts/fonts.hpp"
#include "core/booth/user_fonts/user_fonts.hpp"
#include "core/tests/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace uf = bfx_core::booth::user_fonts;
namespace fonts = bfx_core::booth::fonts;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double best_of(int runs, const std::function<void()>& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

std::vector<fs::path> debian_faces() {
  std::vector<fs::path> out;
  for (const auto& [folder, extension] :
       std::vector<std::pair<fs::path, std::string>>{{"/usr/share/fonts/truetype/dejavu", ".ttf"},
                                                     {"/usr/share/fonts/truetype/liberation2", ".ttf"},
                                                     {"/usr/share/fonts/truetype/lato", ".ttf"},
                                                     {"/usr/share/fonts/opentype/urw-base35", ".otf"}}) {
    std::vector<fs::path> here;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().extension() == extension) here.push_back(e.path());
    std::sort(here.begin(), here.end());
    out.insert(out.end(), here.begin(), here.end());
  }
  if (out.empty()) throw std::runtime_error("no Debian font files: run scripts/install-deps.sh");
  return out;
}

std::vector<std::uint8_t> bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main() {
  const bool smoke = bfx_bench::smoke();
  std::vector<fs::path> faces = debian_faces();
  if (smoke) faces.resize(3);

  // Parsing and coverage alone, best of a few runs per face.
  double parse_total = 0, parse_largest = 0;
  fs::path largest;
  std::uintmax_t largest_size = 0;
  for (const fs::path& face : faces) {
    const auto bytes = bytes_of(face);
    const double t = best_of(smoke ? 1 : 5, [&] {
      auto facts = uf::read_face(bytes, face.filename().string(), face.stem().string());
      if (!facts) throw std::runtime_error(facts.error().to_string());
    });
    parse_total += t;
    if (bytes.size() > largest_size) largest_size = bytes.size(), largest = face, parse_largest = t;
  }

  // The whole import into an empty library, writes included.
  double import_all = 1e30, import_largest = 1e30;
  std::size_t imported = 0;
  for (int run = 0; run < (smoke ? 1 : 3); ++run) {
    bfx_test::TempDir dir("bfx-fonts-bench");
    const uf::UserFonts library(dir.path() / "fonts");
    auto start = Clock::now();
    auto result = library.import_files(faces);
    import_all = std::min(import_all, seconds_since(start));
    if (!result) throw std::runtime_error(result.error().to_string());
    if (!result->failed.empty()) throw std::runtime_error(result->failed[0].message);
    imported = 0;
    for (const auto& f : result->families) imported += f.faces.size();
    bfx_test::TempDir one("bfx-fonts-bench");
    start = Clock::now();
    if (!uf::UserFonts(one.path() / "fonts").import(largest)) throw std::runtime_error("the largest face failed");
    import_largest = std::min(import_largest, seconds_since(start));
  }
  const double n = static_cast<double>(faces.size());
  fmt::print("import of {} faces ({} kept): {:.2f} ms a face, of which parsing and coverage {:.2f} ms\n", faces.size(),
             imported, import_all / n * 1e3, parse_total / n * 1e3);
  fmt::print("largest face {} ({} bytes): import {:.2f} ms, parsing and coverage {:.2f} ms\n",
             largest.filename().string(), largest_size, import_largest * 1e3, parse_largest * 1e3);

  // 200 imported faces registered, each read once before timing.
  const std::size_t count = 200;
  // The faces are made once and shared by every install below, so that the
  // layouts' figures show the registry's lock and not a first read of a file.
  std::vector<std::shared_ptr<fonts::UserFaceData>> shared;
  for (std::size_t i = 0; i < count; ++i) {
    auto face = std::make_shared<fonts::UserFaceData>();
    const fs::path& file = faces[i % faces.size()];
    face->file = file.filename().string();
    face->path = file;
    face->ascender = 800;
    face->descender = -200;
    shared.push_back(std::move(face));
  }
  auto registered = [&] {
    std::vector<fonts::UserFamilyData> families;
    for (std::size_t i = 0; i < count; ++i)
      families.push_back({fmt::format("user-family-{:03}-000000", i), "Family", {shared[i]}});
    return families;
  };
  fonts::install_user_fonts(registered());
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < count; ++i) ids.push_back(fmt::format("user-family-{:03}-000000", i));
  for (const auto& id : ids) (void)fonts::choose(id, 400, false).user->bytes();
  const int elements = smoke ? 200 : 20000;
  const double per_element = best_of(smoke ? 1 : 5, [&] {
    for (int i = 0; i < elements; ++i) {
      const fonts::FaceRef ref = fonts::choose(ids[static_cast<std::size_t>(i) % count], 500, false);
      const fonts::Shaper shaper(ref);
      if (!shaper.font()) throw std::runtime_error("no font");
    }
  });
  fmt::print("choose + shaper with {} imported faces: {:.2f} us a text element\n", count, per_element / elements * 1e6);

  // Eight layouts at once, with and without installs going on.
  auto layouts = [&](bool installing) {
    std::atomic<bool> stop = false;
    std::vector<std::vector<double>> waits(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        hb_buffer_t* buffer = hb_buffer_create();
        for (std::size_t i = 0; !stop; ++i) {
          const auto start = Clock::now();
          const fonts::FaceRef ref = fonts::choose(ids[(i * 7 + t) % count], 400, false);
          waits[t].push_back(seconds_since(start));
          const fonts::Shaper shaper(ref);
          hb_buffer_reset(buffer);
          hb_buffer_add_utf8(buffer, "Gala 2026", -1, 0, -1);
          hb_buffer_guess_segment_properties(buffer);
          hb_shape(shaper.font(), buffer, nullptr, 0);
        }
        hb_buffer_destroy(buffer);
      });
    }
    const auto until = Clock::now() + std::chrono::milliseconds(smoke ? 50 : 2000);
    std::size_t installs = 0;
    while (Clock::now() < until) {
      if (installing) {
        fonts::install_user_fonts(registered());
        ++installs;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    stop = true;
    for (auto& t : threads) t.join();
    std::vector<double> all;
    for (const auto& w : waits) all.insert(all.end(), w.begin(), w.end());
    return std::tuple{percentile(all, 0.99), percentile(all, 1.0), all.size(), installs};
  };
  const auto [quiet_p99, quiet_max, quiet_n, none] = layouts(false);
  const auto [busy_p99, busy_max, busy_n, installs] = layouts(true);
  (void)none;
  fmt::print("8 layout threads, choice wait: p99 {:.1f} us, most {:.1f} us over {} choices, no installs\n",
             quiet_p99 * 1e6, quiet_max * 1e6, quiet_n);
  fmt::print("8 layout threads, choice wait: p99 {:.1f} us, most {:.1f} us over {} choices, {} installs\n",
             busy_p99 * 1e6, busy_max * 1e6, busy_n, installs);
  return 0;
}
