// The booth template record: a printed layout of layers on a canvas in
// millimetres. It is also the page record of posts and post designs.
//
// Every record is a plain value: it owns its texts and lists, copies deeply
// and compares field by field (floats with ==, so NaN differs from itself and
// 0 equals -0). Reading checks form only; `validate.hpp` checks meaning.
//
// The namespace is `tpl`: the word "template" is taken by C++.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/develop/settings.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_cursor.hpp"

namespace bfx_core::booth::tpl {

// Carries no unit of its own. The same record serves as a place on the page, as the view box of a
// path and as a crop, so its meaning comes from the field that holds it.
struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
  // The return type is deduced from the body, so the table can be used only after its definition
  // further down. The same holds for the other records, whose tables follow the codecs they name.
  static constexpr auto json_table();
};

// The zero defaults are placeholders, not a usable page size. The table requires all three values
// when a canvas is read.
struct Canvas {
  float width_mm = 0;
  float height_mm = 0;
  std::uint32_t dpi = 0;
  friend bool operator==(const Canvas&, const Canvas&) = default;
  static constexpr auto json_table();
};

enum class GradientKind : std::uint8_t { Linear, Radial };
// The words are looked up by the number of the enumerator: Radial is 1 and gives "radial". A new
// kind must be added at the same position in both lists. The other name lists below work the same
// way.
inline constexpr std::array<std::string_view, 2> kGradientKindNames = {"linear", "radial"};

struct GradientStop {
  std::string color;
  float at = 0;
  friend bool operator==(const GradientStop&, const GradientStop&) = default;
  static constexpr auto json_table();
};

// A default Gradient has no stops and so is not valid, since at least 2 are needed. The angle is a
// required key for a radial gradient too.
struct Gradient {
  GradientKind kind = GradientKind::Linear;
  float angle = 0;
  std::vector<GradientStop> stops;
  friend bool operator==(const Gradient&, const Gradient&) = default;
  static constexpr auto json_table();
  // 2 to 5 stops at 0 to 1 in non-decreasing order, an angle of -360 to 360.
  bool valid() const;
};

// Kept as a record rather than a bare number, so in JSON a photo is an object such as {"id":7}.
struct PhotoRef {
  std::int64_t id = 0;
  friend bool operator==(const PhotoRef&, const PhotoRef&) = default;
  static constexpr auto json_table();
};

// The plain colour is required even when a gradient is given.
struct ColorBackground {
  std::string color;
  std::optional<Gradient> gradient;
  friend bool operator==(const ColorBackground&, const ColorBackground&) = default;
  static constexpr auto json_table();
};

struct ImageBackground {
  std::string path;
  std::optional<Rect> rect;
  std::optional<std::string> color;
  friend bool operator==(const ImageBackground&, const ImageBackground&) = default;
  static constexpr auto json_table();
};

// Kinds in declared order: "color", "image".
using Background = std::variant<ColorBackground, ImageBackground>;
// Indexed by the variant's index when a background is written, so the order must match the
// alternatives of Background.
inline constexpr std::array<std::string_view, 2> kBackgroundKindNames = {"color", "image"};

// The photo is not optional here. A template without a backdrop leaves the whole record empty, and
// a default Backdrop would point to id 0.
struct Backdrop {
  PhotoRef photo;
  std::optional<Rect> crop;
  float blur_mm = 0;
  float dim = 0;
  friend bool operator==(const Backdrop&, const Backdrop&) = default;
  static constexpr auto json_table();
  // The crop covers the page (at most 100 times), blur 0-40 mm, dim 0-0.8.
  bool valid() const;
};

enum class PrintLayout : std::uint8_t { Single, StripPair };
inline constexpr std::array<std::string_view, 2> kPrintLayoutNames = {"single", "stripPair"};

// There is no word for an unbroken line. Stroke holds the dash in an optional, which is empty when
// none is given.
enum class StrokeDash : std::uint8_t { Dashed, Dotted };
inline constexpr std::array<std::string_view, 2> kStrokeDashNames = {"dashed", "dotted"};
enum class StrokeCap : std::uint8_t { Butt, Round, Square };
inline constexpr std::array<std::string_view, 3> kStrokeCapNames = {"butt", "round", "square"};
enum class StrokeJoin : std::uint8_t { Miter, Round, Bevel };
inline constexpr std::array<std::string_view, 3> kStrokeJoinNames = {"miter", "round", "bevel"};

