#include "core/booth/reader.hpp"

#include <fmt/format.h>

#include "core/util/unicode.hpp"

namespace bfx_core::booth::tpl {

std::string default_font() { return "dm-sans"; }

namespace {

using json::Entries;
using json::Kind;
using json::read_bool;
using json::read_f32;
using json::read_integer;
using json::read_list;
using json::read_record;
using json::read_string;
using json::read_variant;
using json::RecordShape;
using json::wrong_type;

template <std::size_t... I>
constexpr std::uint32_t bits() {
  return ((1u << I) | ... | 0u);
}

// A value that may be null (none) or the record read by `fn`.
template <class C, class F>
auto optional(C& c, F&& fn) -> std::optional<decltype(fn(c))> {
  if (c.take_null()) return std::nullopt;
  return fn(c);
}

template <class E, class C, std::size_t N>
E variant(C& c, const std::array<std::string_view, N>& names, std::string_view what, bool empty_map = true) {
  return static_cast<E>(read_variant(c, names, what, empty_map));
}

template <class C>
std::optional<std::string> optional_string(C& c) {
  return optional(c, [](C& v) { return read_string(v); });
}

// ---- small records ----

template <class C, class S>
Rect read_rect(S& s) {
  static constexpr std::array<std::string_view, 4> keys = {"x", "y", "w", "h"};
  Rect r;
  read_record<C>(s, RecordShape{"Rect", bits<0, 1, 2, 3>(), 4}, keys, [&](std::size_t i, C& v) {
    const float f = read_f32(v);
    switch (i) {
      case 0:
        r.x = f;
        break;
      case 1:
        r.y = f;
        break;
      case 2:
        r.w = f;
        break;
      default:
        r.h = f;
    }
  });
  return r;
}

template <class C>
Rect rect(C& c) {
  return read_rect<C>(c);
}

template <class C>
std::optional<Rect> optional_rect(C& c) {
  return optional(c, [](C& v) { return rect(v); });
}

template <class C>
Canvas canvas(C& c) {
  static constexpr std::array<std::string_view, 3> keys = {"widthMm", "heightMm", "dpi"};
  Canvas out;
  read_record<C>(c, RecordShape{"Canvas", bits<0, 1, 2>(), 3}, keys, [&](std::size_t i, C& v) {
    if (i == 0) out.width_mm = read_f32(v);
    if (i == 1) out.height_mm = read_f32(v);
    if (i == 2) out.dpi = read_integer<std::uint32_t>(v);
  });
  return out;
}

template <class C>
PhotoRef photo_ref(C& c) {
  static constexpr std::array<std::string_view, 1> keys = {"id"};
  PhotoRef out;
  read_record<C>(c, RecordShape{"PhotoRef", bits<0>(), 1}, keys,
                 [&](std::size_t, C& v) { out.id = read_integer<std::int64_t>(v); });
  return out;
}

template <class C>
GradientStop gradient_stop(C& c) {
  static constexpr std::array<std::string_view, 2> keys = {"color", "at"};
  GradientStop out;
  read_record<C>(c, RecordShape{"GradientStop", bits<0, 1>(), 2}, keys, [&](std::size_t i, C& v) {
    if (i == 0) out.color = read_string(v);
    if (i == 1) out.at = read_f32(v);
  });
  return out;
}

template <class C>
Gradient gradient(C& c) {
  static constexpr std::array<std::string_view, 3> keys = {"kind", "angle", "stops"};
  Gradient out;
  read_record<C>(c, RecordShape{"Gradient", bits<0, 1, 2>(), 3}, keys, [&](std::size_t i, C& v) {
    if (i == 0) out.kind = variant<GradientKind>(v, kGradientKindNames, "enum GradientKind");
    if (i == 1) out.angle = read_f32(v);
    if (i == 2) read_list(v, [&](C& stop) { out.stops.push_back(gradient_stop(stop)); });
  });
  return out;
}

template <class C>
std::optional<Gradient> optional_gradient(C& c) {
  return optional(c, [](C& v) { return gradient(v); });
}

template <class C>
Stroke stroke(C& c) {
  static constexpr std::array<std::string_view, 5> keys = {"color", "widthMm", "dash", "cap", "join"};
  Stroke out;
  read_record<C>(c, RecordShape{"Stroke", bits<0, 1>(), 2}, keys, [&](std::size_t i, C& v) {
    switch (i) {
      case 0:
        out.color = read_string(v);
        break;
      case 1:
        out.width_mm = read_f32(v);
        break;
      case 2:
        out.dash = optional(v, [](C& e) { return variant<StrokeDash>(e, kStrokeDashNames, "enum StrokeDash"); });
        break;
      case 3:
        out.cap = optional(v, [](C& e) { return variant<StrokeCap>(e, kStrokeCapNames, "enum StrokeCap"); });
        break;
      default:
        out.join = optional(v, [](C& e) { return variant<StrokeJoin>(e, kStrokeJoinNames, "enum StrokeJoin"); });
    }
  });
  return out;
}

template <class C>
std::optional<Stroke> optional_stroke(C& c) {
  return optional(c, [](C& v) { return stroke(v); });
}

template <class C>
TextShadow text_shadow(C& c) {
  static constexpr std::array<std::string_view, 4> keys = {"color", "blurMm", "xMm", "yMm"};
  TextShadow out;
  read_record<C>(c, RecordShape{"TextShadow", bits<0, 1, 2, 3>(), 4}, keys, [&](std::size_t i, C& v) {
    if (i == 0) {
      out.color = read_string(v);
      return;
    }
    const float f = read_f32(v);
    if (i == 1) out.blur_mm = f;
    if (i == 2) out.x_mm = f;
    if (i == 3) out.y_mm = f;
  });
  return out;
}

template <class C>
std::optional<TextShadow> optional_shadow(C& c) {
  return optional(c, [](C& v) { return text_shadow(v); });
}

template <class C>
Effects effects(C& c) {
  static constexpr std::array<std::string_view, 2> keys = {"shadow", "outline"};
  Effects out;
  read_record<C>(c, RecordShape{"Effects", 0, 0}, keys, [&](std::size_t i, C& v) {
    if (i == 0) out.shadow = optional_shadow(v);
    if (i == 1) out.outline = optional_stroke(v);
  });
  return out;
}

template <class C>
TextHighlight text_highlight(C& c) {
  static constexpr std::array<std::string_view, 3> keys = {"color", "paddingMm", "radiusMm"};
  TextHighlight out;
  read_record<C>(c, RecordShape{"TextHighlight", bits<0, 1, 2>(), 3}, keys, [&](std::size_t i, C& v) {
    if (i == 0) out.color = read_string(v);
    if (i == 1) out.padding_mm = read_f32(v);
    if (i == 2) out.radius_mm = read_f32(v);
  });
  return out;
}

// ---- photo places ----

template <class C>
AdjustTone adjust_tone(C& c) {
  AdjustTone out;
  float* fields[] = {&out.temperature, &out.tint,   &out.exposure, &out.contrast, &out.highlights,
                     &out.shadows,     &out.whites, &out.blacks,   &out.vibrance, &out.saturation};
  read_record<C>(c, RecordShape{"AdjustTone", 0, 0}, kAdjustToneKeys,
                 [&](std::size_t i, C& v) { *fields[i] = read_f32(v); });
  return out;
}

template <class C>
develop::LutRef lut_ref(C& c) {
  static constexpr std::array<std::string_view, 2> keys = {"id", "amount"};
  develop::LutRef out;
  read_record<C>(c, RecordShape{"LutRef", bits<0, 1>(), 2}, keys, [&](std::size_t i, C& v) {
    if (i == 0) out.id = read_string(v);
    if (i == 1) out.amount = read_f32(v);
  });
  return out;
}

template <class C>
PhotoAdjust photo_adjust(C& c) {
  static constexpr std::array<std::string_view, 9> keys = {"look",       "tone",     "lut",        "amount", "manual",
                                                           "brightness", "contrast", "saturation", "warmth"};
  PhotoAdjust out;
  read_record<C>(c, RecordShape{"PhotoAdjust", 0, 0}, keys, [&](std::size_t i, C& v) {
    switch (i) {
      case 0:
        out.look = optional_string(v);
        break;
      case 1:
        out.tone = adjust_tone(v);
        break;
      case 2:
        out.lut = optional(v, [](C& e) { return lut_ref(e); });
        break;
      case 3:
        out.amount = read_f32(v);
        break;
      case 4:
        out.manual = adjust_tone(v);
        break;
      case 5:
        out.brightness = read_f32(v);
        break;
      case 6:
        out.contrast = read_f32(v);
        break;
      case 7:
        out.saturation = read_f32(v);
        break;
      default:
        out.warmth = read_f32(v);
    }
  });
  return out;
}

template <class C, class S>
PhotoSlot photo_slot(S& s) {
  static constexpr std::array<std::string_view, 9> keys = {"rect",  "shot", "radiusMm", "mask",  "border",
                                                           "photo", "crop", "cutout",   "adjust"};
  PhotoSlot out;
  read_record<C>(s, RecordShape{"PhotoSlot", bits<0, 1, 2>(), 5}, keys, [&](std::size_t i, C& v) {
    switch (i) {
      case 0:
        out.rect = rect(v);
        break;
      case 1:
        out.shot = read_integer<std::uint8_t>(v);
        break;
      case 2:
        out.radius_mm = read_f32(v);
        break;
      case 3:
        out.mask = variant<PhotoMask>(v, kPhotoMaskNames, "enum PhotoMask");
        break;
      case 4:
        out.border = optional_stroke(v);
        break;
      case 5:
        out.photo = optional(v, [](C& e) { return photo_ref(e); });
        break;
      case 6:
        out.crop = optional_rect(v);
        break;
      case 7:
        out.cutout = read_bool(v);
        break;
      default:
        out.adjust = optional(v, [](C& e) { return photo_adjust(e); });
    }
  });
  return out;
}

// ---- texts ----

template <class C, class S>
TextItem text_item(S& s) {
  static constexpr std::array<std::string_view, 18> keys = {
      "text",   "rect",     "font",      "weight",       "italic",  "sizeMm", "lineHeight", "color",     "align",
      "valign", "tracking", "uppercase", "hideWithLogo", "outline", "shadow", "justify",    "highlight", "curve"};
  TextItem out;
  read_record<C>(s, RecordShape{"TextItem", bits<0, 1, 5, 7, 8, 10, 11, 12>(), 13}, keys, [&](std::size_t i, C& v) {
    switch (i) {
      case 0:
        out.text = read_string(v);
        break;
      case 1:
        out.rect = rect(v);
        break;
      case 2:
        out.font = read_string(v);
        break;
      case 3:
        out.weight = read_integer<std::uint16_t>(v);
        break;
      case 4:
        out.italic = read_bool(v);
        break;
      case 5:
        out.size_mm = read_f32(v);
        break;
      case 6:
        out.line_height = read_f32(v);
        break;
      case 7:
        out.color = read_string(v);
        break;
      case 8:
        out.align = variant<TextAlign>(v, kTextAlignNames, "enum TextAlign");
        break;
      case 9:
        out.valign = variant<TextVAlign>(v, kTextVAlignNames, "enum TextVAlign");
        break;
      case 10:
        out.tracking = read_f32(v);
        break;
      case 11:
        out.uppercase = read_bool(v);
        break;
      case 12:
        out.hide_with_logo = read_bool(v);
        break;
      case 13:
        out.outline = optional_stroke(v);
        break;
      case 14:
        out.shadow = optional_shadow(v);
        break;
      case 15:
        out.justify = read_bool(v);
        break;
      case 16:
        out.highlight = optional(v, [](C& e) { return text_highlight(e); });
        break;
      default:
        out.curve = read_f32(v);
    }
  });
  return out;
}

// ---- shapes, images, logos, frames ----

template <class C>
ShapePath shape_path(C& c) {
  static constexpr std::array<std::string_view, 4> keys = {"d", "viewBox", "fit", "evenOdd"};
  ShapePath out;
  read_record<C>(c, RecordShape{"ShapePath", bits<0, 1>(), 2}, keys, [&](std::size_t i, C& v) {
    if (i == 0) out.d = read_string(v);
    if (i == 1) out.view_box = rect(v);
    if (i == 2) out.fit = variant<PathFit>(v, kPathFitNames, "enum PathFit");
    if (i == 3) out.even_odd = read_bool(v);
  });
  return out;
}

template <class C, class S>
Shape shape(S& s) {
  static constexpr std::array<std::string_view, 9> keys = {"rect", "shape",    "fill",        "stroke",   "radiusMm",
                                                           "path", "gradient", "startMarker", "endMarker"};
  Shape out;
  const auto line_end = [](C& v) {
    return optional(v, [](C& e) { return variant<LineEnd>(e, kLineEndNames, "enum LineEnd"); });
  };
  read_record<C>(s, RecordShape{"Shape", bits<0>(), 1, false}, keys, [&](std::size_t i, C& v) {
    switch (i) {
      case 0:
        out.rect = rect(v);
        break;
      case 1:
        out.shape = variant<ShapeKind>(v, kShapeKindNames, "enum ShapeKind");
        break;
      case 2:
        out.fill = optional_string(v);
        break;
      case 3:
        out.stroke = optional_stroke(v);
        break;
      case 4:
        out.radius_mm = read_f32(v);
        break;
      case 5:
        out.path = optional(v, [](C& e) { return shape_path(e); });
        break;
      case 6:
        out.gradient = optional_gradient(v);
        break;
      case 7:
        out.start_marker = line_end(v);
        break;
      default:
        out.end_marker = line_end(v);
    }
  });
  return out;
}

template <class C, class S>
ImageItem image_item(S& s) {
  static constexpr std::array<std::string_view, 6> keys = {"rect", "path", "fit", "radiusMm", "crop", "mask"};
  ImageItem out;
  read_record<C>(s, RecordShape{"ImageItem", bits<0, 1>(), 2}, keys, [&](std::size_t i, C& v) {
    switch (i) {
      case 0:
        out.rect = rect(v);
        break;
      case 1:
        out.path = read_string(v);
        break;
      case 2:
        out.fit = variant<ImageFit>(v, kImageFitNames, "enum ImageFit");
        break;
      case 3:
        out.radius_mm = read_f32(v);
        break;
      case 4:
        out.crop = optional_rect(v);
        break;
      default:
        out.mask = variant<PhotoMask>(v, kPhotoMaskNames, "enum PhotoMask");
    }
  });
  return out;
}

template <class C, class S>
LogoItem logo_item(S& s) {
  static constexpr std::array<std::string_view, 2> keys = {"rect", "image"};
  LogoItem out;
  read_record<C>(s, RecordShape{"LogoItem", bits<0>(), 1}, keys, [&](std::size_t i, C& v) {
    if (i == 0) out.rect = rect(v);
    if (i == 1) out.image = optional_string(v);
  });
  return out;
}

template <class C, class S>
FrameItem frame_item(S& s) {
  static constexpr std::array<std::string_view, 1> keys = {"path"};
  FrameItem out;
  read_record<C>(s, RecordShape{"FrameItem", bits<0>(), 1}, keys,
                 [&](std::size_t, C& v) { out.path = read_string(v); });
  return out;
}

// ---- elements and layers ----

// A kind word, or its number 0 to 5.
template <class C>
std::size_t element_kind(C& v) {
  const Kind k = v.peek();
  if (k == Kind::String) {
    const std::string word = v.string();
    for (std::size_t i = 0; i < kElementKindNames.size(); ++i) {
      if (kElementKindNames[i] == word) return i;
    }
    v.fail(json::unknown_variant_text(word, kElementKindNames));
  }
  if (k == Kind::Unsigned) {
    const json::Number n = v.number();
    if (n.u >= kElementKindNames.size()) {
      v.fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < 6", n.u));
    }
    return static_cast<std::size_t>(n.u);
  }
  if (k == Kind::Integer) {
    const json::Number n = v.number();
    if (n.i >= 0) {
      if (n.i >= 6) v.fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < 6", n.i));
      return static_cast<std::size_t>(n.i);
    }
    v.fail(fmt::format("invalid type: integer `{}`, expected variant identifier", n.i));
  }
  wrong_type(v, "variant identifier");
}

template <class C>
Element element(Entries<C>&& rest) {
  Entries<C> fields{rest.origin, rest.end, {}};
  fields.items.reserve(rest.items.size());
  std::optional<std::size_t> kind;
  for (auto& e : rest.items) {
    if (e.key != "kind") {
      fields.items.push_back(std::move(e));
      continue;
    }
    C value = rest.origin->restore(e.value);
    if (kind) value.fail("duplicate field `kind`");
    kind = element_kind(value);
  }
  if (!kind) rest.fail("missing field `kind`");
  switch (*kind) {
    case 0:
      return photo_slot<C>(fields);
    case 1:
      return shape<C>(fields);
    case 2:
      return text_item<C>(fields);
    case 3:
      return image_item<C>(fields);
    case 4:
      return logo_item<C>(fields);
    default:
      return frame_item<C>(fields);
  }
}

template <class C>
Layer layer(C& c) {
  static constexpr std::array<std::string_view, 10> keys = {"id",       "name",  "hidden", "locked", "opacity",
                                                            "rotation", "flipX", "flipY",  "group",  "effects"};
  if (c.peek() != Kind::Object) wrong_type(c, "struct Layer");
  Layer out;
  Entries<C> rest{&c, {}, {}};
  std::uint32_t seen = 0;
  c.object([&](std::string_view key, C& v) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] != key) continue;
      if (seen & (1u << i)) v.fail("duplicate field `" + std::string(key) + "`");
      seen |= 1u << i;
      switch (i) {
        case 0:
          out.id = read_string(v);
          break;
        case 1:
          out.name = optional_string(v);
          break;
        case 2:
          out.hidden = read_bool(v);
          break;
        case 3:
          out.locked = read_bool(v);
          break;
        case 4:
          out.opacity = read_f32(v);
          break;
        case 5:
          out.rotation = read_f32(v);
          break;
        case 6:
          out.flip_x = read_bool(v);
          break;
        case 7:
          out.flip_y = read_bool(v);
          break;
        case 8:
          out.group = optional_string(v);
          break;
        default:
          out.effects = optional(v, [](C& e) { return effects(e); });
      }
      return;
    }
    rest.items.push_back({std::string(key), v.save()});
  });
  rest.end = c.mark();
  if (!(seen & 1u)) c.fail("missing field `id`");
  out.element = element(std::move(rest));
  return out;
}

