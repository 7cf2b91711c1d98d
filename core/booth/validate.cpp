#include "core/booth/validate.hpp"

#include <fmt/format.h>

#include <cmath>
#include <numbers>
#include <unordered_set>

#include "core/booth/path_data.hpp"
#include "core/i18n.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::booth::tpl {

namespace {

// Ranges include their ends; NaN and infinities fail every range.
bool in(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool has_control(std::string_view text, bool line_feed_allowed = false) {
  for (const char32_t c : util::to_scalars(text)) {
    if (is_control(c) && !(line_feed_allowed && c == U'\n')) return true;
  }
  return false;
}

bool plain_id(std::string_view id) {
  if (id.empty() || id.size() > 40) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool covers(const Rect& crop) {
  return crop.w > 0 && crop.w <= 100 && crop.h > 0 && crop.h <= 100 && std::isfinite(crop.x) && std::isfinite(crop.y) &&
         crop.x <= 0.0001f && crop.y <= 0.0001f && crop.x + crop.w >= 0.9999f && crop.y + crop.h >= 0.9999f;
}

bool tone_valid(const AdjustTone& t) {
  return in(t.exposure, -5, 5) && in(t.temperature, -100, 100) && in(t.tint, -100, 100) && in(t.contrast, -100, 100) &&
         in(t.highlights, -100, 100) && in(t.shadows, -100, 100) && in(t.whites, -100, 100) &&
         in(t.blacks, -100, 100) && in(t.vibrance, -100, 100) && in(t.saturation, -100, 100);
}

Status refuse(std::string english, std::string indonesian) {
  return fail(CoreError::invalid_input(i18n::tr(std::move(english), std::move(indonesian))));
}

const Rect* box_of(const Element& e) {
  switch (e.index()) {
    case 0:
      return &std::get<PhotoSlot>(e).rect;
    case 1:
      return &std::get<Shape>(e).rect;
    case 2:
      return &std::get<TextItem>(e).rect;
    case 3:
      return &std::get<ImageItem>(e).rect;
    case 4:
      return &std::get<LogoItem>(e).rect;
    default:
      return nullptr;
  }
}

bool on_canvas(const Rect& r, float rotation, const Canvas& canvas) {
  if (!std::isfinite(r.x) || !std::isfinite(r.y) || !(r.w > 0 && r.w <= 10) || !(r.h > 0 && r.h <= 10)) return false;
  const double W = canvas.width_mm;
  const double H = canvas.height_mm;
  const double cx = (r.x + r.w / 2.0) * W;
  const double cy = (r.y + r.h / 2.0) * H;
  const double angle = static_cast<double>(rotation) * std::numbers::pi / 180.0;
  const double c = std::abs(std::cos(angle));
  const double s = std::abs(std::sin(angle));
  const double bw = c * r.w * W + s * r.h * H;
  const double bh = s * r.w * W + c * r.h * H;
  return (cx - bw / 2) / W < 1 && (cy - bh / 2) / H < 1 && (cx + bw / 2) / W > 0 && (cy + bh / 2) / H > 0;
}

const char* const kMessageD_en =
    "dashes are for shape strokes and photo borders; line ends and corner styles for lines and drawn shapes";
const char* const kMessageD_id =
    "garis putus-putus hanya untuk goresan bentuk dan bingkai foto; gaya ujung dan sudut hanya untuk garis dan "
    "bentuk gambar";

}  // namespace

std::uint32_t pixel_side(float mm, std::uint32_t dpi) {
  const float px = std::round(mm / 25.4f * static_cast<float>(dpi));
  if (!(px >= 1)) return 1;  // NaN too
  if (px >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(px);
}

std::optional<Rgba> parse_color(std::string_view text) {
  const std::string_view s = util::trim_white_space(text);
  if ((s.size() != 7 && s.size() != 9) || s[0] != '#') return std::nullopt;
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::uint8_t bytes[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    const int hi = hex(s[i + 1]);
    const int lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i / 2] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return Rgba{bytes[0], bytes[1], bytes[2], bytes[3]};
}

bool Gradient::valid() const {
  if (stops.size() < 2 || stops.size() > 5 || !in(angle, -360, 360)) return false;
  for (std::size_t i = 0; i < stops.size(); ++i) {
    if (!in(stops[i].at, 0, 1)) return false;
    if (i > 0 && stops[i].at < stops[i - 1].at) return false;
  }
  return true;
}

bool Backdrop::valid() const { return (!crop || covers(*crop)) && in(blur_mm, 0, 40) && in(dim, 0, 0.8f); }

bool PhotoAdjust::valid() const {
  if (look) {
    const std::size_t n = util::scalar_count(*look);
    if (n < 1 || n > 80 || has_control(*look)) return false;
  }
  if (lut && (!develop::valid_lut_id(lut->id) || !in(lut->amount, 0, 100))) return false;
  return in(brightness, -100, 100) && in(contrast, -100, 100) && in(saturation, -100, 100) && in(warmth, -100, 100) &&
         tone_valid(tone) && tone_valid(manual) && in(amount, 0, 100);
}

Status Template::validate_with(const TemplateLimits& limits) const {
  const std::string noun(limits.noun);
  const std::string noun_id(limits.noun_id);
  const auto each = [&](auto&& pred) {
    for (const auto& l : layers) {
      if (!pred(l)) return false;
    }
    return true;
  };
  // 1. name
  {
    const std::string_view trimmed = util::trim_white_space(name);
    const std::size_t n = util::scalar_count(trimmed);
    if (n == 0 || n > 80 || has_control(trimmed)) {
      return refuse(fmt::format("a {} needs a name of at most {} characters", noun, 80),
                    fmt::format("{} memerlukan nama paling banyak {} karakter", noun_id, 80));
    }
  }
  // 2. canvas size
  if (!in(canvas.width_mm, limits.min_side_mm, limits.max_side_mm) ||
      !in(canvas.height_mm, limits.min_side_mm, limits.max_side_mm)) {
    return refuse(fmt::format("the {}'s size must be {}–{} mm per side", noun, limits.min_side_mm, limits.max_side_mm),
                  fmt::format("ukuran {} harus {}–{} mm per sisi", noun_id, limits.min_side_mm, limits.max_side_mm));
  }
  // 3. resolution
  if (canvas.dpi < limits.min_dpi || canvas.dpi > limits.max_dpi) {
    const std::string range = limits.min_dpi == limits.max_dpi ? fmt::format("{}", limits.min_dpi)
                                                               : fmt::format("{}–{}", limits.min_dpi, limits.max_dpi);
    return refuse(fmt::format("the {}'s resolution must be {} dpi", noun, range),
                  fmt::format("resolusi {} harus {} dpi", noun_id, range));
  }
  // 4. pixel size
  {
    const std::uint64_t w = pixel_side(canvas.width_mm, canvas.dpi);
    const std::uint64_t h = pixel_side(canvas.height_mm, canvas.dpi);
    const bool side_over = limits.max_side_px && std::max(w, h) > *limits.max_side_px;
    const bool area_over = limits.max_pixels && w * h > *limits.max_pixels;
    if (side_over || area_over) {
      const std::uint64_t mega = limits.max_pixels ? *limits.max_pixels / 1'000'000 : 0;
      const std::string cap_en = limits.max_side_px ? fmt::format("{} px per side and ", *limits.max_side_px) : "";
      const std::string cap_id = limits.max_side_px ? fmt::format("{} px per sisi dan ", *limits.max_side_px) : "";
      return refuse(fmt::format("a {} is at most {}{} megapixels", noun, cap_en, mega),
                    fmt::format("{} paling besar {}{} megapiksel", noun_id, cap_id, mega));
    }
  }
  // 5. layer count
  if (layers.size() > limits.max_layers) {
    return refuse(fmt::format("a {} has at most {} layers", noun, limits.max_layers),
                  fmt::format("{} berisi paling banyak {} lapisan", noun_id, limits.max_layers));
  }
  // 6. layer ids
  {
    std::unordered_set<std::string_view> seen;
    for (const auto& l : layers) {
      if (!plain_id(l.id) || !seen.insert(l.id).second) {
        return refuse(fmt::format("every layer needs its own id (1–{} letters, digits, - or _)", 40),
                      fmt::format("setiap lapisan memerlukan id sendiri (1–{} huruf, angka, - atau _)", 40));
      }
    }
  }
  // 7. layer names
  if (!each([](const Layer& l) { return !l.name || (util::scalar_count(*l.name) <= 80 && !has_control(*l.name)); })) {
    return refuse(fmt::format("a layer's name is at most {} characters", 80),
                  fmt::format("nama lapisan paling banyak {} karakter", 80));
  }
  // 8. group ids
  if (!each([](const Layer& l) { return !l.group || plain_id(*l.group); })) {
    return refuse(fmt::format("a layer's group needs an id of 1–{} letters, digits, - or _", 40),
                  fmt::format("grup lapisan memerlukan id 1–{} huruf, angka, - atau _", 40));
  }
  std::size_t photo_places = 0, shown_places = 0, images = 0, logos = 0, frames = 0;
  for (const auto& l : layers) {
    switch (l.element.index()) {
      case 0:
        ++photo_places;
        if (!l.hidden) ++shown_places;
        break;
      case 3:
        ++images;
        break;
      case 4:
        ++logos;
        break;
      case 5:
        ++frames;
        break;
      default:
        break;
    }
  }
  // 9. photo place count
  if (photo_places < limits.min_photo_places ||
      (photo_places > limits.max_photo_places && limits.min_photo_places != 0)) {
    return refuse(
        fmt::format("a {} needs {}–{} photo places", noun, limits.min_photo_places, limits.max_photo_places),
        fmt::format("{} memerlukan {}–{} tempat foto", noun_id, limits.min_photo_places, limits.max_photo_places));
  }
  if (photo_places > limits.max_photo_places) {
    return refuse(fmt::format("a {} has at most {} photo places", noun, limits.max_photo_places),
                  fmt::format("{} berisi paling banyak {} tempat foto", noun_id, limits.max_photo_places));
  }
  // 10. a shown photo place
  if (limits.needs_shown_photo_place && shown_places == 0) {
    return refuse(fmt::format("a {} needs a photo place that is shown", noun),
                  fmt::format("{} memerlukan tempat foto yang ditampilkan", noun_id));
  }
  // 11. images
  if (images > 30) {
    return refuse(fmt::format("a {} has at most {} images", noun, 30),
                  fmt::format("{} berisi paling banyak {} gambar", noun_id, 30));
  }
  // 12. logo and frame
  if (limits.logo_and_frame) {
    if (logos > 1 || frames > 1) {
      return refuse(fmt::format("a {} has at most one logo place and one frame", noun),
                    fmt::format("{} berisi paling banyak satu tempat logo dan satu bingkai", noun_id));
    }
  } else if (logos > 0 || frames > 0) {
    return refuse(fmt::format("a {} cannot have a logo place or a frame", noun),
                  fmt::format("{} tidak dapat memiliki tempat logo atau bingkai", noun_id));
  }
  // 13, 14. opacity and rotation
  if (!each([](const Layer& l) { return in(l.opacity, 0, 1); })) {
    return refuse("a layer's opacity must be 0–100 %", "opasitas lapisan harus 0–100 %");
  }
  if (!each([](const Layer& l) { return in(l.rotation, -360, 360); })) {
    return refuse("a layer's rotation must be −360–360°", "rotasi lapisan harus −360–360°");
  }
  // 15. background image box
  if (const auto* image = std::get_if<ImageBackground>(&background); image && image->rect) {
    const Rect& r = *image->rect;
    const bool ok = in(r.w, 0.01f, 6) && in(r.h, 0.01f, 6) && std::isfinite(r.x) && std::isfinite(r.y) && r.x < 1 &&
                    r.y < 1 && r.x + r.w > 0 && r.y + r.h > 0;
    if (!ok) {
      return refuse("the background image must be at least partly on the canvas",
                    "gambar latar harus berada setidaknya sebagian di kanvas");
    }
  }
  // 16. colours, in a fixed order
  {
    std::vector<std::string_view> colours;
    const auto stops = [&](const std::optional<Gradient>& g) {
      if (!g) return;
      for (const auto& s : g->stops) colours.push_back(s.color);
    };
    for (const auto& l : layers) {
      if (const auto* s = std::get_if<Shape>(&l.element)) {
        if (s->fill) colours.push_back(*s->fill);
        if (s->stroke) colours.push_back(s->stroke->color);
        stops(s->gradient);
      }
    }
    for (const auto& l : layers) {
      if (const auto* p = std::get_if<PhotoSlot>(&l.element); p && p->border) colours.push_back(p->border->color);
    }
    for (const auto& l : layers) {
      if (const auto* t = std::get_if<TextItem>(&l.element)) {
        colours.push_back(t->color);
        if (t->outline) colours.push_back(t->outline->color);
        if (t->shadow) colours.push_back(t->shadow->color);
        if (t->highlight) colours.push_back(t->highlight->color);
      }
    }
    for (const auto& l : layers) {
      if (!l.effects) continue;
      if (l.effects->shadow) colours.push_back(l.effects->shadow->color);
      if (l.effects->outline) colours.push_back(l.effects->outline->color);
    }
    if (const auto* c = std::get_if<ColorBackground>(&background)) {
      colours.push_back(c->color);
      stops(c->gradient);
    } else if (const auto& ic = std::get<ImageBackground>(background).color) {
      colours.push_back(*ic);
    }
    for (const auto colour : colours) {
      if (!parse_color(colour)) {
        return refuse(fmt::format("“{}” is not a colour (#RRGGBB)", colour),
                      fmt::format("“{}” bukan warna (#RRGGBB)", colour));
      }
    }
  }
  // 17. boxes on the canvas (hidden layers too)
  if (!each([&](const Layer& l) {
        const Rect* r = box_of(l.element);
        return !r || on_canvas(*r, l.rotation, canvas);
      })) {
    return refuse("every box must be at least partly on the canvas",
                  "setiap kotak harus berada setidaknya sebagian di kanvas");
  }
  const auto places = [&](auto&& pred) {
    return each([&](const Layer& l) {
      const auto* p = std::get_if<PhotoSlot>(&l.element);
      return !p || pred(*p);
    });
  };
  const auto texts = [&](auto&& pred) {
    return each([&](const Layer& l) {
      const auto* t = std::get_if<TextItem>(&l.element);
      return !t || pred(*t);
    });
  };
  const auto shapes = [&](auto&& pred) {
    return each([&](const Layer& l) {
      const auto* s = std::get_if<Shape>(&l.element);
      return !s || pred(*s);
    });
  };
  // 18. shots
  if (limits.session_shots && !places([&](const PhotoSlot& p) { return p.shot >= 1 && p.shot <= limits.shot_count; })) {
    return refuse("a photo place refers to a photo that does not exist",
                  "sebuah tempat foto merujuk ke foto yang tidak ada");
  }
  // 19. library photos
  if (!limits.designer_features && !places([](const PhotoSlot& p) { return !p.photo && !p.crop; })) {
    return refuse(fmt::format("photo places in a {} show the session's photos, not library photos", noun),
                  fmt::format("tempat foto dalam {} menampilkan foto sesi, bukan foto pustaka", noun_id));
  }
  // 20, 21. crops
  if (!places([](const PhotoSlot& p) { return !p.crop || covers(*p.crop); })) {
    return refuse(fmt::format("a photo must cover its place and be at most {} times as large", 100),
                  fmt::format("foto harus menutupi tempatnya dan paling besar {} kali lipat", 100));
  }
  if (!each([](const Layer& l) {
        const auto* i = std::get_if<ImageItem>(&l.element);
        return !i || !i->crop || covers(*i->crop);
      })) {
    return refuse(fmt::format("an image must cover its box and be at most {} times as large", 100),
                  fmt::format("gambar harus menutupi kotaknya dan paling besar {} kali lipat", 100));
  }
  // 22. designer features
  if (!limits.designer_features && (backdrop || !places([](const PhotoSlot& p) { return !p.cutout && !p.adjust; }))) {
    return refuse("background removal, photo filters and photo backgrounds are for Designer pages only",
                  "hapus latar, filter foto, dan latar foto hanya untuk halaman Designer");
  }
  // 23, 24. filters and backdrop
  if (!places([](const PhotoSlot& p) { return !p.adjust || p.adjust->valid(); })) {
    return refuse("a photo filter's values are out of range", "nilai filter foto di luar rentang");
  }
  if (backdrop && !backdrop->valid()) {
    return refuse("the background photo must cover the page, with a blur of 0–40 mm and a dim of 0–80 %",
                  "foto latar harus menutupi halaman, dengan blur 0–40 mm dan peredupan 0–80 %");
  }
  // 25-34. texts
  if (!texts([](const TextItem& t) {
        return util::scalar_count(t.text) <= 500 && std::count(t.text.begin(), t.text.end(), '\n') <= 11 &&
               in(t.size_mm, 0.3f, 100);
      })) {
    return refuse(fmt::format("texts are at most {} characters on {} lines, and 0.3–100 mm tall", 500, 12),
                  fmt::format("teks paling banyak {} karakter dalam {} baris, dengan tinggi 0,3–100 mm", 500, 12));
  }
  if (!texts([](const TextItem& t) { return !has_control(t.text, /*line_feed_allowed=*/true); })) {
    return refuse("texts cannot hold control characters (line breaks are fine)",
                  "teks tidak boleh memuat karakter kontrol (baris baru boleh)");
  }
  if (!texts([](const TextItem& t) { return util::scalar_count(t.font) <= 40; })) {
    return refuse(fmt::format("a font name is at most {} characters", 40),
                  fmt::format("nama font paling banyak {} karakter", 40));
  }
  if (!texts([](const TextItem& t) { return t.weight >= 100 && t.weight <= 900; })) {
    return refuse("a text's weight must be 100–900", "ketebalan teks harus 100–900");
  }
  if (!texts([](const TextItem& t) { return in(t.tracking, -0.2f, 1); })) {
    return refuse("letter spacing must be −0.2–1", "jarak huruf harus −0,2–1");
  }
  if (!texts([](const TextItem& t) { return in(t.line_height, 0.5f, 3); })) {
    return refuse("line spacing must be 0.5–3", "jarak baris harus 0,5–3");
  }
  if (!texts([](const TextItem& t) { return !t.outline || in(t.outline->width_mm, 0.05f, 20); })) {
    return refuse("a text's outline must be 0.05–20 mm wide", "garis tepi teks harus selebar 0,05–20 mm");
  }
  const auto shadow_ok = [](const TextShadow& s) {
    return in(s.blur_mm, 0, 20) && in(s.x_mm, -50, 50) && in(s.y_mm, -50, 50);
  };
  if (!texts([&](const TextItem& t) { return !t.shadow || shadow_ok(*t.shadow); })) {
    return refuse("a text's shadow blurs 0–20 mm and moves −50–50 mm",
                  "bayangan teks memiliki blur 0–20 mm dan bergeser −50–50 mm");
  }
  if (!texts([](const TextItem& t) {
        return !t.highlight || (in(t.highlight->padding_mm, 0, 20) && in(t.highlight->radius_mm, 0, 50));
      })) {
    return refuse("a text's highlight reaches 0–20 mm around its lines and has 0–50 mm corners",
                  "sorotan teks menjangkau 0–20 mm di sekitar barisnya dan bersudut 0–50 mm");
  }
  if (!texts([](const TextItem& t) { return in(t.curve, -100, 100); })) {
    return refuse("a text bends −100–100 %", "lengkungan teks harus −100–100 %");
  }
  // 35. text outlines are plain
  if (!texts(
          [](const TextItem& t) { return !t.outline || (!t.outline->dash && !t.outline->cap && !t.outline->join); })) {
    return refuse(kMessageD_en, kMessageD_id);
  }
  // 36. corners and lines
  {
    const bool ok = each([](const Layer& l) {
      if (const auto* p = std::get_if<PhotoSlot>(&l.element)) {
        return in(p->radius_mm, 0, 200) && (!p->border || in(p->border->width_mm, 0.05f, 50));
      }
      if (const auto* s = std::get_if<Shape>(&l.element)) {
        return in(s->radius_mm, 0, 200) && (!s->stroke || in(s->stroke->width_mm, 0.05f, 50));
      }
      if (const auto* i = std::get_if<ImageItem>(&l.element)) return in(i->radius_mm, 0, 200);
      return true;
    });
    if (!ok) {
      return refuse("corners must be 0–200 mm and lines 0.05–50 mm wide",
                    "sudut harus 0–200 mm dan garis selebar 0,05–50 mm");
    }
  }
  // 37. shape paths
  if (!shapes([](const Shape& s) {
        if (s.path.has_value() != (s.shape == ShapeKind::Path)) return false;
        if (!s.path) return true;
        const Rect& v = s.path->view_box;
        return s.path->d.size() <= kMaxPathBytes && in(v.x, -1e6f, 1e6f) && in(v.y, -1e6f, 1e6f) && v.w > 0 &&
               v.w <= 1e6f && v.h > 0 && v.h <= 1e6f && !path_data::check(s.path->d);
      })) {
    return refuse(
        fmt::format("a shape's outline (SVG path) cannot be read or is longer than {} characters", kMaxPathBytes),
        fmt::format("garis bentuk (path SVG) tidak dapat dibaca atau lebih dari {} karakter", kMaxPathBytes));
  }
  // 38. shape gradients
  if (!shapes([](const Shape& s) {
        return !s.gradient || (s.fill && s.shape != ShapeKind::Line && s.gradient->valid());
      })) {
    return refuse(fmt::format("a gradient has 2–{} stops from 0 to 100 % in order and an angle of −360–360°, and its "
                              "shape keeps a fill colour",
                              5),
                  fmt::format("gradien memiliki 2–{} titik warna dari 0 sampai 100 % berurutan dan sudut −360–360°, "
                              "dan bentuknya tetap memiliki warna isian",
                              5));
  }
  // 39. line ends
  if (!shapes([](const Shape& s) {
        return (!s.start_marker && !s.end_marker) || (s.shape == ShapeKind::Line && s.stroke);
      })) {
    return refuse("only a line with a stroke has arrowheads or end marks",
                  "hanya garis dengan goresan yang dapat memiliki kepala panah atau tanda ujung");
  }
  // 40. stroke styles
  {
    const bool ok = each([](const Layer& l) {
      if (const auto* s = std::get_if<Shape>(&l.element); s && s->stroke) {
        const bool drawn = s->shape == ShapeKind::Line || s->shape == ShapeKind::Path;
        if (!drawn && (s->stroke->cap || s->stroke->join)) return false;
      }
      if (const auto* p = std::get_if<PhotoSlot>(&l.element); p && p->border) {
        if (p->border->cap || p->border->join) return false;
      }
      if (l.effects && l.effects->outline) {
        const Stroke& o = *l.effects->outline;
        if (o.dash || o.cap || o.join) return false;
      }
      return true;
    });
    if (!ok) return refuse(kMessageD_en, kMessageD_id);
  }
  // 41. effects
  if (!each([&](const Layer& l) {
        if (!l.effects) return true;
        const auto kind = l.element.index();
        if (kind == 2 || kind == 5) return false;
        if (l.effects->shadow && !shadow_ok(*l.effects->shadow)) return false;
        if (const auto& o = l.effects->outline; o && (!in(o->width_mm, 0.05f, 20) || o->dash || o->cap || o->join)) {
          return false;
        }
        return true;
      })) {
    return refuse(
        "effects are for photos, shapes, images and the logo: a shadow blurs 0–20 mm and moves −50–50 mm, an outline "
        "is 0.05–20 mm wide",
        "efek untuk foto, bentuk, gambar, dan logo: bayangan memiliki blur 0–20 mm dan bergeser −50–50 mm, garis tepi "
        "selebar 0,05–20 mm");
  }
  // 42. background gradient
  if (const auto* c = std::get_if<ColorBackground>(&background); c && c->gradient && !c->gradient->valid()) {
    return refuse(fmt::format("the background's gradient has 2–{} stops from 0 to 100 % in order and an angle of "
                              "−360–360°",
                              5),
                  fmt::format("gradien latar memiliki 2–{} titik warna dari 0 sampai 100 % berurutan dan sudut "
                              "−360–360°",
                              5));
  }
  // 43. image files have full paths
  for (const auto path : image_paths()) {
    if (path.empty() || path[0] != '/') {
      return refuse(fmt::format("image files in a {} need a full path", noun),
                    fmt::format("berkas gambar dalam {} memerlukan path lengkap", noun_id));
    }
  }
  return {};
}

}  // namespace bfx_core::booth::tpl
