/*
 * Turns a built compositor into finished pictures and answers questions about its photo slots.
 * Rendering copies the prepared canvas and paints the layers over it; rgb_of then drops the alpha,
 * sheet lays the picture out for printing and encode makes a JPEG with a capture time. The preview
 * runs a shorter chain of its own: build, reserve memory, render placeholders, shrink, encode. The
 * crop code shares one convention: a crop is the rectangle the whole photo covers, in fractions of
 * its place, so its sides may exceed 1 and its origin may be negative.
 */
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/booth/compose/compositor.hpp"
#include "core/booth/compose/numbers.hpp"
#include "core/export/exif.hpp"
#include "core/imaging/budget.hpp"
#include "core/imaging/encode.hpp"
#include "core/imaging/resize.hpp"

namespace bfx_core::booth::compose {

using namespace num;

// Paints on a copy, so the compositor can render again from an untouched canvas. Baked effect
// layers are kept in the cache for later renders.
Pixmap Compositor::render(const std::vector<Photo>& photos) const {
  Pixmap canvas = canvas_;
  paint_all(
      canvas,
      [&photos](std::size_t, const tpl::Layer& layer) -> const Photo* {
        const auto* slot = std::get_if<tpl::PhotoSlot>(&layer.element);
        if (!slot || photos.empty()) return nullptr;
        const std::size_t n = photos.size();
        // Shots count from 1 and wrap around the photos given: with 3 photos, shot 4 takes index
        // (4 - 1) % 3 = 0. Shot 0 is read as 1, which keeps the unsigned subtraction from
        // wrapping.
        return &photos[(std::max<std::size_t>(slot->shot, 1) - 1) % n];
      },
      true);
  return canvas;
}

// Takes the largest need over the photo slots, hidden ones included, so one decoded size serves
// them all.
std::uint32_t Compositor::decode_edge() const {
  const double W = canvas_.width, H = canvas_.height;
  std::optional<double> need;
  for (const tpl::Layer& layer : template_value_.layers) {
    const auto* slot = std::get_if<tpl::PhotoSlot>(&layer.element);
    if (!slot) continue;
    const tpl::Rect& r = slot->rect;
    // Both edges are rounded and then subtracted, so slots that share an edge meet on the same
    // pixel. With W = 10, x = 0.25 and w = 0.25 the edges 2.5 and 5 give 5 - 3 = 2, where rounding
    // the width alone would give 3.
    const double pw =
        std::max(round_half((static_cast<double>(r.x) + r.w) * W) - round_half(static_cast<double>(r.x) * W), 1.0);
    const double ph =
        std::max(round_half((static_cast<double>(r.y) + r.h) * H) - round_half(static_cast<double>(r.y) * H), 1.0);
    double v = 0;
    if (slot->crop) {
      // The crop says how large the whole photo is drawn, so the longer drawn side is the need.
      // The small allowance keeps float noise from adding a pixel: 1200.0004 becomes about
      // 1199.998 and rounds up to 1200, not 1201.
      const double n = std::max(pw * slot->crop->w, ph * slot->crop->h);
      v = std::ceil(n - 0.001 - 0.000001 * std::fabs(n));
    } else {
      // Without a crop the framing is not settled yet, so 2.5 times the longer side leaves room
      // for the part that a cover crop cuts away.
      v = 2.5 * std::max(pw, ph);
    }
    need = std::max(need.value_or(v), v);
  }
  // A template with no photo slot falls back to the canvas size. The result is capped at 8192 and
  // truncated, so a need of 2502.5 gives 2502.
  const double edge = need.value_or(2.5 * std::max(W, H));
  return sat_u32(std::min(edge, 8192.0));
}

// Doubles a strip side by side when the print layout asks for it, then turns a picture that is
// wider than tall. The test comes after the doubling: a 600 x 1800 strip becomes 1200 x 1800 and
// stays, a 1000 x 1800 one becomes 2000 x 1800 and is turned.
imaging::RgbPicture Compositor::sheet(imaging::RgbPicture composite) const {
  imaging::RgbPicture out = std::move(composite);
  if (template_value_.print == tpl::PrintLayout::StripPair) {
    const imaging::RgbPicture strip = std::move(out);
    const std::uint32_t w = strip.width, h = strip.height;
    out = {2 * w, h, std::vector<std::uint8_t>(std::size_t{2} * w * h * 3)};
    for (std::uint32_t y = 0; y < h; ++y) {
      const auto* row = strip.pixels.data() + std::size_t{y} * w * 3;
      std::copy_n(row, std::size_t{w} * 3, out.pixels.data() + std::size_t{y} * 2 * w * 3);
      std::copy_n(row, std::size_t{w} * 3, out.pixels.data() + (std::size_t{y} * 2 * w + w) * 3);
    }
  }
  if (out.height >= out.width) return out;
  // Clockwise: source (x, y) lands at (h - 1 - y, x).
  const std::uint32_t w = out.width, h = out.height;
  imaging::RgbPicture turned{h, w, std::vector<std::uint8_t>(out.pixels.size())};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // In a picture 3 wide and 2 high, the pixel at (2, 0) has index 2 and lands in column 1 of
      // row 2, index 2 * 2 + 1 = 5.
      std::copy_n(out.pixels.data() + (std::size_t{y} * w + x) * 3, 3,
                  turned.pixels.data() + (std::size_t{x} * h + (h - 1 - y)) * 3);
    }
  }
  return turned;
}