template <class C>
std::vector<Layer> layers(C& c) {
  std::vector<Layer> out;
  read_list(c, [&](C& v) { out.push_back(layer(v)); });
  return out;
}

// ---- page records ----

template <class C>
Backdrop backdrop(C& c) {
  static constexpr std::array<std::string_view, 4> keys = {"photo", "crop", "blurMm", "dim"};
  Backdrop out;
  read_record<C>(c, RecordShape{"Backdrop", bits<0>(), 1}, keys, [&](std::size_t i, C& v) {
    if (i == 0) out.photo = photo_ref(v);
    if (i == 1) out.crop = optional_rect(v);
    if (i == 2) out.blur_mm = read_f32(v);
    if (i == 3) out.dim = read_f32(v);
  });
  return out;
}

template <class C>
std::size_t background_kind(C& v) {
  if (v.peek() != Kind::String) wrong_type(v, "a string");
  const std::string word = v.string();
  for (std::size_t i = 0; i < kBackgroundKindNames.size(); ++i) {
    if (kBackgroundKindNames[i] == word) return i;
  }
  v.fail(json::unknown_variant_text(word, kBackgroundKindNames));
}

template <class C, class S>
Background background_of(S& s, std::size_t kind) {
  if (kind == 0) {
    static constexpr std::array<std::string_view, 2> keys = {"color", "gradient"};
    ColorBackground out;
    read_record<C>(s, RecordShape{"ColorBackground", bits<0>(), 1}, keys, [&](std::size_t i, C& v) {
      if (i == 0) out.color = read_string(v);
      if (i == 1) out.gradient = optional_gradient(v);
    });
    return out;
  }
  static constexpr std::array<std::string_view, 3> keys = {"path", "rect", "color"};
  ImageBackground out;
  read_record<C>(s, RecordShape{"ImageBackground", bits<0>(), 1}, keys, [&](std::size_t i, C& v) {
    if (i == 0) out.path = read_string(v);
    if (i == 1) out.rect = optional_rect(v);
    if (i == 2) out.color = optional_string(v);
  });
  return out;
}

