/*
 * Paints the prepared layers onto a canvas in template order, with lifted layers held back until
 * the frame layer is down. Compositor::paint picks the route: an effects wrapper is baked whole, a
 * photo slot is cropped and placed first, and other kinds go straight to paint_on. Parts that
 * overlap under partial opacity are drawn at full strength into a temporary group, which is then
 * composited once. In the painting functions the placement's transform leads from layer to canvas,
 * and the separate transform argument leads from canvas to the pixmap being painted.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "core/booth/compose/compositor.hpp"
#include "core/booth/compose/effects.hpp"
#include "core/booth/compose/numbers.hpp"

namespace bfx_core::booth::compose {

using namespace num;

namespace {

// Replaces the alpha, so callers multiply in the colour's own alpha themselves. A NaN or infinite
// alpha gives 0 and the paint is invisible.
paint::Color with_alpha(paint::Color c, float alpha) {
  c.a = clamp01(alpha);
  return c;
}

// The device box of a group: floor/ceil of the bounds under `transform`,
// clipped to the target. None when empty or too large.
struct GroupBox {
  std::int32_t left = 0, top = 0;
  std::uint32_t width = 0, height = 0;
};

std::optional<GroupBox> group_box(const Bounds& rect, const Transform& transform, const Pixmap& target) {
  auto b = outline::bounds(rect, transform);
  if (!b) return std::nullopt;
  const double l = std::max(0.0, std::floor(static_cast<double>(b->left))),
               t = std::max(0.0, std::floor(static_cast<double>(b->top)));
  const double r = std::min(static_cast<double>(target.width), std::ceil(static_cast<double>(b->right)));
  const double btm = std::min(static_cast<double>(target.height), std::ceil(static_cast<double>(b->bottom)));
  // Clipping to the target has already bounded the numbers, so the casts below fit. Bounds of 10.2
  // to 20.1 give left 10 and width 11, which includes the partly covered pixels at both ends.
  if (!(r > l) || !(btm > t) || r - l > kMaxPixmapWidth) return std::nullopt;
  return GroupBox{static_cast<std::int32_t>(l), static_cast<std::int32_t>(t), static_cast<std::uint32_t>(r - l),
                  static_cast<std::uint32_t>(btm - t)};
}

// Draws `parts` at full strength into a group over `rect` (already under
// the placement's transform) and composites it once with `opacity`.
template <class Parts>
void isolated(Pixmap& target, const Bounds& rect, const Transform& transform, float opacity, const Parts& parts) {
  // Drawing a half-transparent fill and stroke one after the other would let the fill show through
  // the stroke. In a group the stroke hides the fill first and the opacity applies to the result.
  // An empty box or a failed allocation draws nothing.
  auto box = group_box(rect, transform, target);
  if (!box) return;
  auto group = Pixmap::make(box->width, box->height);
  if (!group) return;
  // The shift is on the left, so it applies last. It is a whole number of pixels, so edges keep
  // their position within a pixel: with left = 10, x = 10.2 becomes 0.2 and draw_pixmap puts it
  // back at 10.
  parts(*group, Transform::translate(static_cast<float>(-box->left), static_cast<float>(-box->top)) * transform);
  draw_pixmap(target, *group, box->left, box->top, opacity);
}

// Gives none for an absent fill or a gradient that cannot be built, and callers then skip the
// fill. The transform is for gradients: identity where fill_path receives the layer's transform
// itself, the full device transform where the paint goes through a mask in stroke_inside.
std::optional<Paint> fill_paint(const Fill& fill, const Transform& transform, float opacity) {
  if (const auto* c = std::get_if<paint::Color>(&fill)) {
    return Paint{with_alpha(*c, clamp01(opacity) * c->a)};
  }
  if (const auto* g = std::get_if<GradientFill>(&fill)) {
    auto p =
        paint::gradient_paint(g->gradient, g->box.left, g->box.top, static_cast<double>(g->box.right) - g->box.left,
                              static_cast<double>(g->box.bottom) - g->box.top, transform, opacity);
    if (!p) return std::nullopt;
    return Paint{std::move(*p)};
  }
  return std::nullopt;
}

paint::Pen plain_pen(float width, paint::Cap cap, paint::Join join) {
  paint::Pen p;
  p.width = width;
  p.miter_limit = 4;
  p.cap = cap;
  p.join = join;
  return p;
}

std::optional<Bounds> grown(std::optional<Bounds> b, float by) {
  if (!b) return std::nullopt;
  Bounds g{b->left - by, b->top - by, b->right + by, b->bottom + by};
  // Finite edges can still lie so far apart that their float difference overflows to infinity, so
  // the sides are tested as well as the edges.
  if (!g.valid() || !(g.width() < FLT_MAX) || !(g.height() < FLT_MAX)) return std::nullopt;
  return g;
}

std::optional<Bounds> unite(std::optional<Bounds> a, std::optional<Bounds> b) {
  if (!a) return b;
  if (!b) return a;
  return Bounds{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
}

// Collects in canvas pixels whatever paint_text may touch. Glyphs grow by the outline's reach plus
// one pixel for soft edges; without glyph bounds there is no result, whatever the highlight or
// shadow.
std::optional<Bounds> text_bounds(const TextPainting& text, const Placement& placement) {
  const float g = 1 + (text.outline ? text.outline->second : 0.f);
  auto glyphs = grown(text.glyphs.bounds(), g);
  if (!glyphs) return std::nullopt;
  std::optional<Bounds> out = outline::bounds(*glyphs, placement.transform);
  if (text.highlight) {
    if (auto h = grown(text.highlight->first.bounds(), 1)) out = unite(out, outline::bounds(*h, placement.transform));
  }
  if (text.shadow) {
    // The shadow pixmap is positioned in canvas pixels already, so the placement's transform is
    // left out.
    const Bounds s{static_cast<float>(text.shadow->x), static_cast<float>(text.shadow->y),
                   static_cast<float>(static_cast<double>(text.shadow->x) + text.shadow->pixmap.width),
                   static_cast<float>(static_cast<double>(text.shadow->y) + text.shadow->pixmap.height)};
    if (s.valid()) out = unite(out, s);
  }
  return out;
}

// Paints from back to front: highlight, shadow, outline, glyphs. The two transforms arrive
// separately because the shadow takes the first one alone, and of that just the translation, so
// that transform must not scale or turn.
void paint_text(Pixmap& pixmap, const Transform& transform, const Transform& placement_transform,
                const TextPainting& text, float opacity) {
  const Transform M = transform * placement_transform;
  const float o = clamp01(opacity);
  if (text.highlight) {
    fill_path(pixmap, text.highlight->first, M, Paint{with_alpha(text.highlight->second, o * text.highlight->second.a)},
              false);
  }
  if (text.shadow) {
    draw_pixmap(pixmap, text.shadow->pixmap, round_i32(static_cast<double>(transform.tx) + text.shadow->x),
                round_i32(static_cast<double>(transform.ty) + text.shadow->y), opacity);
  }
  if (text.outline) {
    // The pen is centred on the glyph edge, so it is twice the wanted width and the fill painted
    // afterwards covers the inner half: an outline of 3 uses a pen of 6 and shows 3 outside.
    stroke_path(pixmap, text.glyphs, M, plain_pen(2 * text.outline->second, paint::Cap::Butt, paint::Join::Round),
                with_alpha(text.outline->first, o * text.outline->first.a));
  }
  fill_path(pixmap, text.glyphs, M, Paint{with_alpha(text.fill, o * text.fill.a)}, false);
}

// The stroke goes over the fill and covers its outer edge by half the pen width. Both parts get
// the same opacity, so a caller with partial opacity and both parts present must use a group and
// pass 1.
void shape_parts(Pixmap& pixmap, const Transform& T, const ShapePainting& shape, const CentredStroke& stroke,
                 float part_opacity) {
  if (auto p = fill_paint(shape.fill, Transform{}, part_opacity))
    fill_path(pixmap, shape.outline, T, *p, shape.even_odd);
  stroke_path(pixmap, shape.outline, T, stroke.pen, with_alpha(stroke.color, stroke.color.a * clamp01(part_opacity)));
}

void line_parts(Pixmap& pixmap, const Transform& T, const LinePainting& line) {
  paint::Color c = line.color;
  const bool finite = std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && c.r >= 0 && c.r <= 1 &&
                      c.g >= 0 && c.g <= 1 && c.b >= 0 && c.b <= 1;
  // The caller has moved the colour's alpha into the group's opacity; applying it here too would
  // count it twice.
  if (finite) c.a = 1;
  if (line.shaft) stroke_path(pixmap, *line.shaft, T, line.pen, c);
  for (const Path& f : line.fills) fill_path(pixmap, f, T, Paint{c}, false);
  for (const Path& s : line.strokes) {
    stroke_path(pixmap, s, T, plain_pen(line.marker_width, paint::Cap::Round, paint::Join::Round), c);
  }
}

std::optional<Bounds> box_of(const Placement& placement) {
  auto r = placement.rect();
  if (!r || !(r->width() < FLT_MAX) || !(r->height() < FLT_MAX)) return std::nullopt;
  return r;
}

}  // namespace

// The outline is in layer coordinates and needs the placement's transform. The picture's own
// transform already leads to the canvas, so adding the placement's would apply it twice.
void paint_picture(Pixmap& pixmap, const Transform& transform, const Placement& placement, const Path& outline,
                   const PlacedPicture& picture) {
  fill_path(pixmap, outline, transform * placement.transform,
            Paint{PicturePaint{&picture.pixmap, transform * picture.transform}}, false);
}

// Paints a fill and a stroke that stays within the outline. It works on two coverage masks, one
// for the shape and one for the stroke, and splits each pixel between them so that no seam shows
// where they meet. Callers pass a fresh group, as the stroke is added to what is there.
void stroke_inside(Pixmap& pixmap, const Path& outline, const Transform& transform, const std::optional<Paint>& fill,
                   const ShapeStroke& stroke) {
  const std::uint32_t W = pixmap.width, H = pixmap.height;
  Mask O = fill_coverage(W, H, outline, transform, false);
  Mask S{W, H, std::vector<std::uint8_t>(std::size_t{W} * H, 0)};
  // cairo flattens curves to a tolerance in device pixels, so the stroke
  // is laid at the device's resolution whatever the transform's scale.
  const double tolerance = 0.1;
  if (!stroke.dash) {
    // The pen is centred on the outline, so it is twice the stroke's width; the outer half is cut
    // off below by the shape's coverage.
    S = stroke_coverage(W, H, outline, transform, plain_pen(2 * stroke.width, paint::Cap::Butt, paint::Join::Miter),
                        tolerance);
  } else if (stroke.inset) {
    // Dashes run along the inset path at their true width. A doubled pen on the outline would
    // leave halves of round dots after the cut. With a dash but no inset path the stroke mask
    // stays empty.
    paint::Pen pen =
        plain_pen(stroke.width, *stroke.dash == tpl::StrokeDash::Dotted ? paint::Cap::Round : paint::Cap::Butt,
                  paint::Join::Miter);
    pen.dash = paint::dashes(stroke.dash, stroke.width);
    S = stroke_coverage(W, H, *stroke.inset, transform, pen, tolerance);
  }
  const float a = std::isfinite(stroke.color.a) ? stroke.color.a : 0.f;
  // The alpha as a byte, rounded: 0.5 gives 128.
  const auto k = static_cast<std::uint32_t>(std::trunc(std::clamp(a * 255.f + 0.5f, 0.f, 255.f)));
  for (std::size_t i = 0; i < O.data.size(); ++i) {
    // The stroke must be clipped before it is taken from the fill. It is then no larger than the
    // shape's coverage, so the subtraction cannot go below zero. With an opaque stroke, shape 255
    // and stroke 128 leave 127 for the fill, and the two add up to 255; at an edge with shape 128
    // and stroke 255 the stroke gets 128 and the fill 0.
    S.data[i] = static_cast<std::uint8_t>(div255(std::uint32_t{S.data[i]} * O.data[i]));
    O.data[i] = static_cast<std::uint8_t>(O.data[i] - div255(std::uint32_t{S.data[i]} * k));
  }
  if (fill) fill_through(pixmap, O, *fill, Blend::SourceOver);
  // Plus adds the two shares back together. Drawing the stroke over the fill instead would leave
  // the pixels they share slightly transparent.
  fill_through(pixmap, S, Paint{with_alpha(stroke.color, stroke.color.a)}, Blend::Plus);
}

void paint_on(Pixmap& pixmap, const Transform& transform, const Placement& placement, const Painting& painting,
              float opacity) {
  const Transform T = transform * placement.transform;
  const float op = opacity;
  if (const auto* shape = std::get_if<ShapePainting>(&painting)) {
    if (std::holds_alternative<std::monostate>(shape->stroke)) {
      if (auto p = fill_paint(shape->fill, Transform{}, op)) fill_path(pixmap, shape->outline, T, *p, shape->even_odd);
    } else if (const auto* centred = std::get_if<CentredStroke>(&shape->stroke)) {
      const bool has_fill = !std::holds_alternative<std::monostate>(shape->fill);
      // A single part can carry the opacity in its own paint; a group is needed only when fill and
      // stroke overlap.
      if (op < 1 && has_fill) {
        auto bounds = content_bounds(placement, painting);
        if (!bounds) return;
        // content_bounds already includes the placement's transform.
        isolated(pixmap, *bounds, transform, op, [&](Pixmap& group, const Transform& g) {
          shape_parts(group, g * placement.transform, *shape, *centred, 1.f);
        });
      } else {
        shape_parts(pixmap, T, *shape, *centred, op);
      }
    } else {
      const auto& stroke = std::get<ShapeStroke>(shape->stroke);
      auto box = box_of(placement);
      if (!box) return;
      auto rect = outline::bounds(*box, placement.transform);
      if (!rect) return;
      // An inside stroke goes through a group even at full opacity, because stroke_inside adds
      // onto an empty surface. Fill and stroke are drawn at full strength and the group carries
      // the layer's opacity.
      isolated(pixmap, *rect, transform, op, [&](Pixmap& group, const Transform& g) {
        const Transform gt = g * placement.transform;
        stroke_inside(group, shape->outline, gt, fill_paint(shape->fill, gt, 1.f), stroke);
      });
    }
    return;
  }
  if (const auto* line = std::get_if<LinePainting>(&painting)) {
    const float a = line->color.a;
    // A bare shaft has no markers to overlap, so its alpha goes directly into the stroke.
    if (line->fills.empty() && line->strokes.empty()) {
      if (line->shaft) stroke_path(pixmap, *line->shaft, T, line->pen, with_alpha(line->color, clamp01(op) * a));
      return;
    }
    // Layer opacity and colour alpha become one group opacity: 0.5 and 0.8 give 0.4. At 1 or more,
    // overlaps cannot show and the group is saved.
    const float e = op * a;
    if (e >= 1) {
      line_parts(pixmap, T, *line);
      return;
    }
    if (!line->bounds) return;
    auto rect = outline::bounds(*line->bounds, placement.transform);
    if (!rect) return;
    isolated(pixmap, *rect, transform, e,
             [&](Pixmap& group, const Transform& g) { line_parts(group, g * placement.transform, *line); });
    return;
  }
  if (const auto* text = std::get_if<TextPainting>(&painting)) {
    // Glyphs alone do not overlap other parts, so they can be painted directly at partial opacity.
    if (op >= 1 || (!text->outline && !text->highlight && !text->shadow)) {
      paint_text(pixmap, transform, placement.transform, *text, op);
      return;
    }
    auto bounds = text_bounds(*text, placement);
    if (!bounds) return;
    isolated(pixmap, *bounds, transform, op,
             [&](Pixmap& group, const Transform& g) { paint_text(group, g, placement.transform, *text, 1.f); });
    return;
  }
  if (const auto* pic = std::get_if<PicturePainting>(&painting)) {
    paint_picture(pixmap, transform, placement, pic->outline, pic->picture);
  }
}

// Gives the canvas area a painting may touch, with the placement's transform applied; isolated and
// effects::bake size their surfaces from it, so an estimate that is too small would cut the
// content off. Effects wrappers are peeled away, so the area is that of the bare content.
std::optional<Bounds> content_bounds(const Placement& placement, const Painting& painting) {
  const Painting* p = &painting;
  while (const auto* w = std::get_if<EffectsPainting>(p)) p = w->inner.get();
  if (std::holds_alternative<PhotoPainting>(*p) || std::holds_alternative<PicturePainting>(*p)) {
    auto box = box_of(placement);
    if (!box) return std::nullopt;
    return outline::bounds(*box, placement.transform);
  }
  if (const auto* shape = std::get_if<ShapePainting>(p)) {
    // Stays 0 for a stroke laid inside the outline, which cannot reach beyond it.
    float reach = 0;
    if (const auto* c = std::get_if<CentredStroke>(&shape->stroke)) {
      const float w = c->pen.width;
      if (c->pen.join == paint::Join::Miter) {
        // A miter limit of 4 lets a corner reach half of 4 widths from the path, plus one pixel
        // for soft edges: a pen of 10 needs 21. Round and bevel joins need half the width, 6, and
        // square caps half the diagonal of a square, about 8.1.
        reach = 2 * w + 1;
      } else if (c->pen.cap == paint::Cap::Square) {
        reach = std::max(w / 2 + 1, w * 0.70710677f + 1);
      } else {
        reach = w / 2 + 1;
      }
    }
    auto b = shape->outline.bounds();
    if (!b) return std::nullopt;
    Bounds g{b->left - reach, b->top - reach, b->right + reach, b->bottom + reach};
    if (!g.valid()) return std::nullopt;
    return outline::bounds(g, placement.transform);
  }
  if (const auto* line = std::get_if<LinePainting>(p)) {
    if (!line->bounds) return std::nullopt;
    return outline::bounds(*line->bounds, placement.transform);
  }
  if (const auto* text = std::get_if<TextPainting>(p)) return text_bounds(*text, placement);
  return std::nullopt;
}

// Takes the picture by value, because without a border the opacity is faded into its pixels. With
// a border, picture and border are joined in a group first and the opacity is applied once to
// both.
void paint_photo(Pixmap& canvas, const Transform& transform, const Placement& placement, const Path& outline,
                 const std::optional<ShapeStroke>& border, PlacedPicture picture, float opacity) {
  if (!border) {
    if (opacity < 1) fade(picture.pixmap.data, opacity);
    paint_picture(canvas, transform, placement, outline, picture);
    return;
  }
  auto box = placement.rect();
  if (!box) return;
  // These bounds include the placement's transform, so group_box receives just the remaining one.
  auto device = outline::bounds(*box, placement.transform);
  if (!device) return;
  auto gbox = group_box(*device, transform, canvas);
  if (!gbox) return;
  auto group = Pixmap::make(gbox->width, gbox->height);
  if (!group) return;
  const Transform T = Transform::translate(static_cast<float>(-gbox->left), static_cast<float>(-gbox->top)) * transform;
  const Paint fill{PicturePaint{&picture.pixmap, T * picture.transform}};
  stroke_inside(*group, outline, T * placement.transform, fill, *border);
  draw_pixmap(canvas, *group, gbox->left, gbox->top, opacity);
}

// Lifted layers are skipped in the main walk and painted right after the frame layer, in their own
// order. With layer 1 lifted and layer 2 the frame, layers 0 to 3 are painted as 0, 2, 1, 3.
void Compositor::paint_all(Pixmap& canvas, const PhotoLookup& photos, bool cache) const {
  for (std::size_t i = 0; i < prepared_.size(); ++i) {
    if (i < lifted_.size() && lifted_[i]) continue;
    paint(canvas, prepared_[i], photos, cache);
    if (frame_layer_ && i == *frame_layer_) {
      for (std::size_t j = 0; j < prepared_.size() && j < lifted_.size(); ++j) {
        if (lifted_[j]) paint(canvas, prepared_[j], photos, cache);
      }
    }
  }
}

void Compositor::paint(Pixmap& canvas, const Prepared& layer, const PhotoLookup& photos, bool cache) const {
  const std::uint32_t W = canvas_.width, H = canvas_.height;
  if (const auto* wrapper = std::get_if<EffectsPainting>(&layer.painting)) {
    // Bakes at full strength, and the layer's opacity is applied when the result is drawn. No
    // photo enters here, so a cached result suits renders with other photos.
    const auto make = [&]() -> std::optional<EffectLayer> {
      auto bounds = content_bounds(layer.placement, *wrapper->inner);
      if (!bounds) return std::nullopt;
      return effects::bake(
          [&](Pixmap& pixmap, const Transform& t) { paint_on(pixmap, t, layer.placement, *wrapper->inner, 1.f); },
          *bounds, wrapper->effects, W, H);
    };
    if (cache) {
      // Renders running at the same time share one bake: the first does the work and the others
      // wait. An empty result is remembered too and is not tried again.
      std::call_once(wrapper->cache->once, [&] { wrapper->cache->layer = make(); });
      if (wrapper->cache->layer) {
        draw_pixmap(canvas, wrapper->cache->layer->pixmap, wrapper->cache->layer->x, wrapper->cache->layer->y,
                    layer.opacity);
      }
    } else if (auto made = make()) {
      draw_pixmap(canvas, made->pixmap, made->x, made->y, layer.opacity);
    }
    return;
  }
  const auto* place = std::get_if<PhotoPainting>(&layer.painting);
  if (!place) {
    paint_on(canvas, Transform{}, layer.placement, layer.painting, layer.opacity);
    return;
  }
  const tpl::Layer& tl = template_value_.layers[place->layer];
  const auto* slot = std::get_if<tpl::PhotoSlot>(&tl.element);
  if (!slot) return;
  const Photo* photo = photos ? photos(place->layer, tl) : nullptr;
  // A slot without a photo is left unpainted, so the canvas behind it shows.
  if (!photo || !photo->pixels) return;
  const imaging::RgbPicture& px = *photo->pixels;
  const float pad = layer.effects ? std::ceil(std::max(layer.effects->margin, 0.f)) : 0.f;
  const Bounds allowed{-pad, -pad, static_cast<float>(W) + pad, static_cast<float>(H) + pad};
  if (px.width == 0 || px.height == 0) return;
  const double pw = layer.placement.w, ph = layer.placement.h;
  Window window;
  if (slot->crop) {
    const tpl::Rect& c = *slot->crop;
    // The same fit as in photo_part, here in photo pixels. A 3000 x 2000 photo in a 1000 x 1000
    // place with crop -0.25, 0, 1.5, 1 has s = 0.5 and ox = -250, so the window starts at 500 and
    // is 2000 wide. The tiny floor avoids division by zero.
    const double s = std::max({c.w * pw / px.width, c.h * ph / px.height, 2.2250738585072014e-308});
    const double ox = c.x * pw + (c.w * pw - px.width * s) / 2, oy = c.y * ph + (c.h * ph - px.height * s) / 2;
    window = {-ox / s, -oy / s, pw / s, ph / s};
  } else {
    const auto side = [](double v) {
      const double r = round_half(v);
      return static_cast<std::uint32_t>(std::clamp(std::isnan(r) ? 1.0 : r, 1.0, 4294967295.0));
    };
    // Follows the order of auto_crop: faces first, centred 40% down, then a finite focus point at
    // the middle, else no focus. Changing one place alone would make the two disagree on framing.
    std::optional<CropFocus> focus;
    if (!photo->faces.empty()) {
      float l = FLT_MAX, t = FLT_MAX, r = -FLT_MAX, b = -FLT_MAX;
      for (const tpl::Rect& f : photo->faces) {
        l = std::min(l, f.x);
        t = std::min(t, f.y);
        r = std::max(r, f.x + f.w);
        b = std::max(b, f.y + f.h);
      }
      focus = CropFocus{std::clamp((l + r) / 2, 0.f, 1.f), std::clamp((t + b) / 2, 0.f, 1.f), 0.4};
    } else if (photo->focus && std::isfinite(photo->focus->first) && std::isfinite(photo->focus->second)) {
      focus = CropFocus{std::clamp(photo->focus->first, 0.f, 1.f), std::clamp(photo->focus->second, 0.f, 1.f), 0.5};
    }
    const CropWindow c = cover_crop_at(px.width, px.height, side(pw), side(ph), focus);
    window = {static_cast<double>(c.x), static_cast<double>(c.y), static_cast<double>(c.width),
              static_cast<double>(c.height)};
  }
  PictureSource source;
  source.photo = &px;
  // A cutout is used when the slot wants one and the mask has an entry for each photo pixel;
  // otherwise the photo is drawn whole. The edge picture must match the photo's size too, and is
  // considered only together with a cutout.
  if (photo->cutout && slot->cutout && photo->cutout->size() == std::size_t{px.width} * px.height) {
    source.kind = PictureSource::Kind::Cutout;
    source.mask = photo->cutout.get();
    if (photo->edge && photo->edge->width == px.width && photo->edge->height == px.height)
      source.edge = photo->edge.get();
  }
  auto rect = layer.placement.rect();
  if (!rect) return;
  auto placed = picture(source, window, *rect, layer.placement, allowed);
  if (!placed) return;
  if (!layer.effects) {
    paint_photo(canvas, Transform{}, layer.placement, place->outline, place->border, std::move(*placed), layer.opacity);
    return;
  }
  auto bounds = content_bounds(layer.placement, layer.painting);
  if (!bounds) return;
  // Baked anew on each call, since the photo can differ between renders. Photo and border go in at
  // full strength, and the layer's opacity is applied to the finished layer, so effects and photo
  // fade together.
  auto baked = effects::bake(
      [&](Pixmap& pixmap, const Transform& t) {
        paint_photo(pixmap, t, layer.placement, place->outline, place->border, *placed, 1.f);
      },
      *bounds, *layer.effects, W, H);
  if (baked) draw_pixmap(canvas, baked->pixmap, baked->x, baked->y, layer.opacity);
}

}  // namespace bfx_core::booth::compose