// Two lifted slots may show the same shot, so the numbers are sorted first; std::unique removes
// only neighbouring duplicates.
std::vector<std::uint8_t> Compositor::covered_slots() const {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < lifted_.size(); ++i) {
    if (!lifted_[i]) continue;
    if (const auto* slot = std::get_if<tpl::PhotoSlot>(&template_value_.layers[i].element)) out.push_back(slot->shot);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> Compositor::covered_layers() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lifted_.size(); ++i) {
    if (lifted_[i]) out.push_back(template_value_.layers[i].id);
  }
  return out;
}

// Changes the template value alone. Painting reads the crop from there at paint time, so the next
// render follows it without a rebuild. An index out of range or a layer that is no photo slot is
// ignored.
void Compositor::set_crop(std::size_t index, const tpl::Rect& crop) {
  if (index >= template_value_.layers.size()) return;
  if (auto* slot = std::get_if<tpl::PhotoSlot>(&template_value_.layers[index].element)) slot->crop = crop;
}

// Finds the part of a slot that can show on the canvas. The box is mapped to the canvas, cut to
// the allowed area, mapped back and cut to the box again, because the bounds of a turned rectangle
// can be larger than the rectangle.
std::optional<Compositor::PlaceWindow> Compositor::window(std::size_t index) const {
  if (index >= prepared_.size() || index >= template_value_.layers.size()) return std::nullopt;
  if (!std::holds_alternative<tpl::PhotoSlot>(template_value_.layers[index].element)) return std::nullopt;
  const Prepared& p = prepared_[index];
  const Placement& pl = p.placement;
  // Effects can carry picture pixels from just off the canvas into view, so the allowed area grows
  // by their margin. The photo branch of Compositor::paint uses the same allowance, and the two
  // must agree.
  const float g = p.effects ? std::ceil(std::max(p.effects->margin, 0.f)) : 0.f;
  const Bounds allowed{-g, -g, static_cast<float>(canvas_.width) + g, static_cast<float>(canvas_.height) + g};
  auto box = pl.rect();
  if (!box) return std::nullopt;
  auto mapped = outline::bounds(*box, pl.transform);
  const auto inverse = pl.transform.inverted();
  if (!mapped || !inverse) return std::nullopt;
  const Bounds on{std::max(mapped->left, allowed.left), std::max(mapped->top, allowed.top),
                  std::min(mapped->right, allowed.right), std::min(mapped->bottom, allowed.bottom)};
  if (!on.valid() || !(on.right > on.left) || !(on.bottom > on.top)) return std::nullopt;
  auto back = outline::bounds(on, *inverse);
  if (!back) return std::nullopt;
  const Bounds vis{std::max(back->left, box->left), std::max(back->top, box->top), std::min(back->right, box->right),
                   std::min(back->bottom, box->bottom)};
  if (!vis.valid() || !(vis.right > vis.left) || !(vis.bottom > vis.top)) return std::nullopt;
  // Three spare pixels and outward rounding keep neighbours for resampling at the cut. A visible
  // range of 100.4 to 300.2 in a place 400 wide becomes 97 to 304, giving x = 0.2425, w = 0.5175
  // and 207 pixels.
  const double lx = std::max(std::floor(static_cast<double>(vis.left) - box->left - 3), 0.0);
  const double ly = std::max(std::floor(static_cast<double>(vis.top) - box->top - 3), 0.0);
  const double hx = std::min(std::ceil(static_cast<double>(vis.right) - box->left + 3), static_cast<double>(pl.w));
  const double hy = std::min(std::ceil(static_cast<double>(vis.bottom) - box->top + 3), static_cast<double>(pl.h));
  if (!(hx > lx) || !(hy > ly)) return std::nullopt;
  return PlaceWindow{static_cast<float>(lx / pl.w),
                     static_cast<float>(ly / pl.h),
                     static_cast<float>((hx - lx) / pl.w),
                     static_cast<float>((hy - ly) / pl.h),
                     std::max(sat_u32(round_half(hx - lx)), 1u),
                     std::max(sat_u32(round_half(hy - ly)), 1u)};
}