// An empty cap is a different value from Butt: the two compare unequal, and Butt is written as
// "butt" while the empty one leaves its key out. The join behaves the same way with Miter.
struct Stroke {
  std::string color;
  float width_mm = 0;
  std::optional<StrokeDash> dash;
  std::optional<StrokeCap> cap;
  std::optional<StrokeJoin> join;
  friend bool operator==(const Stroke&, const Stroke&) = default;
  static constexpr auto json_table();
};

struct TextShadow {
  std::string color;
  float blur_mm = 0, x_mm = 0, y_mm = 0;
  friend bool operator==(const TextShadow&, const TextShadow&) = default;
  static constexpr auto json_table();
};

// A layer holds this record in an optional, so a layer without effects and one with an empty
// Effects are not equal. The first writes no effects key and the second writes an empty object.
struct Effects {
  std::optional<TextShadow> shadow;
  std::optional<Stroke> outline;
  friend bool operator==(const Effects&, const Effects&) = default;
  static constexpr auto json_table();
};

// Shared by photo places and image layers, so a new mask reaches both and needs its word in the
// list below.
enum class PhotoMask : std::uint8_t { Rect, Ellipse, Arch, Triangle, Star, Heart };
inline constexpr std::array<std::string_view, 6> kPhotoMaskNames = {"rect",     "ellipse", "arch",
                                                                    "triangle", "star",    "heart"};

// Zero is the default of the ten sliders, and the table leaves out those that hold it. Since
// floats compare with ==, a slider at -0 also counts as default.
struct AdjustTone {
  float temperature = 0, tint = 0, exposure = 0, contrast = 0, highlights = 0, shadows = 0, whites = 0, blacks = 0,
        vibrance = 0, saturation = 0;
  friend bool operator==(const AdjustTone&, const AdjustTone&) = default;
  static constexpr auto json_table();
  bool all_zero() const;
};

// Contrast and saturation exist three times: in tone, in manual and directly in this record. They
// are separate values, kept apart in JSON by the nested objects, so code must take care which one
// it changes.
struct PhotoAdjust {
  std::optional<std::string> look;
  AdjustTone tone;
  std::optional<develop::LutRef> lut;
  // The one number here whose default is not zero. A record read without the key gets 100, so 0 is
  // a real setting and must be written.
  float amount = 100;
  AdjustTone manual;
  float brightness = 0, contrast = 0, saturation = 0, warmth = 0;
  friend bool operator==(const PhotoAdjust&, const PhotoAdjust&) = default;
  static constexpr auto json_table();
  // Every value within its range (the look's name, the LUT, the sliders).
  bool valid() const;
};

// shot is a single byte, so it holds 0 to 255. photo and shot are independent fields: a place can
// carry both a shot number and a library photo.
struct PhotoSlot {
  Rect rect;
  std::uint8_t shot = 0;
  float radius_mm = 0;
  PhotoMask mask = PhotoMask::Rect;
  std::optional<Stroke> border;
  std::optional<PhotoRef> photo;
  std::optional<Rect> crop;
  bool cutout = false;
  std::optional<PhotoAdjust> adjust;
  friend bool operator==(const PhotoSlot&, const PhotoSlot&) = default;
  static constexpr auto json_table();
};

// The kind and the optional path are stored separately. This record does not stop a Path without
// path data or a Heart that carries some.
enum class ShapeKind : std::uint8_t { Rect, Ellipse, Triangle, Star, Heart, Line, Path };
inline constexpr std::array<std::string_view, 7> kShapeKindNames = {"rect",  "ellipse", "triangle", "star",
                                                                    "heart", "line",    "path"};
enum class PathFit : std::uint8_t { Contain, Stretch };
inline constexpr std::array<std::string_view, 2> kPathFitNames = {"contain", "stretch"};
// There is no word for a bare end; a Shape without a marker leaves the optional empty.
enum class LineEnd : std::uint8_t { Arrow, FilledArrow, Circle, Bar };
inline constexpr std::array<std::string_view, 4> kLineEndNames = {"arrow", "filledArrow", "circle", "bar"};

