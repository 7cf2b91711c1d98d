/*
 * Builds a Compositor from a template: validates it, reads the logo and frame pictures, draws the
 * background into an opaque canvas, prepares the layers for that canvas and finally marks the
 * photo places the frame would hide. A failure in one of these steps ends the build and returns
 * its error. cover_crop_at chooses the photo part for the background, long_date words the event
 * date and hidden_under samples the frame's alpha. The prepared and lifted lists share the
 * template's layer indices, so none of the three may be reordered alone.
 */
#include "core/booth/compose/compositor.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "core/booth/compose/numbers.hpp"
#include "core/export/jpeg.hpp"
#include "core/export/watermark.hpp"
#include "core/i18n.hpp"
#include "core/imaging/resize.hpp"

namespace bfx_core::booth::compose {

using namespace num;

namespace {

using i18n::tr;

Result<RgbaPicture> read_picture(const std::string& path) {
  auto logo = exports::watermark::load_logo(path);
  if (!logo) return fail(logo.error());
  return RgbaPicture{logo->width, logo->height, std::move(logo->rgba)};
}

template <class T>
const T* element_of(const tpl::Layer& layer) {
  return std::get_if<T>(&layer.element);
}

// The RGB background with the picture cover-fitted into its box.
Result<imaging::RgbPicture> picture_background(const tpl::ImageBackground& bg, std::uint32_t width,
                                               std::uint32_t height) {
  // A box larger than the canvas shows the photo enlarged, so the decode edge grows with it, up to
  // 8192. A 1200 x 800 canvas with a box 2.0 wide asks for 2400; smaller boxes keep the canvas's
  // longer side.
  const double zoom = bg.rect ? std::max({1.0, static_cast<double>(bg.rect->w), static_cast<double>(bg.rect->h)}) : 1.0;
  const double edge = std::min(8192.0, std::floor(std::max(width, height) * zoom));
  auto photo = load_photo(bg.path, static_cast<std::uint32_t>(edge));
  if (!photo) return fail(photo.error());
  const tpl::Rgba fill = tpl::parse_color(bg.color.value_or("#FFFFFF")).value_or(tpl::Rgba{255, 255, 255, 255});
  imaging::RgbPicture out{width, height, {}};
  out.pixels.resize(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < out.pixels.size(); i += 3) {
    out.pixels[i] = fill.r;
    out.pixels[i + 1] = fill.g;
    out.pixels[i + 2] = fill.b;
  }
  assert(out.well_formed() && "three bytes a pixel");
  double tx = 0, ty = 0, tw = width, th = height;
  if (bg.rect) {
    tx = static_cast<double>(bg.rect->x) * width;
    ty = static_cast<double>(bg.rect->y) * height;
    tw = static_cast<double>(bg.rect->w) * width;
    th = static_cast<double>(bg.rect->h) * height;
  }
  // The negated comparisons also catch NaN. The plain fill is then the result, not an error.
  if (!(tw >= 1) || !(th >= 1) || photo->width == 0 || photo->height == 0) return out;
  const CropWindow crop =
      cover_crop_at(photo->width, photo->height, sat_u32(round_half(tw)), sat_u32(round_half(th)), std::nullopt);
  const double left = round_half(std::max(tx, 0.0)), top = round_half(std::max(ty, 0.0));
  const double right = round_half(std::min(static_cast<double>(width), tx + tw));
  const double bottom = round_half(std::min(static_cast<double>(height), ty + th));
  if (right - left < 1 || bottom - top < 1) return out;
  // The box may hang over the canvas edge, so just the visible part is mapped back into the photo.
  // With a canvas 1000 wide, tx = -250 and tw = 1500, the visible span is 0 to 1000; a crop 3000
  // wide at x = 0 gives scale 2, src_x = 500 and src_w = 2000.
  const double scale_x = crop.width / tw, scale_y = crop.height / th;
  const auto src_x = static_cast<std::uint32_t>(
      std::clamp(round_half((left - tx) * scale_x + crop.x), 0.0, static_cast<double>(photo->width) - 1));
  const auto src_y = static_cast<std::uint32_t>(
      std::clamp(round_half((top - ty) * scale_y + crop.y), 0.0, static_cast<double>(photo->height) - 1));
  std::uint32_t src_w = sat_u32(round_half((right - left) * scale_x));
  std::uint32_t src_h = sat_u32(round_half((bottom - top) * scale_y));
  // src_x is at most the photo width - 1, so at least one pixel remains and the row copies stay
  // inside the photo.
  src_w = std::min(std::max(src_w, 1u), photo->width - src_x);
  src_h = std::min(std::max(src_h, 1u), photo->height - src_y);
  imaging::RgbPicture part{src_w, src_h, std::vector<std::uint8_t>(std::size_t{src_w} * src_h * 3)};
  for (std::uint32_t y = 0; y < src_h; ++y) {
    std::copy_n(photo->pixels.data() + (std::size_t{src_y + y} * photo->width + src_x) * 3, std::size_t{src_w} * 3,
                part.pixels.data() + std::size_t{y} * src_w * 3);
  }
  const auto dw = static_cast<std::uint32_t>(right - left), dh = static_cast<std::uint32_t>(bottom - top);
  const imaging::RgbPicture resized = imaging::resize::resize_rgb(std::move(part), dw, dh);
  const auto ox = static_cast<std::uint32_t>(left), oy = static_cast<std::uint32_t>(top);
  for (std::uint32_t y = 0; y < dh; ++y) {
    std::copy_n(resized.pixels.data() + std::size_t{y} * dw * 3, std::size_t{dw} * 3,
                out.pixels.data() + (std::size_t{oy + y} * width + ox) * 3);
  }
  return out;
}

}  // namespace

// The larger side ratio is the scale, so the window never exceeds the source. 6000 x 4000 into
// 1000 x 1000 gives max(1/6, 1/4) = 0.25 and a 4000 x 4000 window; with the default focus, x is
// 3000 - 2000 = 1000 and y is 2000 - 2000 = 0.
CropWindow cover_crop_at(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t target_width,
                         std::uint32_t target_height, std::optional<CropFocus> focus) {
  const std::uint32_t sw = std::max(source_width, 1u), sh = std::max(source_height, 1u);
  const double scale = std::max(static_cast<double>(target_width) / sw, static_cast<double>(target_height) / sh);
  const auto side = [](double v, std::uint32_t limit) {
    // Keeps each side between 1 and the source's, so that sw - ww and sh - wh below cannot wrap.
    std::uint32_t s = sat_u32(round_half(v));
    if (s == 0) s = 1;
    return std::min(s, limit);
  };
  const std::uint32_t ww = side(target_width / scale, sw), wh = side(target_height / scale, sh);
  const CropFocus f = focus.value_or(CropFocus{});
  const double x = round_half(sw * static_cast<double>(f.x) - 0.5 * ww);
  const double y = round_half(sh * static_cast<double>(f.y) - f.anchor * wh);
  // A focus near the edge slides the window back inside instead of shrinking it. NaN is replaced
  // first because clamp would hand it on to the integer cast.
  const auto place = [](double v, std::uint32_t room) {
    return static_cast<std::uint32_t>(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, static_cast<double>(room)));
  };
  return {place(x, sw - ww), place(y, sh - wh), ww, wh};
}