// Restates the window of a slot as fractions of the photo, keeping the pixel size that window
// found. Because window has already checked the index and the slot kind, the lookups below need no
// checks.
std::optional<Compositor::PlaceWindow> Compositor::photo_part(std::size_t index, const std::vector<tpl::Rect>& faces,
                                                              std::optional<std::pair<float, float>> focus,
                                                              double photo_width, double photo_height) const {
  if (!(photo_width > 0) || !(photo_height > 0)) return std::nullopt;
  auto win = window(index);
  if (!win) return std::nullopt;
  const auto& slot = std::get<tpl::PhotoSlot>(template_value_.layers[index].element);
  const Placement& pl = prepared_[index].placement;
  const double tw = pl.w, th = pl.h;
  const tpl::Rect crop = slot.crop ? *slot.crop : auto_crop(faces, focus, photo_width, photo_height, tw, th);
  const double uw = crop.w * tw, uh = crop.h * th;
  // Scale from photo pixels to place pixels, large enough for the photo to fill the crop in both
  // directions. The tiny floor keeps the divisor above zero when the crop has no size.
  const double v = std::max({uw / photo_width, uh / photo_height, 2.2250738585072014e-308});
  // Takes the distance from the photo's left edge to the window's, in place pixels, and divides it
  // by the scale. A photo 3000 wide in a place 1000 wide with crop x = -0.25, w = 1.5 and scale
  // 0.5 has its edge at -250, so a window at 0 starts at 500 / 3000 = 0.167.
  const double x = (tw / v * win->x - ((uw - photo_width * v) / 2 + crop.x * tw) / v) / photo_width;
  const double y = (th / v * win->y - ((uh - photo_height * v) / 2 + crop.y * th) / v) / photo_height;
  return PlaceWindow{static_cast<float>(x),
                     static_cast<float>(y),
                     static_cast<float>(tw / v * win->w / photo_width),
                     static_cast<float>(th / v * win->h / photo_height),
                     win->width,
                     win->height};
}

// Makes a crop that covers the place and keeps the faces, or else the focus point, in view. A 3000
// x 2000 photo in a 1000 x 1000 place has scale 0.5 and shows 2000 x 2000; centred, that gives x =
// -0.25, y = 0, w = 1.5, h = 1. A size that is zero, negative or NaN gives the plain full
// rectangle.
tpl::Rect auto_crop(const std::vector<tpl::Rect>& faces, std::optional<std::pair<float, float>> focus,
                    double photo_width, double photo_height, double place_width, double place_height) {
  if (!(photo_width > 0) || !(photo_height > 0) || !(place_width > 0) || !(place_height > 0)) return {0, 0, 1, 1};
  const double s = std::max(place_width / photo_width, place_height / photo_height);
  const double vw = std::min(photo_width, place_width / s), vh = std::min(photo_height, place_height / s);
  double tx = 0.5, ty = 0.5, anchor = 0.5;
  if (!faces.empty()) {
    double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
    for (const tpl::Rect& f : faces) {
      l = std::min(l, static_cast<double>(f.x));
      t = std::min(t, static_cast<double>(f.y));
      r = std::max(r, static_cast<double>(f.x) + f.w);
      b = std::max(b, static_cast<double>(f.y) + f.h);
    }
    tx = std::clamp((l + r) / 2, 0.0, 1.0);
    ty = std::clamp((t + b) / 2, 0.0, 1.0);
    // Puts the centre of the faces 40% down the visible part, which leaves more room below them
    // than above.
    anchor = 0.4;
  } else if (focus && std::isfinite(focus->first) && std::isfinite(focus->second)) {
    tx = std::clamp(static_cast<double>(focus->first), 0.0, 1.0);
    ty = std::clamp(static_cast<double>(focus->second), 0.0, 1.0);
  }
  // The clamps keep the visible part within the photo. For a 1000 x 2000 photo showing 1000 rows,
  // faces centred at 0.5 give 1000 - 400 = 600, while faces at 0.1 give 200 - 400, raised to 0.
  const double ox = std::min(photo_width - vw, std::max(0.0, tx * photo_width - vw * 0.5));
  const double oy = std::min(photo_height - vh, std::max(0.0, ty * photo_height - vh * anchor));
  return {static_cast<float>(-ox * s / place_width), static_cast<float>(-oy * s / place_height),
          static_cast<float>(s * photo_width / place_width), static_cast<float>(s * photo_height / place_height)};
}