// view_box and d are both required, so a path read from JSON brings its own coordinate frame. fit
// and even_odd fall back to Contain and false.
struct ShapePath {
  std::string d;
  Rect view_box;
  PathFit fit = PathFit::Contain;
  bool even_odd = false;
  friend bool operator==(const ShapePath&, const ShapePath&) = default;
  static constexpr auto json_table();
};

// fill, stroke and gradient are separate optionals and may be empty or set together. The record
// itself gives none of them precedence.
struct Shape {
  Rect rect;
  ShapeKind shape = ShapeKind::Rect;
  std::optional<std::string> fill;
  std::optional<Stroke> stroke;
  float radius_mm = 0;
  std::optional<ShapePath> path;
  std::optional<Gradient> gradient;
  std::optional<LineEnd> start_marker;
  std::optional<LineEnd> end_marker;
  friend bool operator==(const Shape&, const Shape&) = default;
  static constexpr auto json_table();
};

enum class TextAlign : std::uint8_t { Left, Center, Right };
inline constexpr std::array<std::string_view, 3> kTextAlignNames = {"left", "center", "right"};
enum class TextVAlign : std::uint8_t { Top, Middle, Bottom };
inline constexpr std::array<std::string_view, 3> kTextVAlignNames = {"top", "middle", "bottom"};

struct TextHighlight {
  std::string color;
  float padding_mm = 0, radius_mm = 0;
  friend bool operator==(const TextHighlight&, const TextHighlight&) = default;
  static constexpr auto json_table();
};

// The id of the built-in font family given to a text read without one.
std::string default_font();

// The defaults matter for old or short JSON: a text read without its optional keys gets weight
// 500, line height 1 and middle alignment. Changing one changes how such stored texts look. Size,
// colour, alignment, tracking, uppercase and hideWithLogo must be present, so their defaults serve
// just for records built in code.
struct TextItem {
  std::string text;
  Rect rect;
  std::string font = default_font();
  std::uint16_t weight = 500;
  bool italic = false;
  float size_mm = 0;
  float line_height = 1;
  std::string color;
  TextAlign align = TextAlign::Left;
  // The default is the second enumerator, not the first, so a text read without valign is centred
  // in height and not set to the top.
  TextVAlign valign = TextVAlign::Middle;
  float tracking = 0;
  bool uppercase = false;
  bool hide_with_logo = false;
  std::optional<Stroke> outline;
  std::optional<TextShadow> shadow;
  bool justify = false;
  std::optional<TextHighlight> highlight;
  float curve = 0;
  friend bool operator==(const TextItem&, const TextItem&) = default;
  static constexpr auto json_table();
};

enum class ImageFit : std::uint8_t { Contain, Cover };
inline constexpr std::array<std::string_view, 2> kImageFitNames = {"contain", "cover"};

// Unlike a photo place it names its picture by path, not by library id, so it counts among the
// image paths of the template.
struct ImageItem {
  Rect rect;
  std::string path;
  ImageFit fit = ImageFit::Contain;
  float radius_mm = 0;
  std::optional<Rect> crop;
  PhotoMask mask = PhotoMask::Rect;
  friend bool operator==(const ImageItem&, const ImageItem&) = default;
  static constexpr auto json_table();
};

// An empty image is allowed and is written out as such; it means that the layer names no picture
// of its own.
struct LogoItem {
  Rect rect;
  std::optional<std::string> image;
  friend bool operator==(const LogoItem&, const LogoItem&) = default;
  static constexpr auto json_table();
};

// The only layer kind without a rect, so code that moves or measures layers must treat it
// separately.
struct FrameItem {
  std::string path;
  friend bool operator==(const FrameItem&, const FrameItem&) = default;
  static constexpr auto json_table();
};

// Kinds in declared order; the index is the kind number of the JSON.
using Element = std::variant<PhotoSlot, Shape, TextItem, ImageItem, LogoItem, FrameItem>;
// The words that stand under "kind" in a layer, found by the index of the variant. Reordering
// Element without this list would write layers under the wrong word.
inline constexpr std::array<std::string_view, 6> kElementKindNames = {"photo", "shape", "text",
                                                                      "image", "logo",  "frame"};