// Tagged by `kind`, which may stand anywhere; as a list, the kind comes first.
template <class C>
Background background(C& c) {
  const Kind k = c.peek();
  if (k != Kind::Object && k != Kind::Array) wrong_type(c, "internally tagged enum Background");
  Entries<C> rest{&c, {}, {}};
  rest.as_array = k == Kind::Array;
  std::optional<std::size_t> kind;
  if (rest.as_array) {
    c.array([&](std::size_t i, C& v) {
      if (i == 0) {
        kind = background_kind(v);
      } else {
        rest.items.push_back({std::string(), v.save()});
      }
    });
  } else {
    c.object([&](std::string_view key, C& v) {
      if (key != "kind") {
        rest.items.push_back({std::string(key), v.save()});
        return;
      }
      if (kind) v.fail("duplicate field `kind`");
      kind = background_kind(v);
    });
  }
  rest.end = c.mark();
  if (!kind) c.fail("missing field `kind`");
  return background_of<C>(rest, *kind);
}

// ---- the older lists ----

template <class C>
legacy::OldShape old_shape(C& c) {
  static constexpr std::array<std::string_view, 4> keys = {"rect", "color", "radiusMm", "strokeMm"};
  legacy::OldShape out;
  read_record<C>(c, RecordShape{"OldShape", bits<0, 1, 2>(), 3}, keys, [&](std::size_t i, C& v) {
    if (i == 0) out.rect = rect(v);
    if (i == 1) out.color = read_string(v);
    if (i == 2) out.radius_mm = read_f32(v);
    if (i == 3) out.stroke_mm = optional(v, [](C& e) { return read_f32(e); });
  });
  return out;
}

