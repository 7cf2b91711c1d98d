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

namespace bfx_core::booth::tpl {

struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Canvas {
  float width_mm = 0;
  float height_mm = 0;
  std::uint32_t dpi = 0;
  friend bool operator==(const Canvas&, const Canvas&) = default;
};

enum class GradientKind : std::uint8_t { Linear, Radial };
inline constexpr std::array<std::string_view, 2> kGradientKindNames = {"linear", "radial"};

struct GradientStop {
  std::string color;
  float at = 0;
  friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

struct Gradient {
  GradientKind kind = GradientKind::Linear;
  float angle = 0;
  std::vector<GradientStop> stops;
  friend bool operator==(const Gradient&, const Gradient&) = default;
  // 2 to 5 stops at 0 to 1 in non-decreasing order, an angle of -360 to 360.
  bool valid() const;
};

struct PhotoRef {
  std::int64_t id = 0;
  friend bool operator==(const PhotoRef&, const PhotoRef&) = default;
};

struct ColorBackground {
  std::string color;
  std::optional<Gradient> gradient;
  friend bool operator==(const ColorBackground&, const ColorBackground&) = default;
};

struct ImageBackground {
  std::string path;
  std::optional<Rect> rect;
  std::optional<std::string> color;
  friend bool operator==(const ImageBackground&, const ImageBackground&) = default;
};

// Kinds in declared order: "color", "image".
using Background = std::variant<ColorBackground, ImageBackground>;
inline constexpr std::array<std::string_view, 2> kBackgroundKindNames = {"color", "image"};

struct Backdrop {
  PhotoRef photo;
  std::optional<Rect> crop;
  float blur_mm = 0;
  float dim = 0;
  friend bool operator==(const Backdrop&, const Backdrop&) = default;
  // The crop covers the page (at most 100 times), blur 0-40 mm, dim 0-0.8.
  bool valid() const;
};

enum class PrintLayout : std::uint8_t { Single, StripPair };
inline constexpr std::array<std::string_view, 2> kPrintLayoutNames = {"single", "stripPair"};

enum class StrokeDash : std::uint8_t { Dashed, Dotted };
inline constexpr std::array<std::string_view, 2> kStrokeDashNames = {"dashed", "dotted"};
enum class StrokeCap : std::uint8_t { Butt, Round, Square };
inline constexpr std::array<std::string_view, 3> kStrokeCapNames = {"butt", "round", "square"};
enum class StrokeJoin : std::uint8_t { Miter, Round, Bevel };
inline constexpr std::array<std::string_view, 3> kStrokeJoinNames = {"miter", "round", "bevel"};

struct Stroke {
  std::string color;
  float width_mm = 0;
  std::optional<StrokeDash> dash;
  std::optional<StrokeCap> cap;
  std::optional<StrokeJoin> join;
  friend bool operator==(const Stroke&, const Stroke&) = default;
};

struct TextShadow {
  std::string color;
  float blur_mm = 0, x_mm = 0, y_mm = 0;
  friend bool operator==(const TextShadow&, const TextShadow&) = default;
};

struct Effects {
  std::optional<TextShadow> shadow;
  std::optional<Stroke> outline;
  friend bool operator==(const Effects&, const Effects&) = default;
};

enum class PhotoMask : std::uint8_t { Rect, Ellipse, Arch, Triangle, Star, Heart };
inline constexpr std::array<std::string_view, 6> kPhotoMaskNames = {"rect",     "ellipse", "arch",
                                                                    "triangle", "star",    "heart"};

struct AdjustTone {
  float temperature = 0, tint = 0, exposure = 0, contrast = 0, highlights = 0, shadows = 0, whites = 0, blacks = 0,
        vibrance = 0, saturation = 0;
  friend bool operator==(const AdjustTone&, const AdjustTone&) = default;
  bool all_zero() const;
};
inline constexpr std::array<std::string_view, 10> kAdjustToneKeys = {"temperature", "tint",      "exposure", "contrast",
                                                                     "highlights",  "shadows",   "whites",   "blacks",
                                                                     "vibrance",    "saturation"};

struct PhotoAdjust {
  std::optional<std::string> look;
  AdjustTone tone;
  std::optional<develop::LutRef> lut;
  float amount = 100;
  AdjustTone manual;
  float brightness = 0, contrast = 0, saturation = 0, warmth = 0;
  friend bool operator==(const PhotoAdjust&, const PhotoAdjust&) = default;
  // Every value within its range (the look's name, the LUT, the sliders).
  bool valid() const;
};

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
};

enum class ShapeKind : std::uint8_t { Rect, Ellipse, Triangle, Star, Heart, Line, Path };
inline constexpr std::array<std::string_view, 7> kShapeKindNames = {"rect",  "ellipse", "triangle", "star",
                                                                    "heart", "line",    "path"};
enum class PathFit : std::uint8_t { Contain, Stretch };
inline constexpr std::array<std::string_view, 2> kPathFitNames = {"contain", "stretch"};
enum class LineEnd : std::uint8_t { Arrow, FilledArrow, Circle, Bar };
inline constexpr std::array<std::string_view, 4> kLineEndNames = {"arrow", "filledArrow", "circle", "bar"};

struct ShapePath {
  std::string d;
  Rect view_box;
  PathFit fit = PathFit::Contain;
  bool even_odd = false;
  friend bool operator==(const ShapePath&, const ShapePath&) = default;
};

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
};