// Compares the counts, so it catches a kind added without a word. It cannot notice two words in
// the wrong order.
static_assert(std::variant_size_v<Element> == kElementKindNames.size(), "every layer kind has its word");
// An independent deep copy (the records own everything they hold).
inline Element clone(const Element& element) { return element; }

// Has no json_table of its own, unlike the other records, because its keys share one JSON object
// with those of the element. layer_fields lists them instead.
struct Layer {
  std::string id;
  std::optional<std::string> name;
  bool hidden = false;
  bool locked = false;
  // Full opacity is the default, so a layer read without the key is shown and not invisible.
  float opacity = 1;
  float rotation = 0;
  bool flip_x = false;
  bool flip_y = false;
  std::optional<std::string> group;
  std::optional<Effects> effects;
  Element element;
  friend bool operator==(const Layer&, const Layer&) = default;
};

enum class Form : std::uint8_t { Compact, Pretty };

// Named here without its fields, which is enough because validate_with takes it by reference. Code
// that makes or reads the limits needs the full definition.
struct TemplateLimits;

// The one record that ties the page together. The texts returned by image_paths are views into
// this template's strings, so they must not be used after it is changed or destroyed. from_json
// returns its error as a plain text, while validate_with gives a Status.
struct Template {
  std::string id;
  std::string name;
  Canvas canvas;
  Background background;
  std::optional<Backdrop> backdrop;
  PrintLayout print = PrintLayout::Single;
  // Order matters: a later layer is drawn over an earlier one, and is_pair_front takes its index
  // in this list.
  std::vector<Layer> layers;
  friend bool operator==(const Template&, const Template&) = default;

  // The parsed road (IPC arguments, exchange files): keys are met in
  // ascending byte order. The error is the reader's text.
  static std::expected<Template, std::string> from_json(const json::Json& value);
  // Appends the JSON of the template, always in the current layout.
  void write(std::string& out, Form form) const;
  // Returns a new string, where write adds to the end of the one it is given and keeps what is
  // already there.
  std::string to_text(Form form) const;

  // The first problem found against `limits`, as an invalid-input error in
  // the current language (validate.cpp).
  Status validate_with(const TemplateLimits& limits) const;

  // The picture files it uses: an image background's path, then each
  // image's path, logo picture and frame path in layer order (repeats kept).
  std::vector<std::string_view> image_paths() const;
  // Library photos of photo places (with `shown_only`, visible ones only)
  // and of the backdrop, each once, in order of first use.
  std::vector<std::int64_t> library_photo_ids(bool shown_only) const;
  // A cut-out photo place drawn over an earlier uncut place of its group
  // showing the same picture.
  bool is_pair_front(std::size_t index) const;
};

// ---- the records' JSON ----
//
// Each table gives a record's keys in the order written, which fields a
// reader must find and which the writer leaves out while they hold their
// default. Read through the cursors (reader.cpp) and written to the
// template writer (writer.cpp). The array form lists the fields by position.

using GradientKindWord = json::Variant<GradientKind, kGradientKindNames, "enum GradientKind">;
using PrintLayoutWord = json::Variant<PrintLayout, kPrintLayoutNames, "enum PrintLayout", false>;
using StrokeDashWord = json::Variant<StrokeDash, kStrokeDashNames, "enum StrokeDash">;
using StrokeCapWord = json::Variant<StrokeCap, kStrokeCapNames, "enum StrokeCap">;
using StrokeJoinWord = json::Variant<StrokeJoin, kStrokeJoinNames, "enum StrokeJoin">;
using PhotoMaskWord = json::Variant<PhotoMask, kPhotoMaskNames, "enum PhotoMask">;
using ShapeKindWord = json::Variant<ShapeKind, kShapeKindNames, "enum ShapeKind">;
using PathFitWord = json::Variant<PathFit, kPathFitNames, "enum PathFit">;
using LineEndWord = json::Variant<LineEnd, kLineEndNames, "enum LineEnd">;
using TextAlignWord = json::Variant<TextAlign, kTextAlignNames, "enum TextAlign">;
using TextVAlignWord = json::Variant<TextVAlign, kTextVAlignNames, "enum TextVAlign">;
using ImageFitWord = json::Variant<ImageFit, kImageFitNames, "enum ImageFit">;