Result<imaging::RgbPicture> load_photo(const std::filesystem::path& path, std::uint32_t longest_edge) {
  const std::string name = path.filename().string();
  std::string extension;
  const auto dot = name.rfind('.');
  // A leading dot does not start an extension: ".jpg" yields none, "a.b.jpg" yields "jpg".
  if (dot != std::string::npos && dot != 0 && name != "..") extension = name.substr(dot + 1);
  exports::jpeg::ExportSource source;
  source.path = path;
  source.extension = extension;
  auto pixels = exports::jpeg::source_pixels(source, longest_edge);
  if (!pixels) return fail(pixels.error());
  return std::move(pixels->image);
}

std::string long_date(std::string_view date) {
  // "%Y-%m-%d": digits, a dash, one or two digits, a dash, one or two digits.
  int y = 0, m = 0, d = 0;
  std::size_t i = 0;
  // Reads a number at i and moves i past it. A sign is accepted for the year alone, the one call
  // with max_digits above 2; the digit cap keeps the value from overflowing.
  const auto number = [&](int& out, std::size_t min_digits, std::size_t max_digits) {
    std::size_t n = 0;
    bool negative = false;
    if (max_digits > 2 && i < date.size() && (date[i] == '+' || date[i] == '-')) {
      negative = date[i] == '-';
      ++i;
    }
    out = 0;
    while (i < date.size() && n < max_digits && date[i] >= '0' && date[i] <= '9') {
      out = out * 10 + (date[i] - '0');
      ++i;
      ++n;
    }
    if (negative) out = -out;
    return n >= min_digits;
  };
  // The order of the tests matters: a size check comes before each date[i++] that reads and skips
  // a dash. The last test refuses trailing text such as a time of day.
  const bool ok = number(y, 1, 4) && i < date.size() && date[i++] == '-' && number(m, 1, 2) && i < date.size() &&
                  date[i++] == '-' && number(d, 1, 2) && i == date.size();
  static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes kDays. February passes with 29 here and the leap test
  // below settles it: 2024-02-29 is worded, 2026-02-29 comes back unchanged.
  if (!ok || m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return std::string(date);
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (m == 2 && d == 29 && !leap) return std::string(date);
  static constexpr const char* kEnglish[12] = {"January", "February", "March",     "April",   "May",      "June",
                                               "July",    "August",   "September", "October", "November", "December"};
  static constexpr const char* kIndonesian[12] = {"Januari",   "Februari", "Maret",    "April",
                                                  "Mei",       "Juni",     "Juli",     "Agustus",
                                                  "September", "Oktober",  "November", "Desember"};
  return std::to_string(d) + " " + tr(kEnglish[m - 1], kIndonesian[m - 1]) + " " + std::to_string(y);
}

// Tests 24 x 24 points at cell centres and wants 90 percent of those on the canvas under nearly
// opaque frame, so a box wholly on the canvas needs 519 of 576. Points off the canvas drop out of
// both counts, and a box without a point on it is not hidden.
bool hidden_under(const RgbaPicture& frame, const Placement& frame_placement, const tpl::Rect& box,
                  const Placement& placement, std::uint32_t width, std::uint32_t height, float frame_opacity) {
  if (frame.width == 0 || frame.height == 0) return false;
  const auto frame_inverse = frame_placement.transform.inverted();
  std::size_t on_canvas = 0, covered = 0;
  for (int row = 0; row < 24; ++row) {
    for (int col = 0; col < 24; ++col) {
      double px = static_cast<double>(box.x) + (col + 0.5) / 24 * box.w;
      double py = static_cast<double>(box.y) + (row + 0.5) / 24 * box.h;
      if (placement.turn == 2) {
        double x = px * width, y = py * height;
        placement.transform.map(x, y);
        px = x / width;
        py = y / height;
      }
      if (!(px >= 0 && px <= 1 && py >= 0 && py <= 1)) continue;
      ++on_canvas;
      double fx = px, fy = py;
      if (!frame_placement.transform.is_identity()) {
        // With a frame transform that has no inverse, the point still counts as on the canvas but
        // not as covered; the same goes for a point that maps outside the frame picture.
        if (!frame_inverse) continue;
        double x = fx * width, y = fy * height;
        frame_inverse->map(x, y);
        fx = x / width;
        fy = y / height;
        if (!(fx >= 0 && fx <= 1 && fy >= 0 && fy <= 1)) continue;
      }
      const std::uint32_t c = std::min(static_cast<std::uint32_t>(fx * frame.width), frame.width - 1);
      const std::uint32_t r = std::min(static_cast<std::uint32_t>(fy * frame.height), frame.height - 1);
      const float alpha = frame.rgba[(std::size_t{r} * frame.width + c) * 4 + 3];
      // Alpha 255 at opacity 0.98 gives 249.9 and does not count; at 0.99 it gives 252.45 and
      // does.
      if (alpha * frame_opacity >= 250.f) ++covered;
    }
  }
  return on_canvas > 0 && static_cast<double>(covered) >= 0.9 * static_cast<double>(on_canvas);
}

Result<Compositor> Compositor::new_with(tpl::Template tmpl, const tpl::TemplateLimits& limits,
                                        std::optional<EventArg> event, std::optional<std::filesystem::path> logo) {
  if (auto valid = tmpl.validate_with(limits); !valid) return fail(valid.error());
  const std::uint32_t width = tpl::pixel_side(tmpl.canvas.width_mm, tmpl.canvas.dpi);
  const std::uint32_t height = tpl::pixel_side(tmpl.canvas.height_mm, tmpl.canvas.dpi);
  assert(width >= 1 && height >= 1 && "a canvas is at least a pixel");

  const tpl::Layer* first_logo = nullptr;
  const tpl::Layer* first_frame = nullptr;
  for (const tpl::Layer& layer : tmpl.layers) {
    if (!first_logo && element_of<tpl::LogoItem>(layer)) first_logo = &layer;
    if (!first_frame && element_of<tpl::FrameItem>(layer)) first_frame = &layer;
  }
  std::optional<RgbaPicture> logo_picture, frame_picture;
  if (limits.logo_and_frame) {
    std::optional<std::string> logo_path;
    // The caller's logo wins over the image of the first logo layer. It is read even when the
    // template has no logo layer, so an unreadable file fails the build then too.
    if (logo) {
      logo_path = logo->string();
    } else if (first_logo && element_of<tpl::LogoItem>(*first_logo)->image) {
      logo_path = *element_of<tpl::LogoItem>(*first_logo)->image;
    }
    if (logo_path) {
      auto read = read_picture(*logo_path);
      if (!read) return fail(read.error());
      logo_picture = std::move(*read);
    }
    if (first_frame) {
      auto read = read_picture(element_of<tpl::FrameItem>(*first_frame)->path);
      if (!read) return fail(read.error());
      frame_picture = std::move(*read);
    }
  }

  auto canvas = Pixmap::make(width, height);
  if (!canvas) return fail(CoreError::other("booth canvas cannot be allocated"));
  if (const auto* bg = std::get_if<tpl::ColorBackground>(&tmpl.background)) {
    const tpl::Rgba c = tpl::parse_color(bg->color).value_or(tpl::Rgba{255, 255, 255, 255});
    for (std::size_t i = 0; i < canvas->data.size(); i += 4) {
      canvas->data[i] = c.b;
      canvas->data[i + 1] = c.g;
      canvas->data[i + 2] = c.r;
      canvas->data[i + 3] = 255;
    }
    // The gradient goes over the solid colour, which therefore remains when no gradient paint can
    // be made.
    if (bg->gradient) {
      if (auto g = paint::gradient_paint(*bg->gradient, 0, 0, width, height, Transform{}, 1.f)) {
        if (auto rect = outline::rounded_rect(0, 0, static_cast<float>(width), static_cast<float>(height), 0)) {
          fill_path(*canvas, *rect, Transform{}, Paint{*g}, false);
        }
      }
    }
  } else {
    auto rgb = picture_background(std::get<tpl::ImageBackground>(tmpl.background), width, height);
    if (!rgb) return fail(rgb.error());
    // Turns RGB into the canvas's blue, green, red, alpha order. The loop is bounded by the canvas
    // alone and relies on picture_background returning exactly width x height pixels.
    for (std::size_t p = 0, q = 0; q < canvas->data.size(); p += 3, q += 4) {
      canvas->data[q] = rgb->pixels[p + 2];
      canvas->data[q + 1] = rgb->pixels[p + 1];
      canvas->data[q + 2] = rgb->pixels[p];
      canvas->data[q + 3] = 255;
    }
  }
  assert(canvas->data.size() == std::size_t{width} * height * 4 && "four bytes per pixel");

  EventTexts texts;
  if (event && limits.event_texts) {
    std::string name = event->name;
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!name.empty() && space(name.back())) name.pop_back();
    std::size_t lead = 0;
    while (lead < name.size() && space(name[lead])) ++lead;
    texts.texts = std::make_pair(name.substr(lead), long_date(event->date));
  }
  texts.logo_shown = logo_picture.has_value() && first_logo && !first_logo->hidden;

  Compositor c;
  c.prepared_.reserve(tmpl.layers.size());
  for (std::size_t i = 0; i < tmpl.layers.size(); ++i) {
    auto p = prepare(tmpl, i, tmpl.layers[i], width, height, texts, logo_picture ? &*logo_picture : nullptr,
                     frame_picture ? &*frame_picture : nullptr);
    if (!p) return fail(p.error());
    c.prepared_.push_back(std::move(*p));
  }
  for (std::size_t i = 0; i < tmpl.layers.size(); ++i) {
    if (element_of<tpl::FrameItem>(tmpl.layers[i]) && !tmpl.layers[i].hidden) {
      c.frame_layer_ = i;
      break;
    }
  }
  const std::size_t n = std::min(tmpl.layers.size(), c.prepared_.size());
  c.lifted_.assign(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    const auto* place = element_of<tpl::PhotoSlot>(tmpl.layers[i]);
    // A place can be lifted only when it is shown and comes before the first shown frame in layer
    // order.
    if (!place || !frame_picture || !c.frame_layer_ || i >= *c.frame_layer_ || tmpl.layers[i].hidden) continue;
    const Prepared& frame = c.prepared_[*c.frame_layer_];
    c.lifted_[i] = hidden_under(*frame_picture, frame.placement, place->rect, c.prepared_[i].placement, width, height,
                                tmpl.layers[*c.frame_layer_].opacity);
  }
  // The move comes last because the loops above still read tmpl.layers.
  c.template_value_ = std::move(tmpl);
  c.canvas_ = std::move(*canvas);
  return c;
}

}  // namespace bfx_core::booth::compose