template <class C>
legacy::OldImage old_image(C& c) {
  static constexpr std::array<std::string_view, 4> keys = {"rect", "path", "opacity", "depth"};
  legacy::OldImage out;
  read_record<C>(c, RecordShape{"OldImage", bits<0, 1>(), 2}, keys, [&](std::size_t i, C& v) {
    if (i == 0) out.rect = rect(v);
    if (i == 1) out.path = read_string(v);
    if (i == 2) out.opacity = read_f32(v);
    if (i == 3) out.depth = variant<legacy::Depth>(v, legacy::kDepthNames, "enum Depth");
  });
  return out;
}

template <class C>
legacy::Lists lists(Entries<C>& entries) {
  static constexpr std::array<std::string_view, 7> keys = {"shapes", "slots", "overlay", "photosOverFrame",
                                                           "logo",   "texts", "images"};
  legacy::Lists out;
  read_record<C>(entries, RecordShape{"Lists", 0, 0, false}, keys, [&](std::size_t i, C& v) {
    switch (i) {
      case 0:
        read_list(v, [&](C& e) { out.shapes.push_back(old_shape(e)); });
        break;
      case 1:
        read_list(v, [&](C& e) { out.slots.push_back(photo_slot<C>(e)); });
        break;
      case 2:
        out.overlay = optional_string(v);
        break;
      case 3:
        out.photos_over_frame = read_bool(v);
        break;
      case 4:
        out.logo = optional(v, [](C& e) { return logo_item<C>(e); });
        break;
      case 5:
        read_list(v, [&](C& e) { out.texts.push_back(text_item<C>(e)); });
        break;
      default:
        read_list(v, [&](C& e) { out.images.push_back(old_image(e)); });
    }
  });
  return out;
}

