/*
 * Decides whether a template is acceptable under a caller's limits and, when it is not, answers
 * with a single refusal in English and Indonesian. `validate_with` sends each layer through its
 * kind's `check_kind` and then `check_layer`, and all of them write to one `Findings`;
 * `check_page` runs last, because it judges the counts and colours the layers left there. A
 * failure does not end the run: `Findings` keeps the failed check that stands first in `Check`,
 * and `refusal` turns it into a message. Colours are held as views into the template's own
 * strings, so the template must not change during the run.
 */
#include "core/booth/validate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_set>
#include <utility>

#include "core/booth/path_data.hpp"
#include "core/i18n.hpp"
#include "core/util/overloaded.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::booth::tpl {

namespace {

// Ranges include their ends; NaN and infinities fail every range.
bool in(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// Covers the C0 controls, DEL and the C1 block, so tab and line feed count as controls here;
// callers make their own exceptions.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Works on decoded scalars, not bytes: a UTF-8 continuation byte such as 0x85 inside a longer
// character would otherwise pass for a C1 control. The flag excuses line feed alone; tab and
// carriage return still count.
bool has_control(std::string_view text, bool line_feed_allowed = false) {
  for (const char32_t c : util::to_scalars(text)) {
    if (is_control(c) && !(line_feed_allowed && c == U'\n')) return true;
  }
  return false;
}

// Only ASCII gets through, so the limit of 40 bytes is also 40 characters. The explicit ranges
// keep the answer independent of the locale, and a byte of a multi-byte character matches none of
// them.
bool plain_id(std::string_view id) {
  if (id.empty() || id.size() > 40) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The crop is the picture's box measured in units of the place it fills, so covering means it
// starts at or before 0 and ends at or after 1 on both axes. With x = -0.5, a width of 2 reaches
// 1.5 and passes, while a width of 1.2 ends at 0.7 and leaves a gap. The 0.0001 slack absorbs
// float rounding, and a NaN size fails its first comparison.
bool covers(const Rect& crop) {
  return crop.w > 0 && crop.w <= 100 && crop.h > 0 && crop.h <= 100 && std::isfinite(crop.x) && std::isfinite(crop.y) &&
         crop.x <= 0.0001f && crop.y <= 0.0001f && crop.x + crop.w >= 0.9999f && crop.y + crop.h >= 0.9999f;
}

// Shared by both tone sets of `PhotoAdjust`. Exposure has its own narrow range; the other values
// run from -100 to 100.
bool tone_valid(const AdjustTone& t) {
  return in(t.exposure, -5, 5) && in(t.temperature, -100, 100) && in(t.tint, -100, 100) && in(t.contrast, -100, 100) &&
         in(t.highlights, -100, 100) && in(t.shadows, -100, 100) && in(t.whites, -100, 100) &&
         in(t.blacks, -100, 100) && in(t.vibrance, -100, 100) && in(t.saturation, -100, 100);
}

// The one way a refusal is built here, so each is an `invalid_input` error with a text for both
// languages.
Status refuse(std::string english, std::string indonesian) {
  return fail(CoreError::invalid_input(i18n::tr(std::move(english), std::move(indonesian))));
}

// The box is in fractions of the canvas and turns around its own centre. What is tested is the
// upright bounding box of the turned box, so a box can pass although only an empty corner of that
// bounding box reaches the canvas. Touching an edge is not enough, since the comparisons are
// strict. A NaN rotation makes them all false and is refused.
bool on_canvas(const Rect& r, float rotation, const Canvas& canvas) {
  if (!std::isfinite(r.x) || !std::isfinite(r.y) || !(r.w > 0 && r.w <= 10) || !(r.h > 0 && r.h <= 10)) return false;
  const double W = canvas.width_mm;
  const double H = canvas.height_mm;
  // Fractions of width and height stand for different lengths on a canvas that is not square, so
  // the turn is computed in millimetres and divided back at the end.
  const double cx = (r.x + r.w / 2.0) * W;
  const double cy = (r.y + r.h / 2.0) * H;
  const double angle = static_cast<double>(rotation) * std::numbers::pi / 180.0;
  const double c = std::abs(std::cos(angle));
  const double s = std::abs(std::sin(angle));
  // Example on a 100 × 100 mm canvas: a box with x = -0.22 and sides of 0.2 ends at -2 mm and is
  // off the canvas. Turned by 45° its bounding box is about 28.3 mm wide around a centre at -12
  // mm, reaches about 2.1 mm, and passes horizontally.
  const double bw = c * r.w * W + s * r.h * H;
  const double bh = s * r.w * W + c * r.h * H;
  return (cx - bw / 2) / W < 1 && (cy - bh / 2) / H < 1 && (cx + bw / 2) / W > 0 && (cy + bh / 2) / H > 0;
}

// Shared by `TextOutlineStyle` and `StrokeStyles`, which differ only in their place in the order.
const char* const kMessageD_en =
    "dashes are for shape strokes and photo borders; line ends and corner styles for lines and drawn shapes";
const char* const kMessageD_id =
    "garis putus-putus hanya untuk goresan bentuk dan bingkai foto; gaya ujung dan sudut hanya untuk garis dan "
    "bentuk gambar";

}  // namespace

// Converts at 25.4 mm to the inch and rounds to the nearest pixel: 101.6 mm at 300 dpi gives 1200.
// The result is never 0, so a tiny, negative or NaN length still yields one pixel.
std::uint32_t pixel_side(float mm, std::uint32_t dpi) {
  const float px = std::round(mm / 25.4f * static_cast<float>(dpi));
  if (!(px >= 1)) return 1;  // NaN too
  // Converting a float that does not fit the integer type is undefined behaviour, so values from
  // 2^32 up are clamped before the cast.
  if (px >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(px);
}

// Accepts #RRGGBB and #RRGGBBAA in either letter case, with white space around it ignored.
// "#ff8000" gives 255, 128, 0 and, as no alpha is written, an alpha of 255.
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
  // `i` steps through the pairs after the "#": 0, 2, 4 for seven characters and also 6 for nine.
  // The length test above is what keeps `s[i + 2]` inside the text.
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    const int hi = hex(s[i + 1]);
    const int lo = hex(s[i + 2]);
    // Must come before the bytes are combined, because -1 marks a character that is not a
    // hexadecimal digit.
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i / 2] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return Rgba{bytes[0], bytes[1], bytes[2], bytes[3]};
}

// Judges the shape of the gradient only. The stops' colours are gathered by `Findings::stops` and
// parsed with all the others.
bool Gradient::valid() const {
  if (stops.size() < 2 || stops.size() > 5 || !in(angle, -360, 360)) return false;
  for (std::size_t i = 0; i < stops.size(); ++i) {
    // Tested before the order, since a NaN position would compare false below and slip through.
    if (!in(stops[i].at, 0, 1)) return false;
    // Equal neighbours are allowed, which gives a hard change of colour: 0, 0.5, 0.5, 1 is valid.
    if (i > 0 && stops[i].at < stops[i - 1].at) return false;
  }
  return true;
}

// No crop at all is fine; a crop that is there must cover the page.
bool Backdrop::valid() const { return (!crop || covers(*crop)) && in(blur_mm, 0, 40) && in(dim, 0, 0.8f); }

// The optional parts may be missing, but a `look` that is present cannot be empty. Its length is
// counted in scalars, so an accented letter stored as one code point counts once whatever its
// bytes.
bool PhotoAdjust::valid() const {
  if (look) {
    const std::size_t n = util::scalar_count(*look);
    if (n < 1 || n > 80 || has_control(*look)) return false;
  }
  if (lut && (!develop::valid_lut_id(lut->id) || !in(lut->amount, 0, 100))) return false;
  return in(brightness, -100, 100) && in(contrast, -100, 100) && in(saturation, -100, 100) && in(warmth, -100, 100) &&
         tone_valid(tone) && tone_valid(manual) && in(amount, 0, 100);
}

namespace {

// Every check, in the order they are reported: when several fail, the first
// is the refusal. Each kind's function below adds its part of a check, so the
// order holds whatever the order of the layers and kinds.
enum class Check : std::uint8_t {
  Name,
  CanvasSize,
  Resolution,
  PixelSize,
  LayerCount,
  LayerIds,
  LayerNames,
  GroupIds,
  PhotoPlaceRange,
  PhotoPlaceMost,
  ShownPhotoPlace,
  ImageCount,
  OneLogoAndFrame,
  NoLogoOrFrame,
  Opacity,
  Rotation,
  BackgroundBox,
  Colours,
  OnCanvas,
  Shots,
  LibraryPhotos,
  PhotoCrop,
  ImageCrop,
  DesignerFeatures,
  PhotoFilter,
  BackdropValues,
  TextLength,
  TextControl,
  FontName,
  TextWeight,
  Tracking,
  LineSpacing,
  TextOutlineWidth,
  TextShadow,
  TextHighlight,
  TextCurve,
  TextOutlineStyle,
  Corners,
  ShapePath,
  ShapeGradient,
  LineEnds,
  StrokeStyles,
  Effects,
  BackgroundGradient,
  ImagePaths,
};

// The colours are read in passes (every shape's, then every photo border,
// every text's, every layer's effects, the background); the first that is
// not a colour is named.
enum ColourPass : std::uint8_t { kShapeColours, kBorderColours, kTextColours, kEffectColours, kBackgroundColours };

// Gathers results while the layers are walked. `colours` is indexed by `ColourPass`, so its size
// must follow the number of passes. The counters are complete only after the last layer, which is
// why no check reads them before `check_page`.
struct Findings {
  std::optional<Check> first;
  std::array<std::vector<std::string_view>, 5> colours;
  std::string_view bad_colour;
  std::size_t photo_places = 0, shown_places = 0, images = 0, logos = 0, frames = 0;