// The look's LUT, a record of the develop module.
inline constexpr auto kLutRefTable = json::table<develop::LutRef>("LutRef", json::required("id", &develop::LutRef::id),
                                                                  json::required("amount", &develop::LutRef::amount));
// The record belongs to another module, so its JSON rules are attached here from outside.
// PhotoAdjust names this codec for its lut field.
struct LutRefCodec {
  static constexpr std::string_view ts_name = "LutRef";
  template <class C>
  static void read_at(C& c, develop::LutRef& out) {
    // Reading and writing share one table, so the keys of both directions cannot drift apart.
    json::read_table<C>(c, kLutRefTable, out);
  }
  template <class S>
  static void emit(S& sink, const develop::LutRef& value) {
    json::write_table(sink, kLutRefTable, value);
  }
};

constexpr auto Rect::json_table() {
  using json::required;
  // The order of the fields is also the order of the array form: [1,2,3,4] is x 1, y 2, w 3, h 4.
  // Moving a field would change the meaning of stored arrays.
  return json::table<Rect>("Rect", required("x", &Rect::x), required("y", &Rect::y), required("w", &Rect::w),
                           required("h", &Rect::h));
}
constexpr auto Canvas::json_table() {
  using json::required;
  // The JSON keys are spelled apart from the member names. A member can be renamed freely, but a
  // changed key would no longer match templates already stored.
  return json::table<Canvas>("Canvas", required("widthMm", &Canvas::width_mm), required("heightMm", &Canvas::height_mm),
                             required("dpi", &Canvas::dpi));
}
constexpr auto GradientStop::json_table() {
  return json::table<GradientStop>("GradientStop", json::required("color", &GradientStop::color),
                                   json::required("at", &GradientStop::at));
}
constexpr auto Gradient::json_table() {
  using json::required;
  // The enum needs its word codec named, so that it is stored as "linear" or "radial" and not as a
  // number. angle and stops use the codecs of their own types.
  return json::table<Gradient>("Gradient", required<GradientKindWord>("kind", &Gradient::kind),
                               required("angle", &Gradient::angle), required("stops", &Gradient::stops));
}
constexpr auto PhotoRef::json_table() { return json::table<PhotoRef>("PhotoRef", json::required("id", &PhotoRef::id)); }
constexpr auto ColorBackground::json_table() {
  // Without a gradient the key is left out, so a plain background holds just its colour beside the
  // kind.
  return json::table<ColorBackground>("ColorBackground", json::required("color", &ColorBackground::color),
                                      json::field("gradient", &ColorBackground::gradient).omitted_when_default());
}
constexpr auto ImageBackground::json_table() {
  using json::field;
  // rect and color are optional to read but are not marked as omitted, so their keys are written
  // even when they are empty.
  return json::table<ImageBackground>("ImageBackground", json::required("path", &ImageBackground::path),
                                      field("rect", &ImageBackground::rect), field("color", &ImageBackground::color));
}
constexpr auto Backdrop::json_table() {
  using json::field;
  // Crop, blur and dim vanish at their defaults. A backdrop with photo 7 and nothing else set is
  // written as {"photo":{"id":7}}.
  return json::table<Backdrop>(
      "Backdrop", json::required("photo", &Backdrop::photo), field("crop", &Backdrop::crop).omitted_when_default(),
      field("blurMm", &Backdrop::blur_mm).omitted_when_default(), field("dim", &Backdrop::dim).omitted_when_default());
}
constexpr auto Stroke::json_table() {
  using json::field;
  using json::OrNull;
  // OrNull wraps the word codec because these members are optionals: a reader may meet null as
  // well as a word. Empty ones are left out on writing, so a simple stroke has just color and
  // widthMm.
  return json::table<Stroke>("Stroke", json::required("color", &Stroke::color),
                             json::required("widthMm", &Stroke::width_mm),
                             field<OrNull<StrokeDashWord>>("dash", &Stroke::dash).omitted_when_default(),
                             field<OrNull<StrokeCapWord>>("cap", &Stroke::cap).omitted_when_default(),
                             field<OrNull<StrokeJoinWord>>("join", &Stroke::join).omitted_when_default());
}
constexpr auto TextShadow::json_table() {
  using json::required;
  return json::table<TextShadow>("TextShadow", required("color", &TextShadow::color),
                                 required("blurMm", &TextShadow::blur_mm), required("xMm", &TextShadow::x_mm),
                                 required("yMm", &TextShadow::y_mm));
}
constexpr auto Effects::json_table() {
  using json::field;
  // Both keys can be missing, so an empty object is a readable Effects.
  return json::table<Effects>("Effects", field("shadow", &Effects::shadow).omitted_when_default(),
                              field("outline", &Effects::outline).omitted_when_default());
}
constexpr auto AdjustTone::json_table() {
  // Gives the ten sliders one common rule: optional to read, left out at zero. A tone with just
  // its exposure changed is written with the single key exposure.
  const auto slider = [](std::string_view key, float AdjustTone::*member) {
    return json::field(key, member).omitted_when_default();
  };
  return json::table<AdjustTone>(
      "AdjustTone", slider("temperature", &AdjustTone::temperature), slider("tint", &AdjustTone::tint),
      slider("exposure", &AdjustTone::exposure), slider("contrast", &AdjustTone::contrast),
      slider("highlights", &AdjustTone::highlights), slider("shadows", &AdjustTone::shadows),
      slider("whites", &AdjustTone::whites), slider("blacks", &AdjustTone::blacks),
      slider("vibrance", &AdjustTone::vibrance), slider("saturation", &AdjustTone::saturation));
}
constexpr auto PhotoAdjust::json_table() {
  // The member type is auto because the fields differ: an optional text, nested tones and plain
  // floats. lut stays outside this helper since it needs a codec named.
  const auto omitted = [](std::string_view key, auto PhotoAdjust::*member) {
    return json::field(key, member).omitted_when_default();
  };
  // An untouched record is written as an empty object. An amount of 0 does appear, because the
  // value left out is 100.
  return json::table<PhotoAdjust>(
      "PhotoAdjust", omitted("look", &PhotoAdjust::look), omitted("tone", &PhotoAdjust::tone),
      json::field<json::OrNull<LutRefCodec>>("lut", &PhotoAdjust::lut).omitted_when_default(),
      omitted("amount", &PhotoAdjust::amount), omitted("manual", &PhotoAdjust::manual),
      omitted("brightness", &PhotoAdjust::brightness), omitted("contrast", &PhotoAdjust::contrast),
      omitted("saturation", &PhotoAdjust::saturation), omitted("warmth", &PhotoAdjust::warmth));
}
constexpr auto PhotoSlot::json_table() {
  using json::field;
  using json::required;
  // In the array form the first five positions, rect, shot, radiusMm, mask and border, must be
  // there, although an object may lack mask and border. The four later ones can be cut off the
  // end. A new field belongs at the end, so that existing positions keep their meaning.
  return json::table<PhotoSlot>("PhotoSlot", required("rect", &PhotoSlot::rect), required("shot", &PhotoSlot::shot),
                                required("radiusMm", &PhotoSlot::radius_mm),
                                field<PhotoMaskWord>("mask", &PhotoSlot::mask), field("border", &PhotoSlot::border),
                                field("photo", &PhotoSlot::photo).omitted_when_default(),
                                field("crop", &PhotoSlot::crop).omitted_when_default(),
                                field("cutout", &PhotoSlot::cutout).omitted_when_default(),
                                field("adjust", &PhotoSlot::adjust).omitted_when_default())
      .array_min(5);
}
constexpr auto ShapePath::json_table() {
  using json::field;
  // Most paths need just d and viewBox; fit and evenOdd appear once they differ from Contain and
  // false.
  return json::table<ShapePath>("ShapePath", json::required("d", &ShapePath::d),
                                json::required("viewBox", &ShapePath::view_box),
                                field<PathFitWord>("fit", &ShapePath::fit).omitted_when_default(),
                                field("evenOdd", &ShapePath::even_odd).omitted_when_default());
}
constexpr auto Shape::json_table() {
  using json::field;
  using json::OrNull;
  // Shapes have no array form, so the order here decides just the order of writing. fill and
  // stroke are written even when empty, while path, gradient and the markers are left out.
  return json::table<Shape>("Shape", json::required("rect", &Shape::rect), field<ShapeKindWord>("shape", &Shape::shape),
                            field("fill", &Shape::fill), field("stroke", &Shape::stroke),
                            field("radiusMm", &Shape::radius_mm), field("path", &Shape::path).omitted_when_default(),
                            field("gradient", &Shape::gradient).omitted_when_default(),
                            field<OrNull<LineEndWord>>("startMarker", &Shape::start_marker).omitted_when_default(),
                            field<OrNull<LineEndWord>>("endMarker", &Shape::end_marker).omitted_when_default())
      .object_only();
}
constexpr auto TextHighlight::json_table() {
  using json::required;
  return json::table<TextHighlight>("TextHighlight", required("color", &TextHighlight::color),
                                    required("paddingMm", &TextHighlight::padding_mm),
                                    required("radiusMm", &TextHighlight::radius_mm));
}
constexpr auto TextItem::json_table() {
  using json::field;
  using json::required;
  // The array form must reach the 13th position, which is hideWithLogo, the last required field.
  // What follows, from outline to curve, may be missing. Optional fields such as font and weight
  // stand before required ones, so an array must still fill their positions.
  return json::table<TextItem>(
             "TextItem", required("text", &TextItem::text), required("rect", &TextItem::rect),
             field("font", &TextItem::font), field("weight", &TextItem::weight), field("italic", &TextItem::italic),
             required("sizeMm", &TextItem::size_mm), field("lineHeight", &TextItem::line_height),
             required("color", &TextItem::color), required<TextAlignWord>("align", &TextItem::align),
             field<TextVAlignWord>("valign", &TextItem::valign), required("tracking", &TextItem::tracking),
             required("uppercase", &TextItem::uppercase), required("hideWithLogo", &TextItem::hide_with_logo),
             field("outline", &TextItem::outline), field("shadow", &TextItem::shadow),
             field("justify", &TextItem::justify).omitted_when_default(),
             field("highlight", &TextItem::highlight).omitted_when_default(),
             field("curve", &TextItem::curve).omitted_when_default())
      .array_min(13);
}
constexpr auto ImageItem::json_table() {
  using json::field;
  // A rectangular mask is left out here, while a photo place writes its mask in any case. The two
  // tables differ in this even though they share the same words.
  return json::table<ImageItem>("ImageItem", json::required("rect", &ImageItem::rect),
                                json::required("path", &ImageItem::path), field<ImageFitWord>("fit", &ImageItem::fit),
                                field("radiusMm", &ImageItem::radius_mm),
                                field("crop", &ImageItem::crop).omitted_when_default(),
                                field<PhotoMaskWord>("mask", &ImageItem::mask).omitted_when_default());
}
constexpr auto LogoItem::json_table() {
  // The image key is written even without a picture, since it is not marked as omitted.
  return json::table<LogoItem>("LogoItem", json::required("rect", &LogoItem::rect),
                               json::field("image", &LogoItem::image));
}
constexpr auto FrameItem::json_table() {
  // Kept as a record with one key, so that a frame can be written beside the layer's own keys like
  // the other elements.
  return json::table<FrameItem>("FrameItem", json::required("path", &FrameItem::path));
}