constexpr std::array<std::string_view, 7> kOldKeys = {"shapes", "slots", "overlay", "photosOverFrame",
                                                      "logo",   "texts", "images"};

template <class C>
legacy::TemplateFile template_file(C& c) {
  static constexpr std::array<std::string_view, 7> keys = {"id",       "name",  "canvas", "background",
                                                           "backdrop", "print", "layers"};
  if (c.peek() != Kind::Object) wrong_type(c, "struct Template");
  legacy::TemplateFile out;
  Entries<C> older{&c, {}, {}};
  std::uint32_t seen = 0;
  c.object([&](std::string_view key, C& v) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] != key) continue;
      if (seen & (1u << i)) v.fail("duplicate field `" + std::string(key) + "`");
      seen |= 1u << i;
      switch (i) {
        case 0:
          out.id = read_string(v);
          break;
        case 1:
          out.name = read_string(v);
          break;
        case 2:
          out.canvas = canvas(v);
          break;
        case 3:
          out.background = background(v);
          break;
        case 4:
          out.backdrop = optional(v, [](C& e) { return backdrop(e); });
          break;
        case 5:
          out.print = variant<PrintLayout>(v, kPrintLayoutNames, "enum PrintLayout", /*empty_map=*/false);
          break;
        default:
          out.layers = optional(v, [](C& e) { return layers(e); });
      }
      return;
    }
    for (const auto old : kOldKeys) {
      if (old == key) {
        older.items.push_back({std::string(key), v.save()});
        return;
      }
    }
  });
  older.end = c.mark();
  static constexpr std::array<std::size_t, 5> required = {0, 1, 2, 3, 5};
  for (const std::size_t i : required) {
    if (!(seen & (1u << i))) c.fail("missing field `" + std::string(keys[i]) + "`");
  }
  out.lists = lists(older);
  return out;
}

