// The booth compositor: a template made ready to paint once (validated,
// sized in pixels, its background drawn, every layer prepared), then painted
// with any session's photos from any number of threads. A built compositor
// is read-only; the only thing written later is each effects layer's
// once-only cache.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/booth/compose/geometry.hpp"
#include "core/booth/compose/raster.hpp"
#include "core/booth/template.hpp"
#include "core/booth/validate.hpp"
#include "core/error.hpp"
#include "core/imaging/picture.hpp"

namespace bfx_core::booth::compose {

// A straight-alpha RGBA picture as a picture file decodes (logo, frame, image).
struct RgbaPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct CropFocus {
  float x = 0.5f, y = 0.5f;
  double anchor = 0.5;
};

struct CropWindow {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const CropWindow&, const CropWindow&) = default;
};

// The largest window of the target's aspect inside the source, its focus
// point at its horizontal centre and at the anchor's height where it can.
CropWindow cover_crop_at(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t target_width,
                         std::uint32_t target_height, std::optional<CropFocus> focus);

// A photo file read for compositing: upright RGB within `longest_edge`.
Result<imaging::RgbPicture> load_photo(const std::filesystem::path& path, std::uint32_t longest_edge);

// "5 March 2026" from "2026-03-05" in the current language; any other text
// unchanged.
std::string long_date(std::string_view date);

// A session photo as painting takes it.
struct Photo {
  std::shared_ptr<const imaging::RgbPicture> pixels;
  std::vector<tpl::Rect> faces;  // fractions of the photo
  std::optional<std::pair<float, float>> focus;
  std::shared_ptr<const std::vector<std::uint8_t>> cutout;  // one byte a pixel
  std::shared_ptr<const RgbaPicture> edge;
};

struct ShapeStroke {
  std::optional<Path> inset;
  paint::Color color;
  float width = 0;
  std::optional<tpl::StrokeDash> dash;
  std::optional<tpl::StrokeCap> cap;
  std::optional<tpl::StrokeJoin> join;
};

struct PreparedEffects {
  struct Outline {
    paint::Color color;
    float width = 0;
  };
  struct Shadow {
    paint::Color color;
    float blur = 0;
    std::int32_t dx = 0, dy = 0;
  };
  std::optional<Outline> outline;
  std::optional<Shadow> shadow;
  float margin = 0;
};

// A premultiplied pixmap and the transform that puts its pixels on the canvas.
struct PlacedPicture {
  Pixmap pixmap;
  Transform transform;
};

// A pixmap with the canvas position of its top-left pixel.
struct EffectLayer {
  Pixmap pixmap;
  std::int32_t x = 0, y = 0;
};

struct GradientFill {
  tpl::Gradient gradient;
  Bounds box;
};
using Fill = std::variant<std::monostate, paint::Color, GradientFill>;

struct CentredStroke {
  paint::Pen pen;
  paint::Color color;
};
using ShapeStrokeKind = std::variant<std::monostate, ShapeStroke, CentredStroke>;

struct NoPainting {};
struct PhotoPainting {
  Path outline;
  std::optional<ShapeStroke> border;
  std::size_t layer = 0;
};
struct ShapePainting {
  Path outline;
  Fill fill;
  ShapeStrokeKind stroke;
  bool even_odd = false;
};
struct LinePainting {
  std::optional<Path> shaft;
  paint::Pen pen;
  paint::Color color;
  std::vector<Path> fills;
  std::vector<Path> strokes;
  float marker_width = 0;
  std::optional<Bounds> bounds;
};
// Laid-out text with what is drawn with it (all paths in layer coordinates).
struct TextPainting {
  Path glyphs;
  paint::Color fill;
  std::optional<std::pair<paint::Color, float>> outline;  // colour, width
  std::optional<std::pair<Path, paint::Color>> highlight;
  std::optional<EffectLayer> shadow;  // already blurred, canvas position
};
struct PicturePainting {
  Path outline;
  PlacedPicture picture;
};
struct Painting;
// The once-only cell of an effects layer: built by the first painter, the
// others wait for it.
struct EffectCache {
  std::once_flag once;
  std::optional<EffectLayer> layer;
};
struct EffectsPainting {
  std::unique_ptr<Painting> inner;
  PreparedEffects effects;
  std::unique_ptr<EffectCache> cache;
};