enum class TextAlign : std::uint8_t { Left, Center, Right };
inline constexpr std::array<std::string_view, 3> kTextAlignNames = {"left", "center", "right"};
enum class TextVAlign : std::uint8_t { Top, Middle, Bottom };
inline constexpr std::array<std::string_view, 3> kTextVAlignNames = {"top", "middle", "bottom"};

struct TextHighlight {
  std::string color;
  float padding_mm = 0, radius_mm = 0;
  friend bool operator==(const TextHighlight&, const TextHighlight&) = default;
};

// The id of the built-in font family given to a text read without one.
std::string default_font();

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
};

enum class ImageFit : std::uint8_t { Contain, Cover };
inline constexpr std::array<std::string_view, 2> kImageFitNames = {"contain", "cover"};

struct ImageItem {
  Rect rect;
  std::string path;
  ImageFit fit = ImageFit::Contain;
  float radius_mm = 0;
  std::optional<Rect> crop;
  PhotoMask mask = PhotoMask::Rect;
  friend bool operator==(const ImageItem&, const ImageItem&) = default;
};

struct LogoItem {
  Rect rect;
  std::optional<std::string> image;
  friend bool operator==(const LogoItem&, const LogoItem&) = default;
};

struct FrameItem {
  std::string path;
  friend bool operator==(const FrameItem&, const FrameItem&) = default;
};

// Kinds in declared order; the index is the kind number of the JSON.
using Element = std::variant<PhotoSlot, Shape, TextItem, ImageItem, LogoItem, FrameItem>;
inline constexpr std::array<std::string_view, 6> kElementKindNames = {"photo", "shape", "text",
                                                                      "image", "logo",  "frame"};
// An independent deep copy (the records own everything they hold).
inline Element clone(const Element& element) { return element; }

struct Layer {
  std::string id;
  std::optional<std::string> name;
  bool hidden = false;
  bool locked = false;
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

struct TemplateLimits;

struct Template {
  std::string id;
  std::string name;
  Canvas canvas;
  Background background;
  std::optional<Backdrop> backdrop;
  PrintLayout print = PrintLayout::Single;
  std::vector<Layer> layers;
  friend bool operator==(const Template&, const Template&) = default;

  // The parsed road (IPC arguments, exchange files): keys are met in
  // ascending byte order. The error is the reader's text.
  static std::expected<Template, std::string> from_json(const json::Json& value);
  // Appends the JSON of the template, always in the current layout.
  void write(std::string& out, Form form) const;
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

}  // namespace bfx_core::booth::tpl
