// Prints the booth compositor's figures on one core (unless said otherwise),
// each against a reference timed in the same run:
// - "4r-3up" with three RGB photos at its decode edge: render, rgb_of, sheet
//   and encode (q95) against resize_rgb of the three cover windows to their
//   place sizes plus encode_jpeg (q95) of the canvas;
// - the same with the three places turned by 5 degrees, against upright;
// - preview at a longest edge of 720 (milliseconds), of the preset and of a
//   20-layer page as the template designer asks for its working copy: three
//   photo places, curved and outlined texts, gradient shapes with shadows, a
//   path and lines;
// - on a 2000 × 2000 mask: dilate at radius 40 against radius 4, blur_mask at
//   sigma 30 against sigma 3, and a 40 px shadow through the reduced path
//   against the full-size blur and shift;
// - eight threads painting one compositor against one thread's rate.
// The suite's smoke run (BFX_BENCH_SMOKE) shrinks every input.
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "bench/smoke.hpp"
#include "bench/timing.hpp"
#include "core/booth/compose/compositor.hpp"
#include "core/booth/compose/effects.hpp"
#include "core/booth/presets.hpp"
#include "core/imaging/encode.hpp"
#include "core/imaging/resize.hpp"
#include "core/util/cpu.hpp"

namespace {

namespace tpl = bfx_core::booth::tpl;
namespace compose = bfx_core::booth::compose;
namespace imaging = bfx_core::imaging;
using Clock = std::chrono::steady_clock;

tpl::Template preset(std::string_view id) {
  for (tpl::Template& t : tpl::presets()) {
    if (t.id == id) return std::move(t);
  }
  throw std::runtime_error("no preset");
}

compose::Compositor build(tpl::Template t) {
  auto c = compose::Compositor::new_with(std::move(t), tpl::BOOTH_RENDER_LIMITS,
                                         compose::EventArg{"Gala", "2026-03-05"}, std::nullopt);
  if (!c) throw std::runtime_error(c.error().user_message());
  return std::move(*c);
}

// A photo with detail everywhere, 3:2.
std::shared_ptr<const imaging::RgbPicture> photo(std::uint32_t long_edge, std::uint32_t seed) {
  const std::uint32_t w = long_edge, h = long_edge * 2 / 3;
  auto p = std::make_shared<imaging::RgbPicture>(
      imaging::RgbPicture{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)});
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = p->pixels.data() + (std::size_t{y} * w + x) * 3;
      px[0] = static_cast<std::uint8_t>((x * 7 + y * 3 + seed * 50) & 0xFF);
      px[1] = static_cast<std::uint8_t>(((x ^ y) + seed * 30) & 0xFF);
      px[2] = static_cast<std::uint8_t>((x / 3 + y / 5) & 0xFF);
    }
  }
  return p;
}

double composite(const compose::Compositor& c, const std::vector<compose::Photo>& photos) {
  return bfx_bench::best_of_warmed(bfx_bench::full_or_tiny(5, 1), [&] {
    imaging::RgbPicture rgb = c.sheet(compose::rgb_of(c.render(photos)));
    auto jpeg = compose::encode(rgb, 95, c.template_().canvas.dpi);
    if (!jpeg) throw std::runtime_error("encode failed");
  });
}

// The designer's heavy working copy: 4×6 portrait, 20 layers of the kinds
// an operator stacks (no pictures: the preview reads no file for them).
tpl::Template designer_page() {
  tpl::Template t = preset("4r-3up");
  t.layers.clear();
  t.background =
      tpl::ColorBackground{"#F4EFE6", tpl::Gradient{tpl::GradientKind::Linear, 30, {{"#F4EFE6", 0}, {"#D8C8B0", 1}}}};
  for (std::size_t i = 0; i < 20; ++i) {
    const float f = static_cast<float>(i % 5) / 10.0f;
    const tpl::Rect box{0.05f + f, 0.04f + static_cast<float>(i / 5) * 0.22f, 0.4f, 0.2f};
    tpl::Layer l;
    l.id = "l" + std::to_string(i + 1);
    l.rotation = static_cast<float>(i % 4) * 3;
    if (i < 3) {
      tpl::PhotoSlot p;
      p.rect = box;
      p.shot = static_cast<std::uint8_t>(i + 1);
      p.radius_mm = 2;
      l.element = p;
    } else if (i % 3 == 0) {
      tpl::TextItem x;
      x.text = i % 2 ? "{event}" : "{date} · with love";
      x.rect = box;
      x.size_mm = 6;
      x.color = "#1C1A17";
      x.align = tpl::TextAlign::Center;
      x.curve = i % 2 ? 40 : 0;
      x.outline = tpl::Stroke{"#FFFFFF", 0.3f, std::nullopt, std::nullopt, std::nullopt};
      x.shadow = tpl::TextShadow{"#00000080", 0.8f, 0.4f, 0.4f};
      l.element = x;
    } else {
      tpl::Shape s;
      s.rect = box;
      s.shape = i % 3 == 1 ? tpl::ShapeKind::Star : tpl::ShapeKind::Line;
      s.fill = "#D4A85C";
      s.stroke = tpl::Stroke{"#000000", 0.5f, tpl::StrokeDash::Dashed, std::nullopt, std::nullopt};
      if (s.shape == tpl::ShapeKind::Line) s.stroke->cap = tpl::StrokeCap::Round;
      if (i % 3 == 1) {
        s.gradient = tpl::Gradient{tpl::GradientKind::Radial, 0, {{"#FFFFFF", 0}, {"#D4A85C", 1}}};
        l.effects = tpl::Effects{tpl::TextShadow{"#00000060", 1.5f, 0.6f, 0.6f}, std::nullopt};
      }
      if (i == 10) {
        s.shape = tpl::ShapeKind::Path;
        s.path =
            tpl::ShapePath{"M10 80 C40 10 65 10 95 80 S150 150 180 80", {0, 0, 200, 160}, tpl::PathFit::Contain, false};
      }
      l.element = s;
    }
    t.layers.push_back(std::move(l));
  }
  return t;
}

}  // namespace