// Builds a compositor and throws it away; the build's error is the whole answer and no photo is
// rendered.
Status import_trial(const tpl::Template& record) {
  auto built = Compositor::new_with(record, tpl::BOOTH_RENDER_LIMITS, EventArg{"", "2026-01-01"}, std::nullopt);
  if (!built) return fail(built.error());
  return {};
}

imaging::RgbPicture rgb_of(Pixmap canvas) {
  // In place: B, G, R, A becomes R, G, B.
  std::vector<std::uint8_t>& d = canvas.data;
  const std::size_t n = std::size_t{canvas.width} * canvas.height;
  for (std::size_t i = 0; i < n && i * 4 + 3 < d.size(); ++i) {
    // The three bytes are read before any is written, because source and target overlap: pixel 1
    // reads bytes 4 to 6 and writes 3 to 5. Going forwards is needed too, since the write position
    // then stays at or behind the read position.
    const std::uint8_t b = d[i * 4], g = d[i * 4 + 1], r = d[i * 4 + 2];
    d[i * 3] = r;
    d[i * 3 + 1] = g;
    d[i * 3 + 2] = b;
  }
  d.resize(n * 3);
  return {canvas.width, canvas.height, std::move(d)};
}

Result<std::vector<std::uint8_t>> encode(const imaging::RgbPicture& picture, std::uint8_t quality, std::uint32_t dpi) {
  auto jpeg = imaging::encode::encode_jpeg(picture, quality, dpi);
  if (!jpeg) return fail(jpeg.error());
  // One clock reading gives the seconds and the milliseconds; the local
  // wall-clock time is stored without a zone.
  const auto now = std::chrono::system_clock::now();
  const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Rounds towards the past, so the millisecond remainder stays within 0 to 999 before the epoch
  // as well: -1 ms gives second -1 and remainder 999.
  const time_t seconds = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  struct tm local {};
  localtime_r(&seconds, &local);
  bfx_formats::Metadata metadata;
  metadata.capture_time = (static_cast<std::int64_t>(seconds) + local.tm_gmtoff) * 1000 + (ms - seconds * 1000LL);
  const auto tiff =
      exports::exif::build_tiff(exports::exif::basic_entries(metadata, picture.width, picture.height, false, true));
  const auto app1 = exports::exif::app1_segment(tiff);
  // Metadata that does not fit a segment is no failure; the picture is returned without it.
  if (!app1) return jpeg;
  return exports::exif::insert_segments(*jpeg, {*app1});
}

// What a preview holds at once, by canvas pixel: the compositor's canvas and
// its painted copy (premultiplied, 4 bytes each) and the RGB picture (3).
constexpr std::uint64_t kPreviewBytesPerPixel = 4 + 4 + 3;
// Has to match the buffer that placeholder allocates, 1,843,200 bytes, or the preview's
// reservation will be off.
constexpr std::uint64_t kPlaceholderBytes = 960 * 640 * 3;