  // Keeps the failure that stands earliest in `Check`, whatever the order of the calls: a failed
  // `Shots` is replaced by a later failed `Opacity`, not the other way round. A passing check
  // never clears an earlier failure.
  void require(bool ok, Check check) {
    if (!ok && (!first || check < *first)) first = check;
  }
  // Only notes the colour. Parsing it at once would name the first bad colour in layer order
  // instead of pass order.
  void colour(ColourPass pass, std::string_view c) { colours[pass].push_back(c); }
  void stops(ColourPass pass, const std::optional<Gradient>& g) {
    if (!g) return;
    for (const auto& s : g->stops) colour(pass, s.color);
  }
};

// What a kind's checks read besides its element.
struct LayerCheck {
  // Made anew for each layer and holds references only, so it must not outlive the loop step. Its
  // const methods can still record failures, because `found` refers to an object outside it.
  const Layer& layer;
  const Canvas& canvas;
  const TemplateLimits& limits;
  Findings& found;

  // Takes the rotation from the layer, so a kind passes just its rectangle.
  void box(const Rect& r) const { found.require(on_canvas(r, layer.rotation, canvas), Check::OnCanvas); }
  // Text and the frame take no effects.
  void no_effects() const { found.require(!layer.effects, Check::Effects); }
};

// One rule for a text's own shadow and for a layer's shadow effect; their colours are checked
// apart from it.
bool shadow_ok(const TextShadow& s) { return in(s.blur_mm, 0, 20) && in(s.x_mm, -50, 50) && in(s.y_mm, -50, 50); }
// True for a stroke that is only a width and a colour.
bool plain(const Stroke& s) { return !s.dash && !s.cap && !s.join; }
bool corner_ok(float radius_mm) { return in(radius_mm, 0, 200); }
// A missing stroke passes, but a present one cannot have width 0: no line is expressed by leaving
// the stroke out.
bool line_ok(const std::optional<Stroke>& s) { return !s || in(s->width_mm, 0.05f, 50); }

// Counts the place even when its layer is hidden, and separately when it is shown; `check_page`
// compares the two counts with different limits.
void check_kind(const PhotoSlot& p, const LayerCheck& c) {
  Findings& f = c.found;
  ++f.photo_places;
  if (!c.layer.hidden) ++f.shown_places;
  if (p.border) f.colour(kBorderColours, p.border->color);
  c.box(p.rect);
  // Shots are numbered from 1, so 0 fails. The number matters only where the limits tie places to
  // session shots.
  f.require(!c.limits.session_shots || (p.shot >= 1 && p.shot <= c.limits.shot_count), Check::Shots);
  // Without the designer features a crop is refused along with a library photo, so the coverage
  // check below decides only on pages that have them.
  f.require(c.limits.designer_features || (!p.photo && !p.crop), Check::LibraryPhotos);
  f.require(!p.crop || covers(*p.crop), Check::PhotoCrop);
  f.require(c.limits.designer_features || (!p.cutout && !p.adjust), Check::DesignerFeatures);
  f.require(!p.adjust || p.adjust->valid(), Check::PhotoFilter);
  f.require(corner_ok(p.radius_mm) && line_ok(p.border), Check::Corners);
  // A photo border may be dashed, which is why this does not use `plain`.
  f.require(!p.border || (!p.border->cap && !p.border->join), Check::StrokeStyles);
}

// A shape may have neither fill nor stroke as far as these checks go; the gradient is the part
// that demands a fill.
void check_kind(const Shape& s, const LayerCheck& c) {
  Findings& f = c.found;
  if (s.fill) f.colour(kShapeColours, *s.fill);
  if (s.stroke) f.colour(kShapeColours, s.stroke->color);
  f.stops(kShapeColours, s.gradient);
  c.box(s.rect);
  f.require(corner_ok(s.radius_mm) && line_ok(s.stroke), Check::Corners);
  const auto path_ok = [&] {
    // A path must be there exactly when the kind is `Path`: a path left on another kind is refused
    // just like a `Path` without one.
    if (s.path.has_value() != (s.shape == ShapeKind::Path)) return false;
    if (!s.path) return true;
    // The length is tested first, so `path_data::check` is spared an overlong path. The view box
    // needs a positive size, and its bounds also turn away NaN and infinities.
    const Rect& v = s.path->view_box;
    return s.path->d.size() <= kMaxPathBytes && in(v.x, -1e6f, 1e6f) && in(v.y, -1e6f, 1e6f) && v.w > 0 &&
           v.w <= 1e6f && v.h > 0 && v.h <= 1e6f && !path_data::check(s.path->d);
  };
  f.require(path_ok(), Check::ShapePath);
  f.require(!s.gradient || (s.fill && s.shape != ShapeKind::Line && s.gradient->valid()), Check::ShapeGradient);
  // Either marker needs both the `Line` kind and a stroke.
  f.require((!s.start_marker && !s.end_marker) || (s.shape == ShapeKind::Line && s.stroke), Check::LineEnds);
  // Dashes are open to every stroked shape; cap and join styles only to lines and paths.
  const bool drawn = s.shape == ShapeKind::Line || s.shape == ShapeKind::Path;
  f.require(!s.stroke || drawn || (!s.stroke->cap && !s.stroke->join), Check::StrokeStyles);
}

// Checks the text's values without laying it out, so nothing here says whether the text fits its
// box.
void check_kind(const TextItem& t, const LayerCheck& c) {
  Findings& f = c.found;
  f.colour(kTextColours, t.color);
  if (t.outline) f.colour(kTextColours, t.outline->color);
  if (t.shadow) f.colour(kTextColours, t.shadow->color);
  if (t.highlight) f.colour(kTextColours, t.highlight->color);
  c.box(t.rect);
  // Eleven line feeds separate twelve lines, the number the message gives. The 500 counts scalars,
  // not bytes, and an empty text passes.
  f.require(util::scalar_count(t.text) <= 500 && std::count(t.text.begin(), t.text.end(), '\n') <= 11 &&
                in(t.size_mm, 0.3f, 100),
            Check::TextLength);
  f.require(!has_control(t.text, /*line_feed_allowed=*/true), Check::TextControl);
  // Only the length is limited: an empty name, or one that no installed font has, passes here.
  f.require(util::scalar_count(t.font) <= 40, Check::FontName);
  f.require(t.weight >= 100 && t.weight <= 900, Check::TextWeight);
  f.require(in(t.tracking, -0.2f, 1), Check::Tracking);
  f.require(in(t.line_height, 0.5f, 3), Check::LineSpacing);
  f.require(!t.outline || in(t.outline->width_mm, 0.05f, 20), Check::TextOutlineWidth);
  f.require(!t.shadow || shadow_ok(*t.shadow), Check::TextShadow);
  f.require(!t.highlight || (in(t.highlight->padding_mm, 0, 20) && in(t.highlight->radius_mm, 0, 50)),
            Check::TextHighlight);
  f.require(in(t.curve, -100, 100), Check::TextCurve);
  // Has a check of its own, ahead of `Corners` and the shape checks, so a styled text outline is
  // reported before a fault in those.
  f.require(!t.outline || plain(*t.outline), Check::TextOutlineStyle);
  c.no_effects();
}

// Only counts the image; the most allowed is judged in `check_page`, once every layer has been
// seen.
void check_kind(const ImageItem& i, const LayerCheck& c) {
  ++c.found.images;
  c.box(i.rect);
  c.found.require(!i.crop || covers(*i.crop), Check::ImageCrop);
  c.found.require(corner_ok(i.radius_mm), Check::Corners);
}

// Whether a logo is allowed at all depends on the limits, so here it is counted and its box
// checked. Unlike text and frames it may have effects.
void check_kind(const LogoItem& l, const LayerCheck& c) {
  ++c.found.logos;
  c.box(l.rect);
}

// A frame covers the canvas: it has no box to check.
void check_kind(const FrameItem&, const LayerCheck& c) {
  ++c.found.frames;
  c.no_effects();
}

// The checks of a layer's own keys, whatever its kind.
void check_layer(const Layer& l, Findings& f) {
  // An empty layer name passes, unlike the template's own name. Spaces at the ends count toward
  // the 80, since nothing is trimmed.
  f.require(!l.name || (util::scalar_count(*l.name) <= 80 && !has_control(*l.name)), Check::LayerNames);
  // Follows the rule for layer ids but need not be unique, so several layers can carry the same
  // group.
  f.require(!l.group || plain_id(*l.group), Check::GroupIds);
  f.require(in(l.opacity, 0, 1), Check::Opacity);
  f.require(in(l.rotation, -360, 360), Check::Rotation);
  // The checks above apply to each layer; what follows reads the effects and would have nothing to
  // dereference.
  if (!l.effects) return;
  if (l.effects->shadow) f.colour(kEffectColours, l.effects->shadow->color);
  if (l.effects->outline) f.colour(kEffectColours, l.effects->outline->color);
  // A styled effect outline fails this check and `Effects` below. `StrokeStyles` stands earlier in
  // `Check`, so the message about dashes and ends wins over the general one about effects.
  f.require(!l.effects->outline || plain(*l.effects->outline), Check::StrokeStyles);
  const auto& o = l.effects->outline;
  f.require((!l.effects->shadow || shadow_ok(*l.effects->shadow)) && (!o || (in(o->width_mm, 0.05f, 20) && plain(*o))),
            Check::Effects);
}

// The checks of the canvas, the page's own keys and the counts of the kinds.
void check_page(const Template& t, const TemplateLimits& limits, Findings& f) {
  // Judged without the white space at its ends, so a name of spaces counts as empty. The
  // template's stored name is left as it is.
  const std::string_view trimmed = util::trim_white_space(t.name);
  const std::size_t n = util::scalar_count(trimmed);
  f.require(n != 0 && n <= 80 && !has_control(trimmed), Check::Name);
  f.require(in(t.canvas.width_mm, limits.min_side_mm, limits.max_side_mm) &&
                in(t.canvas.height_mm, limits.min_side_mm, limits.max_side_mm),
            Check::CanvasSize);
  f.require(t.canvas.dpi >= limits.min_dpi && t.canvas.dpi <= limits.max_dpi, Check::Resolution);
  // Held in 64 bits because the product below can pass 32 bits; even two sides clamped by
  // `pixel_side` multiply without overflow.
  const std::uint64_t w = pixel_side(t.canvas.width_mm, t.canvas.dpi);
  const std::uint64_t h = pixel_side(t.canvas.height_mm, t.canvas.dpi);
  // Each pixel limit applies only when it is set, and reaching it exactly is allowed. A canvas of
  // 101.6 × 152.4 mm at 300 dpi is 1200 × 1800 px, or 2,160,000 pixels.
  const bool side_over = limits.max_side_px && std::max(w, h) > *limits.max_side_px;
  const bool area_over = limits.max_pixels && w * h > *limits.max_pixels;
  f.require(!side_over && !area_over, Check::PixelSize);
  f.require(t.layers.size() <= limits.max_layers, Check::LayerCount);
  std::unordered_set<std::string_view> seen;
  // `insert` reports false for an id already seen, so the second layer with the same id fails. The
  // set holds views into the layers' ids and copies none.
  for (const auto& l : t.layers) f.require(plain_id(l.id) && seen.insert(l.id).second, Check::LayerIds);

  // With a least of 0 this check cannot fail, and too many places are reported by the next one as
  // "at most". With limits of 1 and 8, nine places fail both, and the range message comes first.
  f.require(f.photo_places >= limits.min_photo_places &&
                (f.photo_places <= limits.max_photo_places || limits.min_photo_places == 0),
            Check::PhotoPlaceRange);
  f.require(f.photo_places <= limits.max_photo_places, Check::PhotoPlaceMost);
  // Hidden places satisfy the range above but not this check.
  f.require(!limits.needs_shown_photo_place || f.shown_places != 0, Check::ShownPhotoPlace);
  f.require(f.images <= 30, Check::ImageCount);
  if (limits.logo_and_frame) {
    f.require(f.logos <= 1 && f.frames <= 1, Check::OneLogoAndFrame);
  } else {
    f.require(f.logos == 0 && f.frames == 0, Check::NoLogoOrFrame);
  }

  // Applies only to an image background with a box of its own. That box has no rotation, so
  // comparing its edges is enough; with x = -1 and width 1 it ends at 0 and is refused.
  if (const auto* image = std::get_if<ImageBackground>(&t.background); image && image->rect) {
    const Rect& r = *image->rect;
    f.require(in(r.w, 0.01f, 6) && in(r.h, 0.01f, 6) && std::isfinite(r.x) && std::isfinite(r.y) && r.x < 1 &&
                  r.y < 1 && r.x + r.w > 0 && r.y + r.h > 0,
              Check::BackgroundBox);
  }
  // Has to run before the loop below, which reads the background's colours as the last pass.
  std::visit(util::overloaded{[&](const ColorBackground& c) {
                                f.colour(kBackgroundColours, c.color);
                                f.stops(kBackgroundColours, c.gradient);
                                f.require(!c.gradient || c.gradient->valid(), Check::BackgroundGradient);
                              },
                              [&](const ImageBackground& i) {
                                if (i.color) f.colour(kBackgroundColours, *i.color);
                              }},
             t.background);
  // Goes through the passes in the order of `ColourPass` and stops at the first text that does not
  // parse. A bad shape colour in the last layer is therefore named before a bad text colour in the
  // first.
  for (const auto& pass : f.colours) {
    const auto bad = std::find_if(pass.begin(), pass.end(), [](std::string_view c) { return !parse_color(c); });
    if (bad == pass.end()) continue;
    f.bad_colour = *bad;
    f.require(false, Check::Colours);
    break;
  }
  // Shares its check with the cutout and filter of photo places, so both give the same message.
  f.require(limits.designer_features || !t.backdrop, Check::DesignerFeatures);
  f.require(!t.backdrop || t.backdrop->valid(), Check::BackdropValues);
  // Looks at the text alone: the path must start with a slash, but whether the file exists is not
  // tested. The test for empty comes first because `path[0]` needs a character.
  for (const auto path : t.image_paths()) f.require(!path.empty() && path[0] == '/', Check::ImagePaths);
}

// The refusal of a failed check, in both languages.
Status refusal(Check check, const TemplateLimits& limits, std::string_view colour) {
  const std::string noun(limits.noun);
  const std::string noun_id(limits.noun_id);
  // Most limits in these texts are written out again here, such as 80, 40 and 30, so a changed
  // bound in a check needs the same change in both languages.
  switch (check) {
    case Check::Name:
      return refuse(fmt::format("a {} needs a name of at most {} characters", noun, 80),
                    fmt::format("{} memerlukan nama paling banyak {} karakter", noun_id, 80));
    case Check::CanvasSize:
      return refuse(
          fmt::format("the {}'s size must be {}–{} mm per side", noun, limits.min_side_mm, limits.max_side_mm),
          fmt::format("ukuran {} harus {}–{} mm per sisi", noun_id, limits.min_side_mm, limits.max_side_mm));
    case Check::Resolution: {
      // One allowed resolution is shown as a single number; otherwise both ends are given.
      const std::string range = limits.min_dpi == limits.max_dpi ? fmt::format("{}", limits.min_dpi)
                                                                 : fmt::format("{}–{}", limits.min_dpi, limits.max_dpi);
      return refuse(fmt::format("the {}'s resolution must be {} dpi", noun, range),
                    fmt::format("resolusi {} harus {} dpi", noun_id, range));
    }
    case Check::PixelSize: {
      // Whole megapixels, cut rather than rounded: a limit of 24,500,000 pixels reads as 24.
      const std::uint64_t mega = limits.max_pixels ? *limits.max_pixels / 1'000'000 : 0;
      const std::string cap_en = limits.max_side_px ? fmt::format("{} px per side and ", *limits.max_side_px) : "";
      const std::string cap_id = limits.max_side_px ? fmt::format("{} px per sisi dan ", *limits.max_side_px) : "";
      return refuse(fmt::format("a {} is at most {}{} megapixels", noun, cap_en, mega),
                    fmt::format("{} paling besar {}{} megapiksel", noun_id, cap_id, mega));
    }
    case Check::LayerCount:
      return refuse(fmt::format("a {} has at most {} layers", noun, limits.max_layers),
                    fmt::format("{} berisi paling banyak {} lapisan", noun_id, limits.max_layers));
    case Check::LayerIds:
      return refuse(fmt::format("every layer needs its own id (1–{} letters, digits, - or _)", 40),
                    fmt::format("setiap lapisan memerlukan id sendiri (1–{} huruf, angka, - atau _)", 40));
    case Check::LayerNames:
      return refuse(fmt::format("a layer's name is at most {} characters", 80),
                    fmt::format("nama lapisan paling banyak {} karakter", 80));
    case Check::GroupIds:
      return refuse(fmt::format("a layer's group needs an id of 1–{} letters, digits, - or _", 40),
                    fmt::format("grup lapisan memerlukan id 1–{} huruf, angka, - atau _", 40));
    case Check::PhotoPlaceRange:
      return refuse(
          fmt::format("a {} needs {}–{} photo places", noun, limits.min_photo_places, limits.max_photo_places),
          fmt::format("{} memerlukan {}–{} tempat foto", noun_id, limits.min_photo_places, limits.max_photo_places));
    case Check::PhotoPlaceMost:
      return refuse(fmt::format("a {} has at most {} photo places", noun, limits.max_photo_places),
                    fmt::format("{} berisi paling banyak {} tempat foto", noun_id, limits.max_photo_places));
    case Check::ShownPhotoPlace:
      return refuse(fmt::format("a {} needs a photo place that is shown", noun),
                    fmt::format("{} memerlukan tempat foto yang ditampilkan", noun_id));
    case Check::ImageCount:
      return refuse(fmt::format("a {} has at most {} images", noun, 30),
                    fmt::format("{} berisi paling banyak {} gambar", noun_id, 30));
    case Check::OneLogoAndFrame:
      return refuse(fmt::format("a {} has at most one logo place and one frame", noun),
                    fmt::format("{} berisi paling banyak satu tempat logo dan satu bingkai", noun_id));
    case Check::NoLogoOrFrame:
      return refuse(fmt::format("a {} cannot have a logo place or a frame", noun),
                    fmt::format("{} tidak dapat memiliki tempat logo atau bingkai", noun_id));
    case Check::Opacity:
      return refuse("a layer's opacity must be 0–100 %", "opasitas lapisan harus 0–100 %");
    case Check::Rotation:
      return refuse("a layer's rotation must be −360–360°", "rotasi lapisan harus −360–360°");
    case Check::BackgroundBox:
      return refuse("the background image must be at least partly on the canvas",
                    "gambar latar harus berada setidaknya sebagian di kanvas");
    case Check::Colours:
      // Shows the colour as the template holds it, before any trimming.
      return refuse(fmt::format("“{}” is not a colour (#RRGGBB)", colour),
                    fmt::format("“{}” bukan warna (#RRGGBB)", colour));
    case Check::OnCanvas:
      return refuse("every box must be at least partly on the canvas",
                    "setiap kotak harus berada setidaknya sebagian di kanvas");
    case Check::Shots:
      return refuse("a photo place refers to a photo that does not exist",
                    "sebuah tempat foto merujuk ke foto yang tidak ada");
    case Check::LibraryPhotos:
      return refuse(fmt::format("photo places in a {} show the session's photos, not library photos", noun),
                    fmt::format("tempat foto dalam {} menampilkan foto sesi, bukan foto pustaka", noun_id));
    case Check::PhotoCrop:
      return refuse(fmt::format("a photo must cover its place and be at most {} times as large", 100),
                    fmt::format("foto harus menutupi tempatnya dan paling besar {} kali lipat", 100));
    case Check::ImageCrop:
      return refuse(fmt::format("an image must cover its box and be at most {} times as large", 100),
                    fmt::format("gambar harus menutupi kotaknya dan paling besar {} kali lipat", 100));
    case Check::DesignerFeatures:
      return refuse("background removal, photo filters and photo backgrounds are for Designer pages only",
                    "hapus latar, filter foto, dan latar foto hanya untuk halaman Designer");
    case Check::PhotoFilter:
      return refuse("a photo filter's values are out of range", "nilai filter foto di luar rentang");
    case Check::BackdropValues:
      return refuse("the background photo must cover the page, with a blur of 0–40 mm and a dim of 0–80 %",
                    "foto latar harus menutupi halaman, dengan blur 0–40 mm dan peredupan 0–80 %");
    case Check::TextLength:
      // The 12 here is the number of lines, while the check counts line feeds and compares with
      // 11.
      return refuse(fmt::format("texts are at most {} characters on {} lines, and 0.3–100 mm tall", 500, 12),
                    fmt::format("teks paling banyak {} karakter dalam {} baris, dengan tinggi 0,3–100 mm", 500, 12));
    case Check::TextControl:
      return refuse("texts cannot hold control characters (line breaks are fine)",
                    "teks tidak boleh memuat karakter kontrol (baris baru boleh)");
    case Check::FontName:
      return refuse(fmt::format("a font name is at most {} characters", 40),
                    fmt::format("nama font paling banyak {} karakter", 40));
    case Check::TextWeight:
      return refuse("a text's weight must be 100–900", "ketebalan teks harus 100–900");
    case Check::Tracking:
      return refuse("letter spacing must be −0.2–1", "jarak huruf harus −0,2–1");
    case Check::LineSpacing:
      return refuse("line spacing must be 0.5–3", "jarak baris harus 0,5–3");
    case Check::TextOutlineWidth:
      return refuse("a text's outline must be 0.05–20 mm wide", "garis tepi teks harus selebar 0,05–20 mm");
    case Check::TextShadow:
      return refuse("a text's shadow blurs 0–20 mm and moves −50–50 mm",
                    "bayangan teks memiliki blur 0–20 mm dan bergeser −50–50 mm");
    case Check::TextHighlight:
      return refuse("a text's highlight reaches 0–20 mm around its lines and has 0–50 mm corners",
                    "sorotan teks menjangkau 0–20 mm di sekitar barisnya dan bersudut 0–50 mm");
    case Check::TextCurve:
      return refuse("a text bends −100–100 %", "lengkungan teks harus −100–100 %");
    case Check::TextOutlineStyle:
    case Check::StrokeStyles:
      return refuse(kMessageD_en, kMessageD_id);
    case Check::Corners:
      return refuse("corners must be 0–200 mm and lines 0.05–50 mm wide",
                    "sudut harus 0–200 mm dan garis selebar 0,05–50 mm");
    case Check::ShapePath:
      return refuse(
          fmt::format("a shape's outline (SVG path) cannot be read or is longer than {} characters", kMaxPathBytes),
          fmt::format("garis bentuk (path SVG) tidak dapat dibaca atau lebih dari {} karakter", kMaxPathBytes));
    case Check::ShapeGradient:
      return refuse(fmt::format("a gradient has 2–{} stops from 0 to 100 % in order and an angle of −360–360°, and "
                                "its shape keeps a fill colour",
                                5),
                    fmt::format("gradien memiliki 2–{} titik warna dari 0 sampai 100 % berurutan dan sudut "
                                "−360–360°, dan bentuknya tetap memiliki warna isian",
                                5));
    case Check::LineEnds:
      return refuse("only a line with a stroke has arrowheads or end marks",
                    "hanya garis dengan goresan yang dapat memiliki kepala panah atau tanda ujung");
    case Check::Effects:
      return refuse(
          "effects are for photos, shapes, images and the logo: a shadow blurs 0–20 mm and moves −50–50 mm, an "
          "outline is 0.05–20 mm wide",
          "efek untuk foto, bentuk, gambar, dan logo: bayangan memiliki blur 0–20 mm dan bergeser −50–50 mm, garis "
          "tepi selebar 0,05–20 mm");
    case Check::BackgroundGradient:
      return refuse(fmt::format("the background's gradient has 2–{} stops from 0 to 100 % in order and an angle of "
                                "−360–360°",
                                5),
                    fmt::format("gradien latar memiliki 2–{} titik warna dari 0 sampai 100 % berurutan dan sudut "
                                "−360–360°",
                                5));
    case Check::ImagePaths:
      return refuse(fmt::format("image files in a {} need a full path", noun),
                    fmt::format("berkas gambar dalam {} memerlukan path lengkap", noun_id));
  }
  // Every enumerator returns from the switch. Reaching this point is undefined behaviour, so a new
  // `Check` needs its case above.
  std::unreachable();
}

}  // namespace

// Every layer is checked by its kind's function (an exhaustive visit: a new
// kind does not build until it has one), then the page; the first check that
// failed, in the order of `Check`, is the refusal.
Status Template::validate_with(const TemplateLimits& limits) const {
  // Lives for this one call, so validating leaves the template unchanged and keeps nothing between
  // calls.
  Findings found;
  for (const auto& l : layers) {
    const LayerCheck c{l, canvas, limits, found};
    // Each lambda only picks the `check_kind` overload for its element type.
    std::visit(
        util::overloaded{[&](const PhotoSlot& e) { check_kind(e, c); }, [&](const Shape& e) { check_kind(e, c); },
                         [&](const TextItem& e) { check_kind(e, c); }, [&](const ImageItem& e) { check_kind(e, c); },
                         [&](const LogoItem& e) { check_kind(e, c); }, [&](const FrameItem& e) { check_kind(e, c); }},
        l.element);
    check_layer(l, found);
  }
  // Must follow the loop: before it the counts are still 0 and the layers' colours are not
  // gathered, so a page that needs photo places would be refused.
  check_page(*this, limits, found);
  // No recorded check means success.
  if (!found.first) return {};
  return refusal(*found.first, limits, found.bad_colour);
}

}  // namespace bfx_core::booth::tpl
