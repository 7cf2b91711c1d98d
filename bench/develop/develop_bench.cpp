// Prints the develop engine's figures: ns per pixel of `apply`, the live and
// full-size render paths (the full-size one also through the render cache,
// from a photo of a catalog), and the LUT lookup and parser, each at one
// thread and at all cores where it matters. ffmpeg's lut3d is timed in the
// same run as the reference for the LUT lookup when ffmpeg is installed. The
// suite's smoke run (BFX_BENCH_SMOKE) shrinks every input and skips ffmpeg.
#include <fmt/format.h>
#include <sys/resource.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/smoke.hpp"
#include "core/catalog/projects.hpp"
#include "core/db/database.hpp"
#include "core/develop/blur.hpp"
#include "core/develop/lut_library.hpp"
#include "core/develop/pipeline.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"
#include "core/imaging/resize.hpp"
#include "core/render/edits.hpp"
#include "core/render/render.hpp"

namespace {

namespace fs = std::filesystem;
namespace dev = bfx_core::develop;
using bfx_core::imaging::RgbPicture;
using Clock = std::chrono::steady_clock;

// The library the benchmark imports its LUT into.
dev::lut::Library g_luts;

// The calling thread's processor time: one-thread figures stay meaningful on a shared machine.
double thread_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Best of `runs` after a warm-up: wall time, or the thread's processor time.
double seconds_of(const std::function<void()>& f, int runs, bool cpu = false) {
  f();
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    const double c0 = thread_cpu();
    f();
    best = std::min(best, cpu ? thread_cpu() - c0 : std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

double in_arena(int threads, const std::function<double()>& f) {
  tbb::task_arena arena(threads);
  double out = 0;
  arena.execute([&] { out = f(); });
  return out;
}

RgbPicture scene(std::uint32_t w, std::uint32_t h) {
  RgbPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* px = p.pixels.data() + (std::size_t{y} * w + x) * 3;
      px[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.01) * std::cos(y * 0.013));
      px[1] = static_cast<std::uint8_t>((x + y) * 255 / (w + h));
      px[2] = static_cast<std::uint8_t>(200 - 150 * y / h);
    }
  return p;
}

std::string cube_text(int n) {
  std::string s = fmt::format("LUT_3D_SIZE {}\n", n);
  for (const auto& c : dev::lut::identity_table(static_cast<std::uint32_t>(n)))
    s += fmt::format("{:.6f} {:.6f} {:.6f}\n", std::pow(c[0], 0.9), c[1] * 0.95f + 0.02f, std::sqrt(c[2]));
  return s;
}

dev::Develop tone_only() {
  dev::Develop d;
  d.exposure = 0.4f;
  d.contrast = 25;
  d.highlights = -30;
  d.shadows = 20;
  d.whites = 10;
  d.blacks = -10;
  return d;
}

// Each slider away from its default on top of the tone-only develop: the
// vignette's shape sliders and its highlights take a darkening amount with
// them, the grain's size and roughness an amount (they do nothing alone).
std::vector<std::pair<std::string, dev::Develop>> each_slider() {
  std::vector<std::pair<std::string, dev::Develop>> out;
  const dev::Develop tone = tone_only();
  const std::pair<const char*, float> moved[] = {{"temperature", 12},      {"tint", -5},
                                                 {"texture", 20},          {"clarity", 30},
                                                 {"dehaze", 15},           {"vibrance", 25},
                                                 {"saturation", 10},       {"vignetteAmount", -30},
                                                 {"vignetteMidpoint", 35}, {"vignetteRoundness", 40},
                                                 {"vignetteFeather", 70},  {"vignetteHighlights", 60},
                                                 {"grainAmount", 25},      {"grainSize", 60},
                                                 {"grainRoughness", 30}};
  for (const auto& [name, value] : moved) {
    dev::Develop d = tone;
    *d.slider_mut(name) = value;
    const std::string key = name;
    if (key.starts_with("vignette") && key != "vignetteAmount") d.vignette_amount = -30;
    if (key.starts_with("grain") && key != "grainAmount") d.grain_amount = 25;
    out.emplace_back(key, d);
  }
  return out;
}

// Every slider of the develop away from its default at once (the tone-only
// six and all of each_slider's), with the LUT.
dev::Develop all_sliders(const std::string& lut_id) {
  dev::Develop d = tone_only();
  for (const auto& [name, one] : each_slider()) *d.slider_mut(name) = *one.slider(name);
  d.lut = dev::LutRef{lut_id, 80};
  return d;
}

// The all-sliders develop the first digests were taken of (the vignette's
// highlights, shape and the grain's shape sliders at their defaults): kept
// so those digests still compare with the earlier builds'.
dev::Develop first_digests_all(const std::string& lut_id) {
  dev::Develop d = tone_only();
  d.temperature = 12;
  d.tint = -5;
  d.texture = 20;
  d.clarity = 30;
  d.dehaze = 15;
  d.vibrance = 25;
  d.saturation = 10;
  d.vignette_amount = -30;
  d.grain_amount = 25;
  d.lut = dev::LutRef{lut_id, 80};
  return d;
}

// EditedFull through the render cache: a catalog photo whose original is the
// JPEG, its settings stored, the edited full-size picture made (decode of the
// original, develop, quality 92, written to the cache) once per run.
double edited_full_seconds(const fs::path& dir, const std::vector<std::uint8_t>& original, std::uint32_t w,
                           std::uint32_t h, const dev::Develop& d) {
  namespace db = bfx_core::db;
  fs::create_directories(dir);
  const fs::path file = dir / "original.jpg";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(original.data()), static_cast<std::streamsize>(original.size()));
  auto catalog = db::Database::open(dir / "catalog.db");
  if (!catalog) return -1;
  auto project = bfx_core::catalog::projects::create(**catalog, "Bench", std::nullopt);
  if (!project) return -1;
  auto photo = (*catalog)->write([&](db::Connection& tx) -> bfx_core::Result<std::int64_t> {
    auto folder = tx.execute("INSERT INTO project_folders (project_id, path, added_at) VALUES (?1, ?2, 1)", project->id,
                             dir.string());
    if (!folder) return bfx_core::fail(folder.error());
    const std::int64_t folder_id = tx.last_insert_rowid();
    auto ok = tx.execute(
        "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
        "file_mtime, imported_at, width, height) VALUES (?1, ?2, ?3, 'original.jpg', 'original.jpg', 'jpg', 'jpeg', "
        "1, 1, 1, ?4, ?5)",
        project->id, folder_id, file.string(), static_cast<std::int64_t>(w), static_cast<std::int64_t>(h));
    if (!ok) return bfx_core::fail(ok.error());
    return tx.last_insert_rowid();
  });
  if (!photo) return -1;
  if (!bfx_core::render::edits::set(**catalog, {*photo}, d, false)) return -1;
  const fs::path projects = dir / "projects";
  const bfx_core::cache::ProjectCache cache(projects / project->uuid);
  return seconds_of(
      [&] {
        cache.remove_edited(*photo);
        auto made = bfx_core::render::edited_full(**catalog, g_luts, projects, *photo);
        if (!made || !*made) std::fprintf(stderr, "EditedFull failed\n");
      },
      2);
}