// Draws a head and shoulders on a tinted ground that darkens outwards. Shot 5 repeats the tint of
// shot 1, and shot 0 is read as 1.
imaging::RgbPicture placeholder(std::uint8_t shot) {
  static constexpr std::uint8_t kTints[4][3] = {{196, 180, 160}, {170, 178, 186}, {186, 170, 176}, {176, 184, 168}};
  const auto& tint = kTints[(std::max<int>(shot, 1) - 1) % 4];
  imaging::RgbPicture p{960, 640, std::vector<std::uint8_t>(960 * 640 * 3)};
  for (std::uint32_t y = 0; y < 640; ++y) {
    const double e = y / 640.0;
    for (std::uint32_t x = 0; x < 960; ++x) {
      // The factor 1.5 is the picture's 960 / 640, so both directions are measured in picture
      // heights and the head comes out round.
      const double f = x / 960.0 - 0.5, h = (1.5 * f) * (1.5 * f);
      const bool inside =
          (e - 0.42) * (e - 0.42) + h < 0.018 || (e > 0.6 && h + (0.9 * (e - 1)) * (0.9 * (e - 1)) < 0.09);
      const double m = inside ? 0.62 : 1 - 0.35 * std::sqrt((e - 0.45) * (e - 0.45) + f * f);
      for (int c = 0; c < 3; ++c) {
        p.pixels[(std::size_t{y} * 960 + x) * 3 + c] = static_cast<std::uint8_t>(std::clamp(tint[c] * m, 0.0, 255.0));
      }
    }
  }
  return p;
}

Result<Preview> preview(tpl::Template tmpl, std::string_view name, std::string_view date,
                        std::optional<std::filesystem::path> logo, std::uint32_t max_edge) {
  std::uint8_t shots = 0;
  // The shots are counted before the template is moved into the build below. Hidden slots need no
  // placeholder.
  for (const tpl::Layer& layer : tmpl.layers) {
    const auto* slot = std::get_if<tpl::PhotoSlot>(&layer.element);
    if (slot && !layer.hidden) shots = std::max(shots, slot->shot);
  }
  auto built = Compositor::new_with(std::move(tmpl), tpl::BOOTH_RENDER_LIMITS,
                                    EventArg{std::string(name), std::string(date)}, std::move(logo));
  if (!built) return fail(built.error());
  // A 500 mm canvas at 600 dpi is 560 MB. The canvas, its painted copy, the
  // RGB picture and the placeholders are reserved in the decode budget before
  // the painting makes the rest, so previews wait rather than take memory the
  // photo decodes were promised. The reservation follows the build, because a
  // picture background decodes there under a reservation of its own (a thread
  // holds one at a time).
  const std::uint64_t pixels = std::uint64_t{built->size().width} * built->size().height;
  // The reservation stays in scope until the return, so resizing and encoding run under it too. A
  // 1200 x 1800 canvas with 4 shots asks for 2,160,000 * 11 + 4 * 1,843,200 = 31,132,800 bytes.
  const imaging::budget::Reservation held = imaging::budget::shared().reserve(
      pixels * kPreviewBytesPerPixel + std::uint64_t{std::max<std::uint8_t>(shots, 1)} * kPlaceholderBytes);
  std::vector<Photo> photos;
  // Shot s goes to index s - 1, where render looks for it. At least one placeholder is made, even
  // without a visible slot.
  for (int s = 1; s <= std::max<int>(shots, 1); ++s) {
    photos.push_back(Photo{std::make_shared<const imaging::RgbPicture>(placeholder(static_cast<std::uint8_t>(s))),
                           {},
                           std::nullopt,
                           nullptr,
                           nullptr});
  }
  imaging::RgbPicture rgb = rgb_of(built->render(photos));
  const double L = std::max(rgb.width, rgb.height), E = max_edge;
  std::uint32_t w = std::max(rgb.width, 1u), h = std::max(rgb.height, 1u);
  // Shrinks but does not enlarge. With an edge limit of 800, 1200 x 1800 becomes 533 x 800; a
  // limit of 0 still gives 1 x 1.
  if (L > E) {
    w = std::max(sat_u32(round_half(rgb.width * E / L)), 1u);
    h = std::max(sat_u32(round_half(rgb.height * E / L)), 1u);
  }
  imaging::RgbPicture sized = imaging::resize::resize_rgb(std::move(rgb), w, h);
  auto jpeg = imaging::encode::encode_jpeg(sized, 88);
  if (!jpeg) return fail(jpeg.error());
  return Preview{std::move(*jpeg), built->covered_slots(), built->covered_layers(), sized.width, sized.height};
}

}  // namespace bfx_core::booth::compose