template <class C>
std::vector<Template> template_list(C& c) {
  std::vector<Template> out;
  read_list(c, [&](C& v) { out.push_back(template_file(v).into_template()); });
  return out;
}

}  // namespace

Template read_template(json::TextCursor& cursor) { return template_file(cursor).into_template(); }
Template read_template(json::ValueCursor& cursor) { return template_file(cursor).into_template(); }
std::vector<Template> read_templates(json::TextCursor& cursor) { return template_list(cursor); }
std::vector<Template> read_templates(json::ValueCursor& cursor) { return template_list(cursor); }

std::expected<Template, std::string> read_template_text(std::string_view text) {
  return json::read_with([&] {
    json::TextCursor c(text);
    Template t = read_template(c);
    c.finish();
    return t;
  });
}

std::expected<Template, std::string> Template::from_json(const json::Json& value) {
  return json::read_with([&] {
    json::ValueCursor c(value);
    return read_template(c);
  });
}

std::expected<std::vector<Template>, std::string> read_template_list(const json::Json& value) {
  return json::read_with([&] {
    json::ValueCursor c(value);
    return template_list(c);
  });
}

std::expected<std::vector<Template>, std::string> read_template_list_text(std::string_view text) {
  return json::read_with([&] {
    json::TextCursor c(text);
    auto list = template_list(c);
    c.finish();
    return list;
  });
}

