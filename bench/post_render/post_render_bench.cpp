// Prints the figures of post page rendering and export, on generated
// pictures only: four 24 MP camera-like JPEG originals (with 2048-pixel
// previews in the cache) placed on a 1080 × 1350 carousel page in four
// places (two cropped, one with a look).
// - each place's part rendered alone (render_part), the full-size page with
//   four workers and with one, and the page against its slowest part;
// - the page preview at 1080, cold (nothing kept: the photos' revision
//   changes before each run) and warm, with four workers and on one core
//   (one worker; run under `taskset -c N` for one processor), and with one
//   photo whose original carries a Display P3 profile (brought to sRGB as the
//   export brings it);
// - a 20-page export to JPEG q92 in a fresh process of its own: files per
//   second against one over the page time, and that process's peak memory.
// The suite's smoke run (BFX_BENCH_SMOKE) shrinks every input.
#include <fmt/format.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "bench/smoke.hpp"
#include "bench/timing.hpp"
#include "core/booth/compose/compositor.hpp"
#include "core/cache/project_cache.hpp"
#include "core/export/exif.hpp"
#include "core/export/jpeg.hpp"
#include "core/imaging/encode.hpp"
#include "core/imaging/resize.hpp"
#include "core/posts/exports/post_export.hpp"
#include "core/posts/page/page.hpp"
#include "core/posts/store.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace tpl = bfx_core::booth::tpl;
namespace post_page = bfx_core::posts::page;
using bfx_core::imaging::RgbPicture;

constexpr std::string_view kUuid = "bench-post-render";

void need(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Smooth light, a little texture and fine noise, as a camera's picture has.
RgbPicture camera_like(std::uint32_t w, std::uint32_t h, int seed) {
  RgbPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  std::uint32_t state = 2463534242u + seed;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      const double u = double(x) / w, v = double(y) / h;
      const double light = 0.5 + 0.35 * std::sin(3.1 * u + seed) * std::cos(2.3 * v);
      const double texture = 0.06 * std::sin(x * 0.09 + seed) * std::sin(y * 0.07);
      const int noise = static_cast<int>(state % 9) - 4;
      std::uint8_t* px = p.pixels.data() + (std::size_t{y} * w + x) * 3;
      for (int c = 0; c < 3; ++c) {
        const double tint = 0.85 + 0.1 * c * (seed % 3);
        px[c] = static_cast<std::uint8_t>(std::clamp(255 * (light + texture) * tint + noise, 0.0, 255.0));
      }
    }
  }
  return p;
}

tpl::Template page_with(const std::vector<std::int64_t>& photos) {
  tpl::Template t;
  t.id = "page";
  t.name = "Page";
  t.canvas = {91.44f, 114.3f, 300};
  t.background = tpl::ColorBackground{"#F4F1EA", std::nullopt};
  for (std::size_t i = 0; i < photos.size(); ++i) {
    tpl::PhotoSlot slot;
    slot.rect = {0.03f + 0.485f * (i % 2), 0.03f + 0.485f * (i / 2), 0.455f, 0.455f};
    slot.shot = 1;
    slot.photo = tpl::PhotoRef{photos[i]};
    if (i % 2 == 1) slot.crop = tpl::Rect{-0.25f, -0.3f, 1.5f, 1.5f};
    if (i == 0) {
      tpl::PhotoAdjust look;
      look.brightness = 20;
      look.warmth = 15;
      slot.adjust = look;
    }
    tpl::Layer layer;
    layer.id = "p" + std::to_string(i);
    layer.element = slot;
    t.layers.push_back(layer);
  }
  return t;
}

// The catalog, the originals and their cached previews.
std::vector<std::int64_t> set_up(const fs::path& dir) {
  auto db = *bfx_core::db::Database::open(dir / "catalog.db");
  const fs::path shoot = dir / "shoot";
  fs::create_directories(shoot);
  need(db->write([&](bfx_core::db::Connection& c) {
           return c.execute("INSERT INTO projects (uuid, name, created_at, updated_at) VALUES (?1, 'bench', 1, 1)",
                            std::string(kUuid));
         }).has_value(),
       "project");
  need(db->write([&](bfx_core::db::Connection& c) {
           return c.execute("INSERT INTO project_folders (project_id, path, added_at) VALUES (1, ?1, 1)",
                            shoot.string());
         }).has_value(),
       "folder");
  const std::uint32_t w = bfx_bench::dimension(6000), h = bfx_bench::dimension(4000);
  const bfx_core::cache::ProjectCache cache(dir / "projects" / std::string(kUuid));
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 4; ++i) {
    const RgbPicture original = camera_like(w, h, i + 1);
    const auto jpeg = *bfx_core::imaging::encode::encode_jpeg(original, 92);
    const fs::path file = shoot / fmt::format("IMG_{:04}.jpg", i + 1);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    const auto fit = bfx_core::imaging::resize::fit_within(w, h, 2048);
    const auto preview = *bfx_core::imaging::encode::encode_jpeg(
        bfx_core::imaging::resize::resize_rgb(original, fit.width, fit.height), 88);
    auto id = db->write([&](bfx_core::db::Connection& c) -> bfx_core::Result<std::int64_t> {
      auto ok = c.execute(
          "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
          "file_mtime, imported_at, width, height, thumb_rev) VALUES (1, 1, ?1, ?2, ?2, 'jpg', 'jpeg', ?3, 1, 1, ?4, "
          "?5, 1)",
          file.string(), file.filename().string(), static_cast<std::int64_t>(jpeg.size()), w, h);
      if (!ok) return bfx_core::fail(ok.error());
      return c.last_insert_rowid();
    });
    need(id.has_value(), "photo");
    need(cache.write(bfx_core::cache::CacheKind::Preview, *id, preview).has_value(), "preview");
    ids.push_back(*id);
  }
  return ids;
}

