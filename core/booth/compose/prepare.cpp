/*
 * Turns one template layer into a Prepared: its placement in canvas pixels, its effects and a
 * painting ready to be drawn. prepare places the layer, reads an image layer's file, works out the
 * effects and their margin, and then hands everything to the painting_of overload for the
 * element's kind. The margin has to be known before painting, because it widens the area for which
 * pictures are resampled. Shapes, lines, text and pictures are wrapped with their effects at the
 * end, while a photo slot stays bare beside the effects kept in the result.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "core/booth/compose/compositor.hpp"
#include "core/booth/compose/numbers.hpp"
#include "core/booth/compose/text.hpp"
#include "core/export/watermark.hpp"
#include "core/util/overloaded.hpp"

namespace bfx_core::booth::compose {

using namespace num;

namespace {

// Millimetres to pixels at 25.4 mm to the inch: 12.7 mm at 300 dpi is 150 pixels.
float px(std::uint32_t dpi, float mm) { return static_cast<float>(dpi) * (mm / 25.4f); }

// Rect values are fractions of the canvas, so 0.5 of a 1200-pixel width is 600. The box itself is
// stored unrotated; rotation and flips live in the transform.
Placement place(const tpl::Rect& rect, const tpl::Layer& layer, std::uint32_t width, std::uint32_t height) {
  Placement p;
  p.x = rect.x * static_cast<float>(width);
  p.y = rect.y * static_cast<float>(height);
  p.w = rect.w * static_cast<float>(width);
  p.h = rect.h * static_cast<float>(height);
  float r = std::fmod(layer.rotation, 360.f);
  // fmod keeps the sign, so -90 arrives as -90 and becomes 270 here.
  if (r < 0) r += 360.f;
  float cos = 1, sin = 0;
  // Quarter turns get exact sines and cosines. A computed sine of 180 degrees would be slightly
  // off zero, and the turn below would then be classed as a rotation.
  if (r == 0) {
  } else if (r == 90) {
    cos = 0;
    sin = 1;
  } else if (r == 180) {
    cos = -1;
  } else if (r == 270) {
    cos = 0;
    sin = -1;
  } else {
    constexpr double kPi = 3.14159265358979323846;
    cos = static_cast<float>(std::cos(static_cast<double>(r) * kPi / 180.0));
    sin = static_cast<float>(std::sin(static_cast<double>(r) * kPi / 180.0));
  }
  const float fx = layer.flip_x ? -1.f : 1.f, fy = layer.flip_y ? -1.f : 1.f;
  Transform m{cos * fx, -sin * fy, sin * fx, cos * fy, 0, 0};
  const float cx = p.x + p.w / 2, cy = p.y + p.h / 2;
  // The translation holds the box's centre still. For a horizontal mirror with cx = 200, tx = 200
  // + 200 = 400, so x = 100 lands on 300.
  m.tx = cx - (m.sx * cx + m.kx * cy);
  m.ty = cy - (m.ky * cx + m.sy * cy);
  p.transform = m;
  // 0 is upright, 1 is mirrored horizontally and 2 is any turn with a non-zero sine, 90 degrees
  // included. A half turn with flip_x gives turn 0 and y_reversed, the same picture as a vertical
  // mirror.
  p.turn = sin != 0 ? 2 : (m.sx < 0 ? 1 : 0);
  p.y_reversed = m.sy < 0;
  return p;
}

// A layer's box; the frame's is the whole canvas.
const tpl::Rect& rect_of(const tpl::Element& e) {
  // Static because a reference to it is returned; the other kinds return a reference into the
  // element, valid as long as the element is.
  static const tpl::Rect kWhole{0, 0, 1, 1};
  using R = const tpl::Rect&;
  return std::visit(
      util::overloaded{
          [](const tpl::PhotoSlot& i) -> R { return i.rect; }, [](const tpl::Shape& i) -> R { return i.rect; },
          [](const tpl::TextItem& i) -> R { return i.rect; }, [](const tpl::ImageItem& i) -> R { return i.rect; },
          [](const tpl::LogoItem& i) -> R { return i.rect; }, [](const tpl::FrameItem&) -> R { return kWhole; }},
      e);
}

// Fills in the outline and its share of the margin only. prepare adds the shadow afterwards, since
// its offset depends on the placement's transform, and it adds to the margin set here.
std::optional<PreparedEffects> prepared_effects(const tpl::Layer& layer, std::uint32_t dpi) {
  if (!layer.effects || (!layer.effects->shadow && !layer.effects->outline)) return std::nullopt;
  PreparedEffects e;
  float margin = 0;
  if (const auto& o = layer.effects->outline) {
    e.outline = PreparedEffects::Outline{color(o->color), px(dpi, o->width_mm)};
    margin += std::max(e.outline->width, 0.f);
  }
  e.margin = margin;
  return e;
}

// Only a dashed stroke gets an inset path. A solid one leaves it empty, as does a dashed one whose
// inset cannot be built.
ShapeStroke inside(const tpl::Stroke& stroke, bool mask, std::uint8_t kind, float width, float radius,
                   const Placement& box) {
  ShapeStroke s;
  if (stroke.dash) {
    if (auto segs = outline::inset(mask, kind, box.x, box.y, box.w, box.h, radius, width))
      s.inset = outline::to_path(*segs);
  }
  s.color = color(stroke.color);
  s.width = width;
  s.dash = stroke.dash;
  s.cap = stroke.cap;
  s.join = stroke.join;
  return s;
}

Painting shape_painting(const tpl::Shape& shape, const Placement& p, std::uint32_t dpi) {
  const float radius = px(dpi, shape.radius_mm);
  if (shape.shape == tpl::ShapeKind::Line) {
    if (!shape.stroke) return NoPainting{};
    const float w = px(dpi, shape.stroke->width_mm);
    LinePainting line;
    line.pen = paint::pen(*shape.stroke, w);
    line.color = color(shape.stroke->color);
    // How far the line's bounds reach beyond its ends and sides. An unset join counts as a miter.
    // At w = 10 with a miter the reach is max(30, 21) = 30; at w = 0.5 the added pixel wins,
    // max(1.5, 2) = 2.
    const float k = shape.stroke->join.value_or(tpl::StrokeJoin::Miter) == tpl::StrokeJoin::Miter ? 2.f : 0.5f;
    float reach = std::max(3 * w, k * w + 1);
    if (std::isnan(reach)) reach = 3 * w;
    const float ly = p.y + p.h / 2;
    const Bounds b{p.x - reach, ly - reach, p.x + p.w + reach, ly + reach};
    if (b.valid()) line.bounds = b;
    if (shape.start_marker || shape.end_marker) {
      const paint::LineParts parts = paint::line_parts(shape.start_marker, shape.end_marker, p.w, p.h, w);
      // The marker parts are laid out from the box's corner at zero, so each is shifted to the
      // placement. The segments are taken by value, which leaves parts unchanged.
      const auto moved = [&](Segs s) {
        for (PathSeg& seg : s) {
          for (auto& pt : seg.p) {
            pt.x += p.x;
            pt.y += p.y;
          }
        }
        return outline::to_path(s);
      };
      if (parts.shaft) {
        const double yc = static_cast<double>(p.y) + static_cast<double>(p.h) / 2;
        line.shaft = outline::to_path({{PathSeg::Kind::MoveTo, {{p.x + parts.shaft_from, yc}, {}, {}}},
                                       {PathSeg::Kind::LineTo, {{p.x + parts.shaft_to, yc}, {}, {}}}});
      }
      for (const Segs& s : parts.fills) {
        if (auto path = moved(s)) line.fills.push_back(std::move(*path));
      }
      for (const Segs& s : parts.strokes) {
        if (auto path = moved(s)) line.strokes.push_back(std::move(*path));
      }
      line.marker_width = w;
    } else {
      line.shaft = outline::shape(tpl::ShapeKind::Line, p.x, p.y, p.w, p.h, radius);
    }
    return line;
  }
  ShapePainting s;
  std::optional<Path> path;
  // A free path is stroked along its centre line, while the other shapes get the stroke built by
  // inside. A Path shape with no path data takes the second branch.
  if (shape.shape == tpl::ShapeKind::Path && shape.path) {
    path = outline::path(*shape.path, p.x, p.y, p.w, p.h);
    if (shape.stroke)
      s.stroke = CentredStroke{paint::pen(*shape.stroke, px(dpi, shape.stroke->width_mm)), color(shape.stroke->color)};
  } else {
    path = outline::shape(shape.shape, p.x, p.y, p.w, p.h, radius);
    if (shape.stroke) {
      s.stroke = inside(*shape.stroke, false, static_cast<std::uint8_t>(shape.shape), px(dpi, shape.stroke->width_mm),
                        radius, p);
    }
  }
  if (shape.fill) {
    // A gradient counts only when a fill is also set, and it then replaces the flat colour. If the
    // placement yields no rectangle, the fill stays empty.
    if (shape.gradient) {
      if (auto box = p.rect()) s.fill = GradientFill{*shape.gradient, *box};
    } else {
      s.fill = color(*shape.fill);
    }
  }
  s.even_odd = shape.shape == tpl::ShapeKind::Path && shape.path && shape.path->even_odd;
  // With neither fill nor stroke there is nothing to draw, even if the outline is good.
  if (!path || (std::holds_alternative<std::monostate>(s.fill) && std::holds_alternative<std::monostate>(s.stroke))) {
    return NoPainting{};
  }
  s.outline = std::move(*path);
  return s;
}

}  // namespace

// Text that does not parse becomes opaque black instead of an error. Channels are scaled to 0 to
// 1, so 51 becomes 0.2.
paint::Color color(std::string_view text) {
  const auto c = tpl::parse_color(text);
  if (!c) return {0, 0, 0, 1};
  return {c->r / 255.f, c->g / 255.f, c->b / 255.f, c->a / 255.f};
}

// Fits a pw by ph picture whole inside the box, centred. 400 by 200 in a 100 by 100 box scales by
// min(0.25, 0.5) = 0.25, giving 100 by 50 placed 25 down. A zero side divides as 1 but still
// yields a zero extent.
std::optional<Bounds> contained(double pw, double ph, const Placement& box) {
  const double w = pw == 0 ? 1 : pw, h = ph == 0 ? 1 : ph;
  const double a = box.w / w, b = box.h / h;
  const double s = std::isnan(a) ? b : std::min(a, b);
  const double sw = pw * s, sh = ph * s;
  const double left = box.x + (box.w - sw) * 0.5, top = box.y + (box.h - sh) * 0.5;
  const double right = left + sw, bottom = top + sh;
  // Checked in double, before the narrowing to float, so that infinite, reversed or oversized
  // boxes are refused first.
  if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom))
    return std::nullopt;
  if (!(left <= right) || !(top <= bottom) || !(right - left < FLT_MAX) || !(bottom - top < FLT_MAX))
    return std::nullopt;
  return Bounds{static_cast<float>(left), static_cast<float>(top), static_cast<float>(right),
                static_cast<float>(bottom)};
}

namespace {

// What every kind's painting reads besides its element.
struct PaintInputs {
  const Placement& p;
  std::uint32_t dpi;
  std::size_t index;
  std::uint32_t width, height;
  float picture_opacity;
  const Bounds& allowed;
  const EventTexts& texts;
  const RgbaPicture* image;  // an image layer's picture, read before
  const RgbaPicture* logo;
  const RgbaPicture* frame;
};

// No photo pixels are involved yet: the painting holds the slot's outline and the layer's index. A
// cut-out slot gets no border, even if one is set.
Painting painting_of(const tpl::PhotoSlot& slot, const PaintInputs& c) {
  const Placement& p = c.p;
  const float radius = px(c.dpi, slot.radius_mm);
  auto path = outline::photo(slot.mask, p.x, p.y, p.w, p.h, radius);
  if (!path) return NoPainting{};
  PhotoPainting photo;
  photo.outline = std::move(*path);
  photo.layer = c.index;
  if (slot.border && !slot.cutout) {
    photo.border =
        inside(*slot.border, true, static_cast<std::uint8_t>(slot.mask), px(c.dpi, slot.border->width_mm), radius, p);
  }
  return photo;
}

Painting painting_of(const tpl::Shape& shape, const PaintInputs& c) { return shape_painting(shape, c.p, c.dpi); }

Painting painting_of(const tpl::TextItem& text, const PaintInputs& c) {
  return text_painting(text, c.p, c.dpi, c.texts, c.width, c.height);
}

Painting painting_of(const tpl::ImageItem& item, const PaintInputs& c) {
  const Placement& p = c.p;
  // Safe to dereference because prepare returns early when an image layer's file cannot be read.
  const RgbaPicture& image = *c.image;
  const double pw = image.width, ph = image.height, W = p.w, H = p.h;
  Window window;
  std::optional<Bounds> box;
  if (item.crop) {
    const tpl::Rect& r = *item.crop;
    // The crop rectangle is in fractions of the box, and the picture is scaled to cover it,
    // centred. A 400 by 400 image in a 200 by 100 box with crop x 0.25, y 0, w 0.5, h 1 gives s =
    // 0.25 and ox = 50, so the window is {-200, 0, 800, 400}. resample pads the parts outside the
    // image. The tiny third value keeps s above zero for the divisions.
    const double s = std::max({r.w * W / pw, r.h * H / ph, 2.2250738585072014e-308});
    const double ox = (r.w * W - pw * s) / 2 + r.x * W, oy = (r.h * H - ph * s) / 2 + r.y * H;
    window = {-ox / s, -oy / s, W / s, H / s};
    box = p.rect();
  } else if (item.fit == tpl::ImageFit::Cover) {
    // The cover crop takes whole-pixel sides, rounded and held to at least 1; a NaN side also
    // becomes 1.
    const auto side = [](double v) {
      const double r = std::floor(v + 0.5);
      return static_cast<std::uint32_t>(std::clamp(std::isnan(r) ? 1.0 : r, 1.0, 4294967295.0));
    };
    const CropWindow crop = cover_crop_at(image.width, image.height, side(W), side(H), std::nullopt);
    window = {static_cast<double>(crop.x), static_cast<double>(crop.y), static_cast<double>(crop.width),
              static_cast<double>(crop.height)};
    box = p.rect();
  } else {
    box = contained(pw, ph, p);
    window = {0, 0, pw, ph};
  }
  if (!box || !box->valid()) return NoPainting{};
  // The clip follows the picture's own box, so when the picture is fitted whole the rounded
  // corners sit on it and not on the layer's larger box.
  auto clip = outline::photo(item.mask, box->left, box->top, box->width(), box->height(), px(c.dpi, item.radius_mm));
  if (!clip) return NoPainting{};
  return picture_painting(image, window, *box, std::move(*clip), p, c.picture_opacity, c.allowed);
}

// The logo fitted inside its box; none read, nothing drawn.
Painting painting_of(const tpl::LogoItem&, const PaintInputs& c) {
  if (!c.logo) return NoPainting{};
  const Placement& p = c.p;
  const double pw = c.logo->width, ph = c.logo->height;
  // Taking at least 1 for each side avoids a division by zero for an empty logo.
  const double s = std::min(p.w / std::max(pw, 1.0), p.h / std::max(ph, 1.0));
  const double left = p.x + (p.w - pw * s) / 2, top = p.y + (p.h - ph * s) / 2;
  const Bounds box{static_cast<float>(left), static_cast<float>(top), static_cast<float>(left + pw * s),
                   static_cast<float>(top + ph * s)};
  if (!box.valid()) return NoPainting{};
  auto clip = outline::rounded_rect(box.left, box.top, box.width(), box.height(), 0);
  if (!clip) return NoPainting{};
  return picture_painting(*c.logo, {0, 0, pw, ph}, box, std::move(*clip), p, c.picture_opacity, c.allowed);
}

// The frame stretched over the canvas.
Painting painting_of(const tpl::FrameItem&, const PaintInputs& c) {
  if (!c.frame) return NoPainting{};
  const Bounds box{0, 0, static_cast<float>(c.width), static_cast<float>(c.height)};
  auto clip = outline::rounded_rect(0, 0, box.right, box.bottom, 0);
  if (!clip) return NoPainting{};
  // Each axis scales by itself, so a frame of other proportions is distorted to fill the canvas.
  return picture_painting(*c.frame, {0, 0, static_cast<double>(c.frame->width), static_cast<double>(c.frame->height)},
                          box, std::move(*clip), c.p, c.picture_opacity, c.allowed);
}

}  // namespace

Result<Prepared> prepare(const tpl::Template& tmpl, std::size_t index, const tpl::Layer& layer, std::uint32_t width,
                         std::uint32_t height, const EventTexts& texts, const RgbaPicture* logo,
                         const RgbaPicture* frame) {
  const std::uint32_t dpi = tmpl.canvas.dpi;
  Prepared out;
  out.placement = place(rect_of(layer.element), layer, width, height);
  out.opacity = layer.opacity;
  const Placement& p = out.placement;

  std::optional<RgbaPicture> image;
  if (const auto* item = std::get_if<tpl::ImageItem>(&layer.element)) {
    // Read before the hidden test below, so an unreadable file fails the call even for a layer
    // that would not be drawn.
    auto read = exports::watermark::load_logo(item->path);
    if (!read) return fail(read.error());
    image = RgbaPicture{read->width, read->height, std::move(read->rgba)};
  }
  // !(opacity > 0) also catches NaN. Such a layer still returns its placement and opacity.
  if (layer.hidden || !(layer.opacity > 0)) {
    out.painting = NoPainting{};
    return out;
  }

  out.effects = prepared_effects(layer, dpi);
  if (out.effects && layer.effects->shadow) {
    const tpl::TextShadow& s = *layer.effects->shadow;
    PreparedEffects::Shadow shadow;
    shadow.color = color(s.color);
    shadow.blur = px(dpi, s.blur_mm) * 0.5f;
    const float ox = px(dpi, s.x_mm), oy = px(dpi, s.y_mm);
    // The offset turns and mirrors with the layer: after a half turn, (5, 3) becomes (-5, -3).
    shadow.dx = round_i32(p.transform.sx * ox + p.transform.kx * oy);
    shadow.dy = round_i32(p.transform.ky * ox + p.transform.sy * oy);
    out.effects->shadow = shadow;
    // The margin covers the larger offset, three blur lengths and one spare pixel. An outline of
    // 4, offsets 6 and -8 and a blur of 2.5 give 4 + 8 + 8 + 1 = 21. The offsets go to double
    // before abs, since the lowest 32-bit integer has no positive counterpart.
    out.effects->margin += static_cast<float>(std::max(std::abs(static_cast<double>(shadow.dx)),
                                                       std::abs(static_cast<double>(shadow.dy)))) +
                           std::ceil(3 * std::max(shadow.blur, 0.f)) + 1;
  }
  const float pad = out.effects ? std::ceil(std::max(out.effects->margin, 0.f)) : 0.f;
  // Content just off the canvas can still throw a shadow or outline onto it, so pictures keep
  // their pixels this far out.
  const Bounds allowed{-pad, -pad, static_cast<float>(width) + pad, static_cast<float>(height) + pad};
  // With effects the picture's pixels stay at full strength and the opacity is left in
  // out.opacity; without them it is multiplied into the pixels.
  const float picture_opacity = out.effects ? 1.f : layer.opacity;

  const PaintInputs inputs{p,    dpi,  index, width, height, picture_opacity, allowed, texts, image ? &*image : nullptr,
                           logo, frame};
  Painting painting = std::visit(util::overloaded{[&](const tpl::PhotoSlot& e) { return painting_of(e, inputs); },
                                                  [&](const tpl::Shape& e) { return painting_of(e, inputs); },
                                                  [&](const tpl::TextItem& e) { return painting_of(e, inputs); },
                                                  [&](const tpl::ImageItem& e) { return painting_of(e, inputs); },
                                                  [&](const tpl::LogoItem& e) { return painting_of(e, inputs); },
                                                  [&](const tpl::FrameItem& e) { return painting_of(e, inputs); }},
                                 layer.element);

  const bool wrappable =
      std::holds_alternative<ShapePainting>(painting) || std::holds_alternative<LinePainting>(painting) ||
      std::holds_alternative<TextPainting>(painting) || std::holds_alternative<PicturePainting>(painting);
  if (out.effects && wrappable) {
    EffectsPainting wrapper;
    // The inner painting is held by pointer because the wrapper is itself one of the kinds a
    // Painting can hold. The move empties painting, so wrappable must be worked out before it.
    wrapper.inner = std::make_unique<Painting>(std::move(painting));
    wrapper.effects = *out.effects;
    wrapper.cache = std::make_unique<EffectCache>();
    out.painting = std::move(wrapper);
  } else {
    out.painting = std::move(painting);
  }
  return out;
}

}  // namespace bfx_core::booth::compose
