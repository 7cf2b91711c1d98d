// The template reader: template JSON of both layouts, from text and from
// parsed values, into `Template`.
//
// Text (stored template files, post documents, post designs) is read with
// `json::TextCursor`: named keys given twice are refused, unknown keys may
// repeat, and the first fault in the order written is the one reported.
// Parsed values (IPC arguments, exchange files) are read with
// `json::ValueCursor`, keys in ascending byte order. Both roads run the same
// record readers. The reader checks form, not meaning (see validate.hpp).
//
// A template is read in two stages: the object into `legacy::TemplateFile`,
// which can hold the current layer list and the older separate lists side by
// side, then that into a `Template`.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/booth/template.hpp"
#include "core/json_cursor.hpp"

namespace bfx_core::booth::tpl {

// A whole text: only white space may stand around the template. Strings are
// checked as UTF-8, so the text may be a file's bytes.
std::expected<Template, std::string> read_template_text(std::string_view text);
// A JSON array of templates; the first failing one ends the read.
std::expected<std::vector<Template>, std::string> read_template_list(const json::Json& value);
std::expected<std::vector<Template>, std::string> read_template_list_text(std::string_view text);

// For readers of documents that hold templates: read the value at the
// cursor. They throw json::ReadFailure; call them inside json::read_with.
Template read_template(json::TextCursor& cursor);
Template read_template(json::ValueCursor& cursor);
std::vector<Template> read_templates(json::TextCursor& cursor);
std::vector<Template> read_templates(json::ValueCursor& cursor);

namespace legacy {

enum class Depth : std::uint8_t { Back, UnderPhotos, OverPhotos, UnderText, Front };
inline constexpr std::array<std::string_view, 5> kDepthNames = {"back", "underPhotos", "overPhotos", "underText",
                                                                "front"};

struct OldShape {
  Rect rect;
  std::string color;
  float radius_mm = 0;
  std::optional<float> stroke_mm;
  friend bool operator==(const OldShape&, const OldShape&) = default;
  static constexpr auto json_table();
};

struct OldImage {
  Rect rect;
  std::string path;
  float opacity = 1;
  Depth depth = Depth::Front;
  friend bool operator==(const OldImage&, const OldImage&) = default;
  static constexpr auto json_table();
};

// The older layout: separate lists placed by depth.
struct Lists {
  std::vector<OldShape> shapes;
  std::vector<PhotoSlot> slots;
  std::optional<std::string> overlay;
  bool photos_over_frame = false;
  std::optional<LogoItem> logo;
  std::vector<TextItem> texts;
  std::vector<OldImage> images;

  // The layer list, back to front, ids "l1", "l2", ...; consumes the lists.
  std::vector<Layer> into_layers() &&;
  static constexpr auto json_table();
};

// The template object as read: the current layer list (absent or null is
// none) beside the older lists.
struct TemplateFile {
  std::string id;
  std::string name;
  Canvas canvas;
  Background background;
  std::optional<Backdrop> backdrop;
  PrintLayout print = PrintLayout::Single;
  std::optional<std::vector<Layer>> layers;
  Lists lists;

  // The given layers when there are any (even none), else the older lists'.
  Template into_template() &&;
};

using DepthWord = json::Variant<Depth, kDepthNames, "enum Depth">;

constexpr auto OldShape::json_table() {
  using json::required;
  return json::table<OldShape>("OldShape", required("rect", &OldShape::rect), required("color", &OldShape::color),
                               required("radiusMm", &OldShape::radius_mm),
                               json::field("strokeMm", &OldShape::stroke_mm));
}
constexpr auto OldImage::json_table() {
  using json::field;
  return json::table<OldImage>("OldImage", json::required("rect", &OldImage::rect),
                               json::required("path", &OldImage::path), field("opacity", &OldImage::opacity),
                               field<DepthWord>("depth", &OldImage::depth));
}
constexpr auto Lists::json_table() {
  using json::field;
  return json::table<Lists>("Lists", field("shapes", &Lists::shapes), field("slots", &Lists::slots),
                            field("overlay", &Lists::overlay), field("photosOverFrame", &Lists::photos_over_frame),
                            field("logo", &Lists::logo), field("texts", &Lists::texts), field("images", &Lists::images))
      .object_only();
}

std::expected<TemplateFile, std::string> read_template_file(std::string_view text);
std::expected<TemplateFile, std::string> read_template_file(const json::Json& value);

// Control characters (U+0000-U+001F, U+007F-U+009F) each become one space;
// the text keeps its length in characters.
std::string clean_old_text(std::string_view text);

}  // namespace legacy

}  // namespace bfx_core::booth::tpl