struct Painting : std::variant<NoPainting, PhotoPainting, ShapePainting, LinePainting, TextPainting, PicturePainting,
                               EffectsPainting> {
  using variant::variant;
};

struct Prepared {
  Painting painting;
  std::optional<PreparedEffects> effects;
  Placement placement;
  float opacity = 1;
};

// What texts receive: the event's name and long date, and whether a logo
// shows.
struct EventTexts {
  std::optional<std::pair<std::string, std::string>> texts;
  bool logo_shown = false;
};

struct EventArg {
  std::string name;
  std::string date;  // year-month-day
};

// The photo for template layer `index` (a photo place), or none.
using PhotoLookup = std::function<const Photo*(std::size_t index, const tpl::Layer& layer)>;

class Compositor {
 public:
  static Result<Compositor> new_with(tpl::Template tmpl, const tpl::TemplateLimits& limits,
                                     std::optional<EventArg> event, std::optional<std::filesystem::path> logo);

  // Paints every layer onto `canvas` (normally a copy of canvas()); `cache`
  // keeps effect layers for later calls. Never fails.
  void paint_all(Pixmap& canvas, const PhotoLookup& photos, bool cache) const;

  // A copy of the canvas painted with the session's photos: place `shot` s
  // shows photo (max(s, 1) - 1) mod n; effect layers are cached.
  Pixmap render(const std::vector<Photo>& photos) const;
  // The longest edge captured photos are decoded at for this template.
  std::uint32_t decode_edge() const;
  // The composite laid out on its print sheet (two strips side by side for
  // a strip pair), turned clockwise when wider than high.
  imaging::RgbPicture sheet(imaging::RgbPicture composite) const;
  // The shots of photo places lifted above the frame, ascending, once each.
  std::vector<std::uint8_t> covered_slots() const;
  // The ids of the lifted photo-place layers, in layer order.
  std::vector<std::string> covered_layers() const;

  // Which part of photo place `index` shows on the canvas (fractions of its
  // box, 3 px of margin) and at what pixel size; none for other layers or
  // a place wholly off the canvas.
  struct PlaceWindow {
    float x = 0, y = 0, w = 0, h = 0;
    std::uint32_t width = 1, height = 1;
  };
  std::optional<PlaceWindow> window(std::size_t index) const;
  // The same part in fractions of a photo of the given size, through the
  // place's crop or the automatic one from faces or a focus point.
  std::optional<PlaceWindow> photo_part(std::size_t index, const std::vector<tpl::Rect>& faces,
                                        std::optional<std::pair<float, float>> focus, double photo_width,
                                        double photo_height) const;

  // Gives photo place `index` a crop of its own (in units of its box), for
  // a painter that hands it exactly the part the crop shows; other layers
  // are left as they are.
  void set_crop(std::size_t index, const tpl::Rect& crop);

  const tpl::Template& template_() const { return template_value_; }
  const Pixmap& canvas() const { return canvas_; }
  imaging::Size size() const { return {canvas_.width, canvas_.height}; }
  const std::vector<Prepared>& prepared() const { return prepared_; }
  const std::vector<bool>& lifted() const { return lifted_; }
  std::optional<std::size_t> frame_layer() const { return frame_layer_; }

 private:
  void paint(Pixmap& canvas, const Prepared& layer, const PhotoLookup& photos, bool cache) const;

  std::optional<std::size_t> frame_layer_;
  tpl::Template template_value_;
  Pixmap canvas_;
  std::vector<Prepared> prepared_;
  std::vector<bool> lifted_;
};