// A layer's own keys; its element's keys stand beside them, after "kind".
constexpr auto layer_fields() {
  using json::field;
  // These keys stand in the same object as the element's keys and "kind". A new key must therefore
  // not use a name that one of the six elements already has, such as rect, path or color.
  // Positions would be unclear in such a mixed object, so there is no array form.
  return json::table<Layer>("Layer", json::required("id", &Layer::id), field("name", &Layer::name),
                            field("hidden", &Layer::hidden), field("locked", &Layer::locked),
                            field("opacity", &Layer::opacity), field("rotation", &Layer::rotation),
                            field("flipX", &Layer::flip_x), field("flipY", &Layer::flip_y),
                            field("group", &Layer::group).omitted_when_default(),
                            field("effects", &Layer::effects).omitted_when_default())
      .object_only();
}

// ---- the template object as written ----
//
// The writer's own codecs write to any streaming sink (json_cursor.hpp);
// each says what the front end's type of its value is (`ts_of`), so the
// generated declarations are the writer's own shape.

// The variants as the front end declares them: unions of their
// alternatives, tagged by "kind".
using BackgroundShape = json::TaggedUnion<Background, kBackgroundKindNames, "kind", "Background">;
using ElementShape = json::TaggedUnion<Element, kElementKindNames, "kind", "LayerElement">;
// A layer's own keys beside its element's.
struct LayerShape {
  // The name under which the front end knows this type. The struct holds no data and serves to
  // describe the JSON that LayersWriter produces.
  static constexpr std::string_view ts_name = "Layer";
  static constexpr bool ts_defines = true;
  template <class D>
  static std::string ts_define(D& d) {
    // Joins the layer's own keys and the tagged union of elements with &, the type that has the
    // members of both sides. This matches the writer, which puts both sets of keys into one
    // object. The word template is needed because D is a template parameter.
    return d.record("LayerFields", layer_fields()) + " & " + d.template type<ElementShape>();
  }
};

