// Prints the figures of post photo looks and cut-outs, on generated pictures
// only:
// - finish of a red disc on a green key at 2048 × 1365 whose rim is a soft
//   ramp (about 3 % of the pixels in the refined band), the whole call on
//   one core, and the PNG encoding of its mask and edge picture alone;
// - part_alpha of a 1365 × 2048 mask refined to a 4000 × 6000 part, at one
//   thread and at all cores, with the share of output pixels that took the
//   bilateral sum;
// - adjusted pictures at 1080 from a cached preview: a first look against a
//   second look on the same source (its decoded source kept), and eight
//   different looks asked at once against one (at most two render at once),
//   on every core and with each render on one core.
// The suite's smoke run (BFX_BENCH_SMOKE) shrinks every input.
#include <fmt/format.h>
#include <stdlib.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "bench/smoke.hpp"
#include "core/cache/project_cache.hpp"
#include "core/imaging/encode.hpp"
#include "core/posts/cutout/cutout.hpp"
#include "core/posts/looks/looks.hpp"
#include "core/util/cpu.hpp"

namespace {

namespace cutout = bfx_core::posts::cutout;
namespace looks = bfx_core::posts::looks;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bfx_core::imaging::RgbPicture;

double seconds(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double best_of(int runs, const std::function<void()>& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) best = std::min(best, seconds(f));
  return best;
}

double processor_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The best wall time of the runs taken, and the processor time of the whole
// process during that best run.
struct Timing {
  double best = 1e30;
  double processor = 0;
  void take(const std::function<void()>& f) {
    const double cpu = processor_seconds();
    const double wall = seconds(f);
    if (wall < best) {
      best = wall;
      processor = processor_seconds() - cpu;
    }
  }
};

void need(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// A red disc on green whose rim blends over `ramp` pixels.
RgbPicture disc(std::uint32_t w, std::uint32_t h, double radius, double ramp) {
  RgbPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const double r = std::hypot(x + 0.5 - w / 2.0, y + 0.5 - h / 2.0);
      const double t = std::clamp((radius - r) / ramp + 0.5, 0.0, 1.0);
      std::uint8_t* px = p.pixels.data() + (std::size_t{y} * w + x) * 3;
      px[0] = static_cast<std::uint8_t>(std::lround(230 * t + 10 * (1 - t)));
      px[1] = static_cast<std::uint8_t>(std::lround(30 * t + 230 * (1 - t)));
      px[2] = static_cast<std::uint8_t>(std::lround(40 * t + 20 * (1 - t)));
    }
  }
  return p;
}

// The key engine's matte of the green background.
cutout::Mask key_matte(const RgbPicture& p) {
  cutout::Mask m{p.width, p.height, std::vector<std::uint8_t>(std::size_t{p.width} * p.height)};
  for (std::size_t i = 0; i < m.pixels.size(); ++i) {
    const int d = std::max(
        {std::abs(p.pixels[3 * i] - 10), std::abs(p.pixels[3 * i + 1] - 230), std::abs(p.pixels[3 * i + 2] - 20)});
    m.pixels[i] = d <= 24 ? 0 : (d > 72 ? 255 : static_cast<std::uint8_t>(std::lround((d - 24) * 255.0 / 48.0)));
  }
  return m;
}

void finish_figures(const fs::path& dir) {
  const std::uint32_t w = bfx_bench::dimension(2048), h = bfx_bench::dimension(1365);
  const RgbPicture picture = disc(w, h, h * 0.42, h * 0.06 + 1);
  const auto jpeg = *bfx_core::imaging::encode::encode_jpeg(picture, 92);
  const cutout::Mask matte = key_matte(picture);
  std::size_t soft = 0;
  for (auto v : matte.pixels) soft += v > 2 && v < 253;
  const bfx_core::cache::ProjectCache cache(dir / "finish");
  cutout::Cutouts cutouts;
  int n = 0;
  double whole = 0, png = 0;
  tbb::task_arena(1).execute([&] {
    whole = best_of(bfx_bench::full_or_tiny(5, 1), [&] {
      const cutout::CutKey key{"bench", 1, 0, fmt::format("r{}.bench_m2", ++n)};
      need(cutout::finish(cutouts, cache, key, n, jpeg, matte).state == cutout::CutoutStatus::State::Ready, "finish");
    });
    const auto kept = cutouts.kept({"bench", 1, 0, fmt::format("r{}.bench_m2", n)});
    need(kept && kept->edge, "kept cut");
    png = best_of(bfx_bench::full_or_tiny(5, 1), [&] {
      need(cutout::png_of(kept->mask).has_value() && cutout::png_of(*kept->edge).has_value(), "png");
    });
    std::size_t band = 0;
    for (std::size_t i = 3; i < kept->edge->pixels.size(); i += 4) band += kept->edge->pixels[i] != 0;
    std::printf("finish %u x %u, one core: %.1f ms (soft matte pixels %.2f %%, edge pixels %.2f %%)\n", w, h,
                whole * 1e3, 100.0 * soft / matte.pixels.size(), 100.0 * band / matte.pixels.size());
  });
  std::printf("  of which PNG encoding of mask and edge: %.1f ms\n", png * 1e3);
}

