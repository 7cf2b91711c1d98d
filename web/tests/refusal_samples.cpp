// Writes the template checks' refusals as the window receives them: one JSON
// array of {"name", "page", "refusals", "path"}, where "page" is a template
// broken in one field, "refusals" the check's text in English and in
// Indonesian, and "path" the field the inspector must show them under.
// inspector.test.ts reads each back through `errorsFrom`.
#include <iostream>
#include <string>

#include "core/booth/presets.hpp"
#include "core/booth/validate.hpp"
#include "core/i18n.hpp"
#include "core/json.hpp"

namespace {

using bfx_core::json::Json;
using namespace bfx_core::booth::tpl;
namespace i18n = bfx_core::i18n;

// Takes both arguments by value, so an item such as a PhotoSlot converts to Element at the call
// and is then moved in. Fields other than id and element keep their defaults, which leaves each
// case a single field to break.
Layer layer(std::string id, Element element) {
  Layer l;
  l.id = std::move(id);
  l.element = std::move(element);
  return l;
}

// Every box has the same size, 0.3 by 0.2, and the corners used below keep it inside the unit
// square: the furthest reach 0.5 + 0.3 = 0.8 across and 0.7 + 0.2 = 0.9 down.
Rect box(float x, float y) { return {x, y, 0.3f, 0.2f}; }

// Every kind once, each valid: 0 photo, 1 text, 2 shape, 3 path, 4 image,
// 5 logo, 6 frame.
Template booth() {
  Template t = blank("custom-samples", "Samples", TemplateSize::Portrait4x6);
  // Whatever layers blank() supplies are dropped, because the cases address layers by number and
  // the photo has to be layer 0.
  t.layers.clear();
  PhotoSlot place;
  place.rect = box(0.1f, 0.1f);
  place.shot = 1;
  t.layers.push_back(layer("photo", place));
  TextItem text;
  text.text = "{event}";
  text.rect = box(0.1f, 0.4f);
  text.size_mm = 6;
  text.color = "#000000";
  t.layers.push_back(layer("text", text));
  Shape shape;
  shape.rect = box(0.5f, 0.1f);
  shape.fill = "#FFFFFF";
  // The stroke has to be present: the cases for stroke colour, caps and stroke width write through
  // `stroke->` without testing it.
  shape.stroke = Stroke{"#000000", 0.5f, std::nullopt, std::nullopt, std::nullopt};
  t.layers.push_back(layer("shape", shape));
  Shape drawn;
  drawn.rect = box(0.5f, 0.4f);
  drawn.shape = ShapeKind::Path;
  drawn.fill = "#FF0000";
  // Likewise, the path data and view box cases write through `path->` on layer 3, so it must be
  // set here.
  drawn.path = ShapePath{"M 0 0 L 10 0 L 10 10 Z", {0, 0, 10, 10}, PathFit::Contain, false};
  t.layers.push_back(layer("path", drawn));
  ImageItem image;
  image.rect = box(0.1f, 0.7f);
  image.path = "/pictures/flowers.png";
  t.layers.push_back(layer("image", image));
  t.layers.push_back(layer("logo", LogoItem{box(0.5f, 0.7f), std::nullopt}));
  t.layers.push_back(layer("frame", FrameItem{"/pictures/frame.png"}));
  return t;
}

// A post page: the booth's layers but the logo and the frame, at 300 dpi.
Template page() {
  Template t = booth();
  // Keeps layers 0 to 4 and cuts 5 and 6, so a case with post set can only reach photo, text,
  // shape, path and image. Reordering booth() would change which layers are cut.
  t.layers.resize(5);
  t.canvas.dpi = 300;
  return t;
}

// Gives a case the typed item inside a layer. A wrong index throws from at() and a wrong kind
// throws from std::get, so a case that no longer matches the order in booth() ends the program
// instead of breaking some other field.
template <class T>
T& element(Template& t, std::size_t index) {
  return std::get<T>(t.layers.at(index).element);
}

// One way to break a template. `post` picks both the starting template and the limits it is
// checked against, and `brake` edits the template in place. It is a plain function pointer, so the
// lambdas in the table can't capture anything.
struct Case {
  std::string name;
  bool post = false;
  void (*brake)(Template&);
  std::string path;
};

// Returns the refusal in the given language, or an empty string when the template passes; main
// relies on that to spot a case that breaks nothing.
std::string text_of(const Template& t, const TemplateLimits& limits, i18n::Lang lang) {
  // Must stay a named local: the language has to hold through both the check and the reading of
  // its text.
  const i18n::ThreadLanguage in(lang);
  const auto status = t.validate_with(limits);
  return status ? std::string() : status.error().text();
}

}  // namespace