// FNV-1a of a buffer's bytes.
template <class T>
std::uint64_t digest(const std::vector<T>& v) {
  std::uint64_t h = 1469598103934665603u;
  const auto* b = reinterpret_cast<const unsigned char*>(v.data());
  for (std::size_t i = 0; i < v.size() * sizeof(T); ++i) h = (h ^ b[i]) * 1099511628211u;
  return h;
}

// Writes a buffer's bytes to `dir`/`name` when a folder is given.
template <class T>
void dump(const fs::path& dir, const std::string& name, const std::vector<T>& v) {
  if (dir.empty()) return;
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(T)));
}

// Digests of the bytes and floats of several develops, so a faster build of
// the steps can be checked to give exactly what the last one gave; with a
// folder, the results themselves are written there to compare two builds.
void print_digests(const RgbPicture& src, const dev::Develop& tone, const dev::Develop& all, const dev::Develop& every,
                   const fs::path& dir) {
  auto with = [](dev::Develop d, auto f) {
    f(d);
    return d;
  };
  const std::pair<const char*, dev::Develop> cases[] = {
      {"tone", tone},
      {"all", all},
      {"all-no-lut", with(all, [](dev::Develop& d) { d.lut.reset(); })},
      {"dehaze-down", with(all, [](dev::Develop& d) { d.dehaze = -40, d.vignette_amount = 0; })},
      {"colour-priority", with(all,
                               [](dev::Develop& d) {
                                 d.vignette_style = dev::VignetteStyle::ColorPriority, d.vignette_highlights = 30,
                                 d.texture = 0;
                               })},
      {"brighten-protect", with(all, [](dev::Develop& d) { d.vignette_amount = 40, d.clarity = -50, d.dehaze = 0; })},
      {"highlight-protect", with(all, [](dev::Develop& d) { d.vignette_highlights = 60, d.texture = -30; })},
      {"texture-only", with(tone, [](dev::Develop& d) { d.texture = 45; })},
      {"dehaze-only", with(tone, [](dev::Develop& d) { d.dehaze = 60, d.saturation = 30; })},
  };
  std::vector<std::pair<std::string, dev::Develop>> more = each_slider();
  more.emplace_back("every-slider", every);
  // The highlight protection also after a brightening and under texture alone.
  more.emplace_back("protect-brighten", with(every, [](dev::Develop& d) { d.vignette_amount = 35; }));
  more.emplace_back("protect-texture", with(tone, [](dev::Develop& d) {
                      d.texture = 30, d.vignette_amount = -45, d.vignette_highlights = 80;
                    }));
  for (const auto& [name, d] : more) {
    const auto out = dev::apply(src, d, g_luts).pixels;
    std::printf("%-18s bytes %016llx\n", name.c_str(), (unsigned long long)digest(out));
    dump(dir, fmt::format("{}.bytes", name), out);
  }
  for (const auto& [name, d] : cases) {
    const auto out = dev::apply(src, d, g_luts).pixels;
    std::printf("%-18s bytes %016llx\n", name, (unsigned long long)digest(out));
    dump(dir, fmt::format("{}.bytes", name), out);
  }
  std::vector<float> linear(src.pixels.size());
  for (std::size_t i = 0; i < linear.size(); ++i) linear[i] = dev::decode_lut::table()[src.pixels[i]] * 1.7f;
  for (bool wide : {false, true})
    for (const auto& [name, d] : cases) {
      const auto out = dev::develop_linear(linear, src.width, src.height, d, dev::SceneParams{nullptr, 0, wide});
      std::printf("%-18s floats%s %016llx\n", name, wide ? " wide" : "", (unsigned long long)digest(out));
      dump(dir, fmt::format("{}{}.floats", name, wide ? ".wide" : ""), out);
    }
  for (bool wide : {false, true})
    for (const auto& [name, d] : more) {
      const auto out = dev::develop_linear(linear, src.width, src.height, d, dev::SceneParams{nullptr, 0, wide});
      std::printf("%-18s floats%s %016llx\n", name.c_str(), wide ? " wide" : "", (unsigned long long)digest(out));
      dump(dir, fmt::format("{}{}.floats", name, wide ? ".wide" : ""), out);
    }
}

}  // namespace