// The 20-page export, run in this process alone: prints its figures.
int run_pages(const fs::path& dir, double page_seconds) {
  auto db = *bfx_core::db::Database::open(dir / "catalog.db");
  bfx_core::develop::lut::Library luts;
  post_page::RenderContext context;
  const bfx_core::posts::assets::Assets assets(dir / "posts");
  std::vector<std::int64_t> ids = {1, 2, 3, 4};
  bfx_core::posts::store::NewPost post;
  post.project_id = 1;
  post.name = "Run";
  post.format = {"custom", 1080, 1350};
  post.pages.assign(bfx_bench::full_or_tiny<std::size_t>(20, 2), page_with(ids));
  auto made = bfx_core::posts::store::create(*db, assets, post);
  need(made.has_value(), "post");
  const fs::path out = dir / "run";
  fs::create_directories(out);
  bfx_core::posts::exports::PostExportOptions options;
  options.quality = 92;
  options.allow_withheld = true;
  auto plan = bfx_core::posts::exports::prepare(*db, assets, 1, {made->id}, options, out);
  need(plan.has_value(), "plan");
  const std::atomic<bool> never{false};
  bfx_core::posts::exports::PostExportSummary summary;
  const double took = bfx_bench::best_of(
      1, [&] { summary = std::move(*plan).run(*db, luts, context, dir / "projects", never, nullptr); });
  need(summary.files == post.pages.size(), "every page written");
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  const double per_second = summary.files / took;
  std::printf("%-58s %8.2f files/s (aim >= %.2f)\n", "20-page run to JPEG q92", per_second, 0.8 / page_seconds);
  std::printf("%-58s %8.1f MB (aim <= 600)\n", "peak memory of that run (its own process)", usage.ru_maxrss / 1024.0);
  return 0;
}

}  // namespace
// A copy of the first photo whose original carries a Display P3 profile
// (its cached preview untagged, as the thumbnail stage keeps it).
std::int64_t tagged_copy(const fs::path& dir, std::int64_t first) {
  auto db = *bfx_core::db::Database::open(dir / "catalog.db");
  const fs::path from = dir / "shoot" / "IMG_0001.jpg", to = dir / "shoot" / "IMG_P3.jpg";
  std::ifstream in(from, std::ios::binary);
  const std::vector<std::uint8_t> jpeg(std::istreambuf_iterator<char>(in), {});
  const auto tagged = bfx_core::exports::exif::insert_segments(
      jpeg, bfx_core::exports::exif::icc_segments(bfx_core::exports::jpeg::p3_profile()));
  std::ofstream(to, std::ios::binary).write(reinterpret_cast<const char*>(tagged.data()), tagged.size());
  auto id = db->write([&](bfx_core::db::Connection& c) -> bfx_core::Result<std::int64_t> {
    auto ok = c.execute(
        "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
        "file_mtime, imported_at, width, height, thumb_rev) SELECT 1, 1, ?1, ?2, ?2, 'jpg', 'jpeg', ?3, 1, 1, width, "
        "height, 1 FROM photos WHERE id = ?4",
        to.string(), to.filename().string(), static_cast<std::int64_t>(tagged.size()), first);
    if (!ok) return bfx_core::fail(ok.error());
    return c.last_insert_rowid();
  });
  need(id.has_value(), "tagged photo");
  const bfx_core::cache::ProjectCache cache(dir / "projects" / std::string(kUuid));
  std::ifstream preview_in(cache.path(bfx_core::cache::CacheKind::Preview, first), std::ios::binary);
  const std::vector<std::uint8_t> preview(std::istreambuf_iterator<char>(preview_in), {});
  need(cache.write(bfx_core::cache::CacheKind::Preview, *id, preview).has_value(), "tagged preview");
  return *id;
}

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::string_view(argv[1]) == "--pages") return run_pages(argv[2], std::stod(argv[3]));
    std::string pattern = (fs::temp_directory_path() / "bfx-post-render-bench-XXXXXX").string();
    need(::mkdtemp(pattern.data()) != nullptr, "temporary folder");
    const fs::path dir = pattern;
    const std::vector<std::int64_t> ids = set_up(dir);
    auto db = *bfx_core::db::Database::open(dir / "catalog.db");
    bfx_core::develop::lut::Library luts;
    post_page::RenderContext context;
    const post_page::Source source{*db, luts, context, dir / "projects", 1, std::string(kUuid)};
    const tpl::Template page = page_with(ids);
    const int runs = bfx_bench::full_or_tiny(3, 1);
    const std::atomic<bool> never{false};

    // Each part alone, through the page's own compositor.
    auto compositor = bfx_core::booth::compose::Compositor::new_with(page, post_page::kExportComposeLimits,
                                                                     std::nullopt, std::nullopt);
    need(compositor.has_value(), "compositor");
    auto infos = db->read([&](bfx_core::db::Connection& c) { return bfx_core::posts::facts::infos_by_id(c, 1, ids); });
    need(infos.has_value(), "facts");
    double slowest = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const auto& info = infos->at(ids[i]);
      auto part = compositor->photo_part(i, post_page::faces_of(info), post_page::subject_of(info), info.facts.width,
                                         info.facts.height);
      need(part.has_value(), "part");
      const double t = bfx_bench::best_of_warmed(runs, [&] {
        auto made = post_page::render_part(source, info, {part->x, part->y, part->w, part->h}, part->width,
                                           part->height, {*compositor, i}, false, never);
        need(made.has_value(), "render_part");
      });
      slowest = std::max(slowest, t);
      std::printf("%-58s %8.1f ms\n",
                  fmt::format("render_part, place {} ({} x {})", i + 1, part->width, part->height).c_str(), t * 1e3);
    }
    const double full = bfx_bench::best_of_warmed(
        runs, [&] { need(post_page::export_page(source, page, never).has_value(), "export_page"); });
    post_page::Source alone = source;
    alone.workers = 1;
    const double single = bfx_bench::best_of_warmed(
        runs, [&] { need(post_page::export_page(alone, page, never).has_value(), "export_page"); });
    std::printf("%-58s %8.1f ms\n", "export of the page, 4 workers", full * 1e3);
    std::printf("%-58s %8.1f ms\n", "export of the page, 1 worker", single * 1e3);
    std::printf("%-58s %8.2f (aim <= 1.5)\n", "page / slowest part", full / slowest);

    // The preview, cold (a new revision before each run) and warm.
    int rev = 1;
    // A new revision of every photo: nothing kept is found again.
    const auto renew = [&] {
      ++rev;
      need(db->write([&](bfx_core::db::Connection& c) {
               return c.execute("UPDATE photos SET thumb_rev = ?1", rev);
             }).has_value(),
           "revision");
    };
    const double cold = bfx_bench::best_of(runs, [&] {
      renew();
      need(post_page::preview(source, page, 1080).has_value(), "preview");
    });
    const double warm =
        bfx_bench::best_of_warmed(runs, [&] { need(post_page::preview(source, page, 1080).has_value(), "preview"); });
    std::printf("%-58s %8.1f ms (aim <= 250)\n", "render_post_page at 1080, cold", cold * 1e3);
    std::printf("%-58s %8.1f ms\n", "render_post_page at 1080, warm", warm * 1e3);
    std::printf("%-58s %8.2f (aim <= 0.3)\n", "warm / cold", warm / cold);

    // The editor's refresh after a change on one core: one worker, and one of
    // the photos tagged with a wide-gamut profile.
    std::vector<std::int64_t> with_tagged = ids;
    with_tagged[1] = tagged_copy(dir, ids[0]);
    const tpl::Template tagged_page = page_with(with_tagged);
    const auto one_core = [&](const tpl::Template& shown, bool kept) {
      return bfx_bench::best_of(runs, [&] {
        if (!kept) renew();
        need(post_page::preview(alone, shown, 1080).has_value(), "preview");
      });
    };
    std::printf("%-58s %8.1f ms\n", "render_post_page at 1080, 1 worker, cold", one_core(page, false) * 1e3);
    (void)one_core(page, true);  // what the next run finds kept
    std::printf("%-58s %8.1f ms (aim <= 200)\n", "render_post_page at 1080, 1 worker, warm",
                one_core(page, true) * 1e3);
    std::printf("%-58s %8.1f ms\n", "the same with a P3-tagged photo, cold", one_core(tagged_page, false) * 1e3);
    (void)one_core(tagged_page, true);
    std::printf("%-58s %8.1f ms (aim <= 200)\n", "the same with a P3-tagged photo, warm",
                one_core(tagged_page, true) * 1e3);
    std::fflush(stdout);

    // The run in a process of its own, so its peak memory is its own.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string seconds = fmt::format("{}", full);
    std::vector<char*> args = {const_cast<char*>(self.c_str()), const_cast<char*>("--pages"),
                               const_cast<char*>(pattern.c_str()), const_cast<char*>(seconds.c_str()), nullptr};
    pid_t child = 0;
    need(posix_spawn(&child, self.c_str(), nullptr, nullptr, args.data(), environ) == 0, "spawn");
    int status = 0;
    need(waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0, "the run");
    fs::remove_all(dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bfx_post_render_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