int main() {
  const bool smoke = bfx_bench::smoke();
  tpl::Template base = preset("4r-3up");
  if (smoke) base.canvas.dpi = 72;
  const compose::Compositor upright = build(base);
  const std::uint32_t edge = upright.decode_edge();
  std::vector<compose::Photo> photos;
  for (std::uint32_t i = 0; i < 3; ++i)
    photos.push_back(compose::Photo{photo(edge, i), {}, std::nullopt, nullptr, nullptr});

  // The reference: the three cover windows resized to their places, then
  // the canvas encoded. The canvas encoded is the painted one: a JPEG of the
  // empty canvas (background and texts only) takes a fraction of the time of
  // one holding three photos, so it would not be the work any composite
  // must do. The empty canvas's figure is printed beside it.
  const imaging::RgbPicture painted = compose::rgb_of(upright.render(photos));
  const imaging::RgbPicture empty = compose::rgb_of(upright.canvas());
  const auto reference_of = [&](const imaging::RgbPicture& canvas) {
    return bfx_bench::best_of_warmed(bfx_bench::full_or_tiny(5, 1), [&] {
      int k = 0;
      for (const compose::Prepared& p : upright.prepared()) {
        if (!std::holds_alternative<compose::PhotoPainting>(p.painting)) continue;
        const auto& px = *photos[static_cast<std::size_t>(k++ % 3)].pixels;
        const auto pw = static_cast<std::uint32_t>(std::lround(p.placement.w));
        const auto ph = static_cast<std::uint32_t>(std::lround(p.placement.h));
        const compose::CropWindow w = compose::cover_crop_at(px.width, px.height, pw, ph, std::nullopt);
        imaging::RgbPicture window{w.width, w.height, std::vector<std::uint8_t>(std::size_t{w.width} * w.height * 3)};
        for (std::uint32_t y = 0; y < w.height; ++y) {
          std::copy_n(px.pixels.data() + (std::size_t{w.y + y} * px.width + w.x) * 3, std::size_t{w.width} * 3,
                      window.pixels.data() + std::size_t{y} * w.width * 3);
        }
        (void)imaging::resize::resize_rgb(window, pw, ph);  // timed, not kept
      }
      // The copy out of the compositor's canvas that rgb_of makes in the composite.
      imaging::RgbPicture copy = compose::rgb_of(upright.canvas());
      auto jpeg = imaging::encode::encode_jpeg(canvas, 95);
      if (!jpeg || copy.pixels.empty()) throw std::runtime_error("encode failed");
    });
  };
  const double reference = reference_of(painted);
  const double reference_empty = reference_of(empty);
  const double straight = composite(upright, photos);
  fmt::print(
      "4r-3up composite, photos at {} px: {:.1f} ms; reference {:.1f} ms; ratio {:.2f} (target <= 1.3); "
      "against the empty canvas's JPEG {:.1f} ms, {:.2f}\n",
      edge, straight * 1e3, reference * 1e3, straight / reference, reference_empty * 1e3, straight / reference_empty);

  tpl::Template turned_t = base;
  for (tpl::Layer& l : turned_t.layers) {
    if (std::holds_alternative<tpl::PhotoSlot>(l.element)) l.rotation = 5;
  }
  const compose::Compositor turned = build(turned_t);
  const double tilted = composite(turned, photos);
  fmt::print("places turned by 5 degrees: {:.1f} ms; ratio to upright {:.2f} (target <= 2)\n", tilted * 1e3,
             tilted / straight);

  const double preview = bfx_bench::best_of_warmed(bfx_bench::full_or_tiny(5, 1), [&] {
    auto p = compose::preview(base, "Gala", "2026-03-05", std::nullopt, 720);
    if (!p) throw std::runtime_error("preview failed");
  });
  fmt::print("preview at 720: {:.1f} ms (target <= 150)\n", preview * 1e3);
  tpl::Template heavy = designer_page();
  if (smoke) heavy.canvas.dpi = 72;
  const double working = bfx_bench::best_of_warmed(bfx_bench::full_or_tiny(5, 1), [&] {
    auto p = compose::preview(heavy, "Gala", "2026-03-05", std::nullopt, 720);
    if (!p) throw std::runtime_error("designer preview failed: " + p.error().user_message());
  });
  fmt::print("preview at 720 of a 20-layer working copy: {:.1f} ms (target <= 150)\n", working * 1e3);

  const std::uint32_t side = bfx_bench::dimension(2000);
  std::vector<std::uint8_t> mask(std::size_t{side} * side, 0);
  for (std::uint32_t y = side / 4; y < side * 3 / 4; ++y) {
    for (std::uint32_t x = side / 4; x < side * 3 / 4; ++x) mask[std::size_t{y} * side + x] = (x + y) % 7 ? 255 : 128;
  }
  const double d40 = bfx_bench::best_of_warmed(3, [&] { (void)compose::effects::dilate(mask, side, side, 40); });
  const double d4 = bfx_bench::best_of_warmed(3, [&] { (void)compose::effects::dilate(mask, side, side, 4); });
  fmt::print("dilate {}^2: radius 40 {:.1f} ms, radius 4 {:.1f} ms, ratio {:.2f} (target <= 1.5)\n", side, d40 * 1e3,
             d4 * 1e3, d40 / d4);
  const double b30 = bfx_bench::best_of_warmed(3, [&] {
    auto m = mask;
    compose::effects::blur_mask(m, side, side, 30);
  });
  const double b3 = bfx_bench::best_of_warmed(3, [&] {
    auto m = mask;
    compose::effects::blur_mask(m, side, side, 3);
  });
  fmt::print("blur_mask {}^2: sigma 30 {:.1f} ms, sigma 3 {:.1f} ms, ratio {:.2f} (target <= 1.5)\n", side, b30 * 1e3,
             b3 * 1e3, b30 / b3);
  // A 40 px shadow of a filled square: the reduced path of bake against
  // the full-size blur and shift of the same mask.
  const compose::Bounds square{static_cast<float>(side) / 4, static_cast<float>(side) / 4,
                               static_cast<float>(side) * 3 / 4, static_cast<float>(side) * 3 / 4};
  compose::PreparedEffects fx;
  fx.shadow = compose::PreparedEffects::Shadow{{0, 0, 0, 1}, 40, 10, 10};
  fx.margin = 10 + 120 + 1;
  const auto fill = [&](compose::Pixmap& p, const compose::Transform& t) {
    compose::fill_path(p, *compose::outline::rounded_rect(square.left, square.top, square.width(), square.height(), 0),
                       t, compose::Paint{compose::paint::Color{1, 0, 0, 1}}, false);
  };
  const double reduced =
      bfx_bench::best_of_warmed(3, [&] { (void)compose::effects::bake(fill, square, fx, side, side); });
  const double full = bfx_bench::best_of_warmed(3, [&] {
    auto m = mask;
    compose::effects::blur_mask(m, side, side, 40);
    compose::effects::shift(m, side, side, 10, 10);
  });
  fmt::print("40 px shadow: reduced path {:.1f} ms, full-size blur {:.1f} ms, ratio {:.2f} (target <= 0.35)\n",
             reduced * 1e3, full * 1e3, reduced / full);

  // Painters on one compositor with an effects layer (built once).
  tpl::Template shadowed = base;
  for (tpl::Layer& l : shadowed.layers) {
    if (std::holds_alternative<tpl::Shape>(l.element))
      l.effects = tpl::Effects{tpl::TextShadow{"#00000080", 1, 0.5f, 0.5f}, std::nullopt};
  }
  const compose::Compositor shared = build(shadowed);
  const int per_thread = bfx_bench::full_or_tiny(6, 1);
  // Composites a second of wall time, and a second of the process's processor
  // time: on a machine other work shares, the second shows whether the
  // painters slow each other down or only wait for a processor.
  struct Rate {
    double wall, cpu;
  };
  const auto process_seconds = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  const auto rate = [&](unsigned threads) {
    const auto start = Clock::now();
    const double cpu_start = process_seconds();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (int i = 0; i < per_thread; ++i) (void)shared.render(photos);
      });
    }
    for (auto& th : pool) th.join();
    const double n = threads * per_thread;
    return Rate{n / std::chrono::duration<double>(Clock::now() - start).count(), n / (process_seconds() - cpu_start)};
  };
  (void)shared.render(photos);  // the effect layers are built by the first paint
  const Rate one = rate(1), eight = rate(8);
  const unsigned cores = bfx_core::util::usable_processors();
  fmt::print(
      "eight painters: {:.1f} composites/s against {:.1f} on one thread; {:.2f} x min(8, {} cores) (target >= 0.8); "
      "per processor second {:.2f} of one thread's\n",
      eight.wall, one.wall, eight.wall / one.wall / std::min(8u, cores), cores, eight.cpu / one.cpu);
  return 0;
}