namespace legacy {

std::expected<TemplateFile, std::string> read_template_file(std::string_view text) {
  return json::read_with([&] {
    json::TextCursor c(text);
    TemplateFile f = template_file(c);
    c.finish();
    return f;
  });
}

std::expected<TemplateFile, std::string> read_template_file(const json::Json& value) {
  return json::read_with([&] {
    json::ValueCursor c(value);
    return template_file(c);
  });
}

std::string clean_old_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto d = util::decode_utf8(text, pos);
    if (!d.valid) {
      // Bytes that are not UTF-8 are no characters: kept as they are.
      out.append(text.substr(pos, d.length));
    } else if (d.scalar <= 0x1F || (d.scalar >= 0x7F && d.scalar <= 0x9F)) {
      out += ' ';
    } else {
      out.append(text.substr(pos, d.length));
    }
    pos += d.length;
  }
  return out;
}

std::vector<Layer> Lists::into_layers() && {
  // Appended back to front; the ids follow the final order.
  std::vector<Layer> out;
  const auto add = [&](float opacity) -> Layer& {
    Layer& l = out.emplace_back();
    l.id = "l" + std::to_string(out.size());
    l.opacity = opacity;
    return l;
  };
  const auto images_at = [&](Depth depth) {
    for (auto& image : images) {
      if (image.depth != depth) continue;
      ImageItem& item = add(image.opacity).element.emplace<ImageItem>();
      item.rect = image.rect;
      item.path = std::move(image.path);
    }
  };
  std::optional<FrameItem> frame;
  if (overlay) frame = FrameItem{std::move(*overlay)};
  if (frame && photos_over_frame) add(1).element = clone(Element(*frame));
  images_at(Depth::Back);
  for (auto& s : shapes) {
    Shape& shape = add(1).element.emplace<Shape>();
    shape.rect = s.rect;
    shape.radius_mm = s.radius_mm;
    if (s.stroke_mm) {
      Stroke& stroke = shape.stroke.emplace();
      stroke.color = std::move(s.color);
      stroke.width_mm = *s.stroke_mm;
    } else {
      shape.fill = std::move(s.color);
    }
  }
  images_at(Depth::UnderPhotos);
  for (auto& slot : slots) add(1).element.emplace<PhotoSlot>(std::move(slot));
  if (frame && !photos_over_frame) add(1).element.emplace<FrameItem>(std::move(*frame));
  images_at(Depth::OverPhotos);
  if (logo) add(1).element.emplace<LogoItem>(std::move(*logo));
  images_at(Depth::UnderText);
  for (auto& t : texts) {
    t.text = clean_old_text(t.text);
    add(1).element.emplace<TextItem>(std::move(t));
  }
  images_at(Depth::Front);
  return out;
}

Template TemplateFile::into_template() && {
  Template t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.canvas = canvas;
  t.background = std::move(background);
  t.backdrop = std::move(backdrop);
  t.print = print;
  t.layers = layers ? std::move(*layers) : std::move(lists).into_layers();
  return t;
}

}  // namespace legacy

}  // namespace bfx_core::booth::tpl