// Tagged by "kind", first.
struct BackgroundWriter {
  using ts_of = BackgroundShape;
  // Works for different sinks, since it uses nothing but their calls to open, name and close
  // values.
  template <class S>
  static void emit(S& w, const Background& b) {
    w.begin_object();
    w.key("kind");
    // The variant's index picks the word, so the kind is not stored a second time in the record.
    w.string(kBackgroundKindNames[b.index()]);
    // write_fields adds the keys without opening another object, so they stand beside "kind": a
    // plain background becomes {"kind":"color","color":"..."}. json_table is static and is called
    // through the value just to pick the right record type.
    std::visit([&](const auto& kind) { json::write_fields(w, kind.json_table(), kind); }, b);
    w.end_object();
  }
};

// A layer's keys, then "kind" and its element's keys.
struct LayersWriter {
  using ts_of = std::vector<LayerShape>;
  // Handles the whole list rather than a single layer, so an empty list is written as an empty
  // array.
  template <class S>
  static void emit(S& w, const std::vector<Layer>& layers) {
    w.begin_array();
    for (const auto& l : layers) {
      // Called before each object so that the sink can set the layers apart.
      w.item();
      w.begin_object();
      // The order is fixed: the layer's keys from id to effects, then "kind", then the element's
      // keys. A text layer thus starts with its id and has "kind":"text" just before text and
      // rect.
      json::write_fields(w, layer_fields(), l);
      w.key("kind");
      w.string(kElementKindNames[l.element.index()]);
      // visit hands over the actual element type, so each kind brings its own table. A new kind in
      // Element compiles here only if it has a json_table.
      std::visit([&](const auto& e) { json::write_fields(w, e.json_table(), e); }, l.element);
      w.end_object();
    }
    w.end_array();
  }
};

// Both forms' keys in order; the reader (reader.cpp) takes them in any
// order and also the older lists.
constexpr auto template_fields() {
  using json::field;
  // layers comes before print here, although the struct declares them the other way round; this
  // list sets the order of the text. Background and layers need their own writers because of the
  // "kind" key. Only the backdrop is left out when empty, so the remaining keys are present in
  // each written template.
  return json::table<Template>(
      "Template", field("id", &Template::id), field("name", &Template::name), field("canvas", &Template::canvas),
      field<BackgroundWriter>("background", &Template::background),
      field("backdrop", &Template::backdrop).omitted_when_default(), field<LayersWriter>("layers", &Template::layers),
      field<PrintLayoutWord>("print", &Template::print));
}

// The template as it crosses to the window: its compact text's value.
struct TemplateShape {
  // Hands out the table that describes the written text, so a key added there also reaches the
  // type declared for the window.
  static constexpr auto json_shape() { return template_fields(); }
};

}  // namespace bfx_core::booth::tpl