int main(int argc, char** argv) {
  // `apply-tone` or `apply-all` times only that develop at one thread, for a
  // profiler (`finish` only its finish); `blur [plain|avx2]` only the box blurs; `digest [folder]` prints digests
  // of several develops' results
  // (and writes the results into the folder).
  const std::string only = argc > 1 ? argv[1] : "";
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  const fs::path tmp = fs::temp_directory_path() / fmt::format("bfx-develop-bench-{}", ::getpid());
  fs::create_directories(tmp);
  g_luts.open(tmp / "luts");
  const fs::path cube = tmp / "look.cube";
  std::ofstream(cube) << cube_text(33);
  const auto info = g_luts.import(cube);
  if (!info) {
    std::fprintf(stderr, "LUT import failed: %s\n", info.error().to_string().c_str());
    return 1;
  }
  std::printf("cores: %d\n\n", cores);

  // apply on 2560 × 1707.
  const std::uint32_t lw = bfx_bench::dimension(2560), lh = bfx_bench::dimension(1707);
  const RgbPicture live_src = scene(lw, lh);
  const double pixels = double(lw) * lh;
  const auto tone = tone_only();
  const auto all = all_sliders(info->id);
  if (only == "digest") {
    print_digests(scene(bfx_bench::dimension(640), bfx_bench::dimension(427)), tone, first_digests_all(info->id), all,
                  argc > 2 ? fs::path(argv[2]) : fs::path());
    return 0;
  }
  // `blur` times the box blur of each local step at 2560 on each path, at one
  // thread (processor time) and at all cores (wall time).
  if (only == "blur") {
    std::vector<float> plane(std::size_t{lw} * lh), out(plane.size()), tmp(plane.size());
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = live_src.pixels[3 * i] / 255.0f;
    for (const auto path : {bfx_core::util::VectorPath::Plain, bfx_core::util::VectorPath::Avx2}) {
      const std::string name = path == bfx_core::util::VectorPath::Plain ? "plain" : "avx2";
      if (!bfx_core::util::runs(path) || (argc > 2 && name != argv[2])) continue;
      for (const float share : {0.004f, 0.018f, 0.05f}) {
        auto run = [&] { dev::boxes::blur_into(plane.data(), out.data(), tmp.data(), lw, lh, share * lw, path); };
        const double one = in_arena(1, [&] { return seconds_of(run, 5, true); });
        const double all = in_arena(cores, [&] { return seconds_of(run, 5); });
        std::printf("blur %-5s radius %3.0f: 1 thread %.2f ns/px, %d threads %.2f ns/px\n", name.c_str(), share * lw,
                    one / pixels * 1e9, cores, all / pixels * 1e9);
      }
    }
    return 0;
  }
  // `sliders [width height]` times, at one thread (processor time), the
  // full-size develop of each slider alone and of every slider against the
  // tone-only one, so no slider falls off the fast path unseen.
  if (only == "sliders") {
    const std::uint32_t sw = bfx_bench::dimension(argc > 3 ? std::atoll(argv[2]) : 6000);
    const std::uint32_t sh = bfx_bench::dimension(argc > 3 ? std::atoll(argv[3]) : 4000);
    const RgbPicture big = scene(sw, sh);
    const double px = double(sw) * sh;
    auto time = [&](const dev::Develop& d) {
      return in_arena(1, [&] { return seconds_of([&] { (void)dev::apply(big, d, g_luts); }, 3, true); });
    };
    const double t = time(tone);
    std::printf("apply %ux%u, 1 thread (cpu time): tone only %.1f ns/px\n", sw, sh, t / px * 1e9);
    auto cases = each_slider();
    cases.emplace_back("every slider+LUT", all);
    for (const auto& [name, d] : cases) {
      const double s = time(d);
      std::printf("  %-18s %7.1f ns/px  %.2fx tone\n", name.c_str(), s / px * 1e9, s / t);
    }
    return 0;
  }
  // `rss width height tone|all|no-dehaze|SLIDER [copy|full]` runs one full-size
  // develop in this fresh process and prints its peak resident memory: tone
  // only, every slider, every slider but the dehaze, or one slider alone (as
  // `sliders` sets it). The develop works in the picture's own buffer, as
  // an export's does; with `copy` it keeps its source and returns a second
  // picture.
  if (only == "rss") {
    const std::uint32_t sw = argc > 3 ? static_cast<std::uint32_t>(std::atoll(argv[2])) : 6000;
    const std::uint32_t sh = argc > 3 ? static_cast<std::uint32_t>(std::atoll(argv[3])) : 4000;
    const std::string which = argc > 4 ? argv[4] : "tone";
    const bool copy = argc > 5 && std::string(argv[5]) == "copy";
    // `full`: through the program's full-size route instead (a catalog photo
    // whose original is the picture as a q92 JPEG, its edited full size made).
    const bool route = argc > 5 && std::string(argv[5]) == "full";
    dev::Develop d = tone;
    std::string name = "tone only";
    if (which == "all") {
      d = all, name = "every slider";
    } else if (which == "no-dehaze") {
      d = all, d.dehaze = 0, name = "every slider but dehaze";
    } else if (which != "tone") {
      bool found = false;
      for (const auto& [slider, one] : each_slider())
        if (slider == which) d = one, name = slider + " alone", found = true;
      if (!found) {
        std::fprintf(stderr, "unknown develop: %s\n", which.c_str());
        return 2;
      }
    }
    if (route) {
      const auto jpeg = *bfx_core::imaging::encode::encode_jpeg(scene(sw, sh), 92);
      rusage before{};
      ::getrusage(RUSAGE_SELF, &before);
      const double wall =
          edited_full_seconds(fs::temp_directory_path() / fmt::format("bfx-rss-full-{}", ::getpid()), jpeg, sw, sh, d);
      rusage after{};
      ::getrusage(RUSAGE_SELF, &after);
      fs::remove_all(fs::temp_directory_path() / fmt::format("bfx-rss-full-{}", ::getpid()));
      std::printf("develop %ux%u (%s, all cores, the full-size route): %.2f s, peak RSS %.0f MB (before %.0f MB)\n", sw,
                  sh, name.c_str(), wall, after.ru_maxrss / 1024.0, before.ru_maxrss / 1024.0);
      return 0;
    }
    RgbPicture big = scene(sw, sh);
    const double picture_mb = big.pixels.size() / 1e6;
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto t0 = Clock::now();
    const auto out = copy ? dev::apply(big, d, g_luts) : dev::apply(std::move(big), d, g_luts);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    std::printf(
        "develop %ux%u (%s, all cores, %s): %.2f s, peak RSS %.0f MB (before the develop %.0f MB; pictures %.0f "
        "MB; the develop says it holds %.0f MB beyond its source)\n",
        sw, sh, name.c_str(), copy ? "into a copy" : "in place", wall, after.ru_maxrss / 1024.0,
        before.ru_maxrss / 1024.0, (copy ? 2 : 1) * picture_mb + 0.0 * out.pixels.size(),
        (copy ? dev::apply_bytes(d, sw, sh) : dev::apply_in_place_bytes(d, sw, sh)) / 1e6);
    return 0;
  }
  if (only == "apply-tone" || only == "apply-all" || only == "apply-slider") {
    dev::Develop d = only == "apply-tone" ? tone : all;
    // `apply-slider NAME`: that slider alone (as `sliders` sets it).
    for (const auto& [name, one] : each_slider())
      if (only == "apply-slider" && argc > 2 && name == argv[2]) d = one;
    const double t = in_arena(1, [&] { return seconds_of([&] { (void)dev::apply(live_src, d, g_luts); }, 5, true); });
    std::printf("%s: %.1f ns/px\n", only.c_str(), t / pixels * 1e9);
    return 0;
  }
  if (only == "finish") {
    // The finish alone (grain of the all-sliders develop) on the float picture, for a profiler.
    std::vector<float> frame(live_src.pixels.size());
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<float>(live_src.pixels[i]) / 255.0f;
    const float long_edge = static_cast<float>(std::max(lw, lh));
    const double t =
        in_arena(1, [&] { return seconds_of([&] { dev::add_finish(frame, lw, lh, all, long_edge); }, 9, true); });
    std::printf("finish: %.2f ns/px\n", t / pixels * 1e9);
    return 0;
  }
  // `lut` gives only the LUT figures.
  if (only != "lut") {
    double tone1 = 0;
    for (int threads : {1, cores}) {
      // One thread runs in the calling thread, so its processor time is the work's.
      const bool cpu = threads == 1;
      const double t =
          in_arena(threads, [&] { return seconds_of([&] { (void)dev::apply(live_src, tone, g_luts); }, 3, cpu); });
      const double a =
          in_arena(threads, [&] { return seconds_of([&] { (void)dev::apply(live_src, all, g_luts); }, 3, cpu); });
      if (threads == 1) tone1 = t;
      std::printf(
          "apply 2560x1707, %2d thread(s)%s: tone only %7.1f ns/px, all sliders+LUT+grain %7.1f ns/px (%.2fx tone)%s\n",
          threads, cpu ? " (cpu time)" : " (wall)", t / pixels * 1e9, a / pixels * 1e9, a / t,
          threads == cores ? fmt::format(", tone speed-up {:.2f}x", tone1 / t).c_str() : "");
    }

    // A live request with its source cached: develop at 2560 and encode at quality 88.
    for (const auto& [name, d] : {std::pair{"tone only", tone}, std::pair{"all sliders", all}}) {
      const double t =
          seconds_of([&] { (void)bfx_core::imaging::encode::encode_jpeg(dev::apply(live_src, d, g_luts), 88); }, 3);
      std::printf("live request 2560 (%s, all cores): %.0f ms\n", name, t * 1e3);
    }

    // EditedFull of a 6000 × 4000 JPEG: decode, develop, encode at 92, against decode plus encode.
    const std::uint32_t bw = bfx_bench::dimension(6000), bh = bfx_bench::dimension(4000);
    const auto big_jpeg = *bfx_core::imaging::encode::encode_jpeg(scene(bw, bh), 92);
    const double plain = seconds_of(
        [&] {
          auto p = bfx_core::imaging::decode::decode_jpeg_scaled(big_jpeg, 4294967295u);
          (void)bfx_core::imaging::encode::encode_jpeg(p->picture, 92);
        },
        2);
    for (const auto& [name, d] : {std::pair{"tone only", tone}, std::pair{"all sliders", all}}) {
      const double t = seconds_of(
          [&] {
            auto p = bfx_core::imaging::decode::decode_jpeg_scaled(big_jpeg, 4294967295u);
            (void)bfx_core::imaging::encode::encode_jpeg(dev::apply(p->picture, d, g_luts), 92);
          },
          1);
      std::printf("decode+develop+encode 6000x4000 (%s, all cores): %.2f s, %.2fx of decode+encode (%.2f s)\n", name, t,
                  t / plain, plain);
      const double real = edited_full_seconds(tmp / fmt::format("full-{}", name[0]), big_jpeg, bw, bh, d);
      if (real < 0) {
        std::fprintf(stderr, "the catalog photo for EditedFull could not be made\n");
        return 1;
      }
      std::printf("EditedFull 6000x4000 through the render cache (%s, all cores): %.2f s, %.2fx of decode+encode\n",
                  name, real, real / plain);
    }
  }

  // Lut::apply with a 33³ LUT over a 4096 × 2160 float frame.
  const auto loaded = g_luts.get(info->id);
  const std::size_t n = std::size_t{bfx_bench::dimension(4096)} * bfx_bench::dimension(2160);
  std::vector<float> frame(n * 3);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<float>((i * 2654435761u) % 65536) / 65535.0f;
  std::vector<float> out(frame.size());
  // Rows of the frame per task, each mapped by the batch form.
  const std::size_t frame_width = bfx_bench::dimension(4096);
  auto lut_pass = [&] {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, n / frame_width), [&](const tbb::blocked_range<std::size_t>& r) {
          const std::size_t first = r.begin() * frame_width;
          loaded->lut.apply_rows(frame.data() + 3 * first, out.data() + 3 * first, r.size() * frame_width);
        });
  };
  for (int threads : {1, cores}) {
    const double t = in_arena(threads, [&] { return seconds_of(lut_pass, 3, threads == 1); });
    std::printf("Lut::apply 33^3 over 4096x2160, %2d thread(s): %.1f MP/s\n", threads, n / t / 1e6);
  }
  if (!bfx_bench::smoke() && std::system("command -v ffmpeg >/dev/null 2>&1") == 0) {
    const fs::path raw = tmp / "frame.rgb48";
    {
      std::vector<std::uint16_t> samples(n * 3);
      for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(frame[i] * 65535.0f);
      std::ofstream(raw, std::ios::binary)
          .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    }
    constexpr int kFrames = 10;
    auto run = [&](const std::string& filter) {
      const std::string cmd = fmt::format(
          "ffmpeg -v error -threads 1 -filter_threads 1 -stream_loop {} -f rawvideo -pix_fmt rgb48le -s 4096x2160 -i "
          "{} "
          "-vf {} -f null - >/dev/null 2>&1",
          kFrames - 1, raw.string(), filter);
      return seconds_of([&] { (void)std::system(cmd.c_str()); }, 2);
    };
    const double with = run(fmt::format("lut3d=file={}:interp=tetrahedral", cube.string()));
    const double without = run("null");
    std::printf("ffmpeg lut3d (tetrahedral, rgb48le, 1 filter thread): %.1f MP/s (null pass subtracted)\n",
                kFrames * n / std::max(with - without, 1e-9) / 1e6);
  }

  // Lut::parse.
  const std::string text33 = cube_text(33);
  const double p33 = seconds_of([&] { (void)dev::lut::Lut::parse(text33); }, 5);
  std::string huge =
      bfx_bench::full_or_tiny(std::string("LUT_1D_SIZE 65536\nLUT_3D_SIZE 129\n"), std::string("LUT_3D_SIZE 13\n"));
  huge.reserve(std::size_t{bfx_bench::full_or_tiny(2212225u, 2197u)} * 28);
  const std::uint32_t rows = bfx_bench::full_or_tiny(2212225u, 2197u);
  for (std::uint32_t i = 0; i < rows; ++i) {
    const float v = static_cast<float>(i % 1000) / 999.0f;
    huge += fmt::format("{:.6f} {:.6f} {:.6f}\n", v, v, v);
  }
  const double pbig = seconds_of([&] { (void)dev::lut::Lut::parse(huge); }, 2);
  std::printf("Lut::parse 33^3: %.2f ms; 2,212,225 rows: %.0f ms\n", p33 * 1e3, pbig * 1e3);

  std::error_code ec;
  fs::remove_all(tmp, ec);
  return 0;
}