int main() {
  // Layer numbers in the paths count from 0, and field names use the JSON spelling, so `size_mm`
  // is found under "sizeMm". The frames case gives its copied frame a new id, so that a repeated
  // id isn't a second fault, and its path is the whole list.
  const Case cases[] = {
      {"template name", false, [](Template& t) { t.name = " "; }, "name"},
      {"resolution", false, [](Template& t) { t.canvas.dpi = 1000; }, "canvas.dpi"},
      {"repeated id", false, [](Template& t) { t.layers[4].id = "photo"; }, "layers.4.id"},
      {"layer name", false, [](Template& t) { t.layers[2].name = std::string(81, 'a'); }, "layers.2.name"},
      {"group", false, [](Template& t) { t.layers[3].group = "two words"; }, "layers.3.group"},
      {"frames", false, [](Template& t) { t.layers.push_back(t.layers[6]), t.layers.back().id = "frame2"; }, "layers"},
      {"opacity", false, [](Template& t) { t.layers[2].opacity = 2; }, "layers.2.opacity"},
      {"rotation", false, [](Template& t) { t.layers[4].rotation = 400; }, "layers.4.rotation"},
      {"text colour", false, [](Template& t) { element<TextItem>(t, 1).color = "red"; }, "layers.1.color"},
      {"stroke colour", false, [](Template& t) { element<Shape>(t, 2).stroke->color = "#12"; },
       "layers.2.stroke.color"},
      {"effect colour", false,
       [](Template& t) {
         t.layers[0].effects = Effects{TextShadow{"black", 1, 1, 1}, std::nullopt};
       },
       "layers.0.effects.shadow.color"},
      {"background colour", false, [](Template& t) { std::get<ColorBackground>(t.background).color = "#GG0000"; },
       "background.color"},
      {"box off the canvas", false, [](Template& t) { element<ImageItem>(t, 4).rect.x = 5; }, "layers.4.rect"},
      {"shot", false, [](Template& t) { element<PhotoSlot>(t, 0).shot = 7; }, "layers.0.shot"},
      {"library photo", false, [](Template& t) { element<PhotoSlot>(t, 0).photo = PhotoRef{4}; }, "layers.0.photo"},
      {"image crop", false,
       [](Template& t) {
         // Starts halfway across but is still full width, so it ends at 0.5 + 1 = 1.5, beyond the
         // picture's right edge.
         element<ImageItem>(t, 4).crop = Rect{0.5f, 0, 1, 1};
       },
       "layers.4.crop"},
      {"text size", false, [](Template& t) { element<TextItem>(t, 1).size_mm = 200; }, "layers.1.sizeMm"},
      {"text length", false, [](Template& t) { element<TextItem>(t, 1).text = std::string(501, 'a'); },
       "layers.1.text"},
      {"control character", false, [](Template& t) { element<TextItem>(t, 1).text = "a\tb"; }, "layers.1.text"},
      {"font name", false, [](Template& t) { element<TextItem>(t, 1).font = std::string(41, 'f'); }, "layers.1.font"},
      {"weight", false, [](Template& t) { element<TextItem>(t, 1).weight = 950; }, "layers.1.weight"},
      {"tracking", false, [](Template& t) { element<TextItem>(t, 1).tracking = 2; }, "layers.1.tracking"},
      {"line height", false, [](Template& t) { element<TextItem>(t, 1).line_height = 5; }, "layers.1.lineHeight"},
      {"outline width", false,
       [](Template& t) {
         element<TextItem>(t, 1).outline = Stroke{"#000000", 30, {}, {}, {}};
       },
       "layers.1.outline.widthMm"},
      {"shadow blur", false,
       [](Template& t) {
         element<TextItem>(t, 1).shadow = TextShadow{"#000000", 30, 0, 0};
       },
       "layers.1.shadow.blurMm"},
      {"highlight", false,
       [](Template& t) {
         element<TextItem>(t, 1).highlight = TextHighlight{"#FFFF00", 30, 0};
       },
       "layers.1.highlight.paddingMm"},
      {"curve", false, [](Template& t) { element<TextItem>(t, 1).curve = 150; }, "layers.1.curve"},
      {"dashed text outline", false,
       [](Template& t) {
         // Colour and width are ordinary here, leaving the dash as the only thing to refuse.
         element<TextItem>(t, 1).outline = Stroke{"#000000", 1, StrokeDash::Dashed, {}, {}};
       },
       "layers.1.outline"},
      {"caps on a box", false, [](Template& t) { element<Shape>(t, 2).stroke->cap = StrokeCap::Round; },
       "layers.2.stroke"},
      {"corner", false, [](Template& t) { element<PhotoSlot>(t, 0).radius_mm = 300; }, "layers.0.radiusMm"},
      {"stroke width", false, [](Template& t) { element<Shape>(t, 2).stroke->width_mm = 60; },
       "layers.2.stroke.widthMm"},
      {"path data", false, [](Template& t) { element<Shape>(t, 3).path->d = "M 0 0 L x"; }, "layers.3.path.d"},
      {"view box", false, [](Template& t) { element<Shape>(t, 3).path->view_box.w = 0; }, "layers.3.path.viewBox"},
      {"shape gradient", false,
       [](Template& t) {
         // The gradient has a single colour stop.
         element<Shape>(t, 2).gradient = Gradient{GradientKind::Linear, 0, {{"#000000", 0}}};
       },
       "layers.2.gradient"},
      {"line end", false, [](Template& t) { element<Shape>(t, 2).end_marker = LineEnd::Arrow; }, "layers.2.endMarker"},
      {"effects on a text", false,
       [](Template& t) {
         t.layers[1].effects = Effects{TextShadow{"#000000", 1, 1, 1}, std::nullopt};
       },
       "layers.1.effects"},
      {"effect outline", false,
       [](Template& t) {
         t.layers[4].effects = Effects{std::nullopt, Stroke{"#000000", 30, {}, {}, {}}};
       },
       "layers.4.effects.outline"},
      {"background gradient", false,
       [](Template& t) {
         std::get<ColorBackground>(t.background).gradient = Gradient{GradientKind::Radial, 0, {{"#000000", 0}}};
       },
       "background.gradient"},
      {"image path", false, [](Template& t) { element<ImageItem>(t, 4).path = "flowers.png"; }, "layers.4.path"},
      {"logo path", false, [](Template& t) { element<LogoItem>(t, 5).image = "logo.png"; }, "layers.5.image"},
      {"filter", true,
       [](Template& t) {
         PhotoAdjust adjust;
         adjust.tone.exposure = 9;
         element<PhotoSlot>(t, 0).adjust = adjust;
       },
       "layers.0.adjust"},
      {"photo crop", true,
       [](Template& t) {
         element<PhotoSlot>(t, 0).crop = Rect{0, 0, 0.5f, 0.5f};
       },
       "layers.0.crop"},
      {"backdrop", true,
       [](Template& t) {
         t.backdrop = Backdrop{PhotoRef{3}, std::nullopt, 0, 0.9f};
       },
       "backdrop"},
  };
  Json all = Json::array();
  for (const auto& c : cases) {
    // A fresh template for each case, so one case's damage never carries into the next.
    Template t = c.post ? page() : booth();
    const TemplateLimits& limits = c.post ? PAGE_LIMITS : BOOTH_LIMITS;
    // Checked before the break and against the same limits, so a later refusal can only come from
    // what the case changed.
    if (!t.validate_with(limits)) {
      std::cerr << "the unbroken template is refused: " << text_of(t, limits, i18n::Lang::English) << '\n';
      return 1;
    }
    c.brake(t);
    const std::string en = text_of(t, limits, i18n::Lang::English);
    const std::string id = text_of(t, limits, i18n::Lang::Indonesian);
    // This proves only that the template is refused in both languages; whether the refusal belongs
    // to `path` is left to the reader of the output.
    if (en.empty() || id.empty()) {
      std::cerr << "the case \"" << c.name << "\" is not refused\n";
      return 1;
    }
    // The broken template is serialised and parsed again so that "page" holds a JSON object, not a
    // string of JSON.
    auto written = bfx_core::json::parse(t.to_text(Form::Compact));
    if (!written) return 1;
    Json one = Json::object();
    one["name"] = c.name;
    one["page"] = std::move(*written);
    // The order matters to whoever reads it: English first, then Indonesian.
    one["refusals"] = Json::array({en, id});
    one["path"] = c.path;
    all.push_back(std::move(one));
  }
  // Written once, after all cases have passed, so a run that stops early leaves standard output
  // empty.
  std::cout << bfx_core::json::dump(all) << '\n';
  return std::cout.good() ? 0 : 1;
}