void part_alpha_figures() {
  const std::uint32_t mw = bfx_bench::dimension(1365), mh = bfx_bench::dimension(2048);
  const std::uint32_t pw = bfx_bench::dimension(4000), ph = bfx_bench::dimension(6000);
  const cutout::Mask mask = key_matte(disc(mw, mh, mw * 0.4, 2));
  const RgbPicture photo = disc(pw, ph, pw * 0.4, 6);
  cutout::Mask one, all;
  double single = 0;
  tbb::task_arena(1).execute([&] {
    single = best_of(bfx_bench::full_or_tiny(3, 1), [&] { one = cutout::part_alpha(mask, {0, 0, 1, 1}, photo); });
  });
  const double share = cutout::last_bilateral_share();
  const double many = best_of(bfx_bench::full_or_tiny(3, 1), [&] {
    all = cutout::part_alpha(mask, {0, 0, 1, 1}, photo);
  });
  need(one == all, "the same bytes at every thread count");
  const unsigned cores = std::max(1u, bfx_core::util::usable_processors());
  std::printf(
      "part_alpha %u x %u -> %u x %u: 1 thread %.1f ms, %u cores %.1f ms, speed-up %.2f (aim >= %.1f); "
      "bilateral share %.2f %%\n",
      mw, mh, pw, ph, single * 1e3, cores, many * 1e3, single / many, 0.7 * std::min(cores, 8u), 100.0 * share);
}

void adjust_figures(const fs::path& dir) {
  auto db = *bfx_core::db::Database::open(dir / "catalog.db");
  need(db->write([](bfx_core::db::Connection& c) {
           return c.execute_batch(
               "INSERT INTO projects (uuid, name, created_at, updated_at) VALUES ('pa', 'pa', 1, 1);"
               "INSERT INTO project_folders (project_id, path, added_at) VALUES (1, '/f', 1);"
               "INSERT INTO photos (id, project_id, folder_id, path, rel_path, file_name, extension, format, "
               "file_size, file_mtime, imported_at, width, height, thumb_rev) VALUES (1, 1, 1, '/p/1.jpg', 'x', "
               "'x', 'jpg', 'jpeg', 1, 1, 1, 6000, 4000, 1)");
         }).has_value(),
       "catalog");
  const RgbPicture preview = disc(bfx_bench::dimension(2560), bfx_bench::dimension(1707), 500, 20);
  need(bfx_core::cache::ProjectCache(dir / "projects" / "pa")
           .write(bfx_core::cache::CacheKind::Preview, 1, *bfx_core::imaging::encode::encode_jpeg(preview, 90))
           .has_value(),
       "preview");
  const bfx_core::develop::lut::Library luts;
  looks::Cache pictures;
  int look = 0;
  auto render = [&](int k) {
    looks::PhotoAdjust a;
    a.tone.exposure = 0.01f * static_cast<float>(k);
    need(looks::picture(*db, luts, pictures, dir / "projects", "pa", 1, a, 1080).has_value(), "picture");
  };
  const double first = seconds([&] { render(++look); });
  const double second = seconds([&] { render(++look); });
  std::printf("adjusted picture at 1080: first %.1f ms, second look on the same source %.1f ms (%.2f x, aim <= 0.5)\n",
              first * 1e3, second * 1e3, second / first);
  // One look and eight at once, taken in turns so that both see the same
  // load, the best of five of each. With every core, one look's tone rows
  // already spread over the pool, so two at once share the same processors;
  // with each render kept on its own thread (an arena of one), the ratio
  // shows the limit of two renders at once by itself.
  auto one_and_eight = [&](bool one_core) {
    auto ask = [&](int k) {
      if (one_core) {
        tbb::task_arena(1).execute([&] { render(k); });
      } else {
        render(k);
      }
    };
    Timing one, eight;
    for (int run = 0; run < bfx_bench::full_or_tiny(5, 1); ++run) {
      one.take([&] { ask(++look); });
      eight.take([&] {
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) threads.emplace_back([&, k = look + 1 + i] { ask(k); });
        for (auto& t : threads) t.join();
        look += 8;
      });
    }
    std::printf(
        "  %s: eight looks at once %.1f ms against one %.1f ms: %.2f x (aim 3.5-4.5); processor time a look %.1f ms "
        "alone, %.1f ms among eight\n",
        one_core ? "each render on one core" : "all cores", eight.best * 1e3, one.best * 1e3, eight.best / one.best,
        one.processor * 1e3, eight.processor / 8 * 1e3);
  };
  one_and_eight(false);
  one_and_eight(true);
  std::printf("  at most %d rendered at once\n", pictures.stats().most_at_once);
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "bfx-cutout-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  int status = 0;
  try {
    finish_figures(dir);
    part_alpha_figures();
    adjust_figures(dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bfx_cutout_bench: %s\n", e.what());
    status = 1;
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return status;
}