// The crop (in units of the place) that cover-fits a photo with its faces'
// centre, or the focus point, in view; (0, 0, 1, 1) for empty sizes.
tpl::Rect auto_crop(const std::vector<tpl::Rect>& faces, std::optional<std::pair<float, float>> focus,
                    double photo_width, double photo_height, double place_width, double place_height);

// What an imported template must pass: a compositor can be built from it.
Status import_trial(const tpl::Template& record);

// The canvas as RGB, alpha dropped (no division: the canvas is opaque).
imaging::RgbPicture rgb_of(Pixmap canvas);
// JPEG at quality 1-100 with a JFIF density of `dpi` and EXIF data whose
// capture time is the local wall clock now.
Result<std::vector<std::uint8_t>> encode(const imaging::RgbPicture& picture, std::uint8_t quality, std::uint32_t dpi);

struct Preview {
  std::vector<std::uint8_t> jpeg;
  std::vector<std::uint8_t> covered;
  std::vector<std::string> covered_layers;
  std::uint32_t width = 0, height = 0;
};
// The template painted with placeholder photos, no larger than `max_edge`,
// as JPEG (quality 88, no EXIF).
Result<Preview> preview(tpl::Template tmpl, std::string_view name, std::string_view date,
                        std::optional<std::filesystem::path> logo, std::uint32_t max_edge);
// The placeholder of a shot: a silhouette in one of four tints, 960 × 640.
imaging::RgbPicture placeholder(std::uint8_t shot);

// Layer preparation (one template layer).
Result<Prepared> prepare(const tpl::Template& tmpl, std::size_t index, const tpl::Layer& layer, std::uint32_t width,
                         std::uint32_t height, const EventTexts& texts, const RgbaPicture* logo,
                         const RgbaPicture* frame);
paint::Color color(std::string_view text);
// A picture's box fitted inside `box` (contain), centred.
std::optional<Bounds> contained(double pw, double ph, const Placement& box);
bool hidden_under(const RgbaPicture& frame, const Placement& frame_placement, const tpl::Rect& box,
                  const Placement& placement, std::uint32_t width, std::uint32_t height, float frame_opacity);

// Picture resampling.
struct Window {
  double x = 0, y = 0, width = 0, height = 0;
};
struct PictureSource {
  enum class Kind : std::uint8_t { Photo, Premultiplied, Cutout };
  Kind kind = Kind::Photo;
  const imaging::RgbPicture* photo = nullptr;       // Photo, Cutout
  const Pixmap* premultiplied = nullptr;            // Premultiplied (cairo byte order)
  const std::vector<std::uint8_t>* mask = nullptr;  // Cutout
  const RgbaPicture* edge = nullptr;                // Cutout, optional
};
std::optional<Pixmap> resample(const PictureSource& source, const Window& window, std::uint32_t width,
                               std::uint32_t height);
std::optional<PlacedPicture> picture(const PictureSource& source, const Window& window, const Bounds& box,
                                     const Placement& placement, const Bounds& allowed);
Painting picture_painting(const RgbaPicture& image, const Window& window, const Bounds& box, Path clip,
                          const Placement& placement, float opacity, const Bounds& allowed);

// Painting one layer.
void paint_on(Pixmap& pixmap, const Transform& transform, const Placement& placement, const Painting& painting,
              float opacity);
void paint_picture(Pixmap& pixmap, const Transform& transform, const Placement& placement, const Path& outline,
                   const PlacedPicture& picture);
void stroke_inside(Pixmap& pixmap, const Path& outline, const Transform& transform, const std::optional<Paint>& fill,
                   const ShapeStroke& stroke);
void paint_photo(Pixmap& canvas, const Transform& transform, const Placement& placement, const Path& outline,
                 const std::optional<ShapeStroke>& border, PlacedPicture picture, float opacity);
std::optional<Bounds> content_bounds(const Placement& placement, const Painting& painting);

// k = round(opacity × 65536); byte = (byte × k + 32768) >> 16.
void fade(std::vector<std::uint8_t>& bytes, float opacity);

}  // namespace bfx_core::booth::compose
