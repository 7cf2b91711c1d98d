/*
 * Checks how a template is written as JSON text, and the equality and copying that those checks
 * lean on. Two builders feed the tests: a bare template, on which a test sets just the part it
 * looks at, and a full one, which is written and read back or compared with altered copies. Exact
 * strings pin the whole text of small templates, searched fragments pin single records, and round
 * trips show that both readers restore what was written. Tests that change the full template reach
 * its layers by index, so the order in which they are added matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/booth/reader.hpp"
#include "core/booth/template.hpp"

namespace bfx_core::booth::tpl {
namespace writer_test {

using json::Json;

// Sets no backdrop, layers or print layout, so the tests also see how the defaults are written.
Template bare_template() {
  Template t;
  t.id = "t";
  t.name = "N";
  t.canvas = {101.6f, 152.4f, 300};
  t.background = ColorBackground{"#F4EFE6", std::nullopt};
  return t;
}

// Gives every layer the same id, so the full template holds six layers called "l1" and the round
// trip relies on the readers accepting repeated ids.
Layer layer_of(Element e) {
  Layer l;
  l.id = "l1";
  l.element = std::move(e);
  return l;
}

// Every element kind with every optional part set.
Template full_template() {
  // Layers are pushed as photo 0, shape 1, text 2, image 3, logo 4, frame 5. The equality and copy
  // tests call std::get with these indexes, and a new layer put in between would make it throw.
  Template t = bare_template();
  t.background = ColorBackground{"#101010", Gradient{GradientKind::Radial, 45, {{"#000000", 0}, {"#FFFFFF", 1}}}};
  t.backdrop = Backdrop{{12}, Rect{-0.1f, -0.1f, 1.2f, 1.2f}, 3, 0.4f};
  t.print = PrintLayout::StripPair;
  PhotoSlot p;
  p.rect = {0.1f, 0.2f, 0.3f, 0.4f};
  p.shot = 2;
  p.radius_mm = 1.5f;
  p.mask = PhotoMask::Heart;
  // Cap and join stay unset here, while the shape's stroke below sets both, so the round trip
  // covers either state.
  p.border = Stroke{"#D4A85C", 0.35f, StrokeDash::Dotted, std::nullopt, std::nullopt};
  p.photo = PhotoRef{-3};
  p.crop = Rect{0, 0, 1, 1};
  p.cutout = true;
  PhotoAdjust a;
  a.look = "warm";
  a.tone.exposure = 0.5f;
  a.lut = develop::LutRef{std::string(64, 'a'), 70};
  a.amount = 60;
  a.manual.tint = -4;
  a.warmth = 10;
  p.adjust = a;
  Layer photo = layer_of(p);
  photo.name = "Photo";
  photo.hidden = true;
  photo.locked = true;
  photo.opacity = 0.5f;
  photo.rotation = -12.5f;
  photo.flip_x = photo.flip_y = true;
  photo.group = "g1";
  photo.effects = Effects{TextShadow{"#00000080", 1, 0.5f, 0.5f}, Stroke{"#FFFFFF", 0.2f, {}, {}, {}}};
  t.layers.push_back(photo);
  Shape s;
  s.rect = {0, 0, 1, 0.5f};
  s.shape = ShapeKind::Path;
  s.fill = "#123456";
  s.stroke = Stroke{"#000000", 2, StrokeDash::Dashed, StrokeCap::Round, StrokeJoin::Bevel};
  s.radius_mm = 2;
  s.path = ShapePath{"M0 0 L10 10 Z", {0, 0, 10, 10}, PathFit::Stretch, true};
  s.gradient = Gradient{GradientKind::Linear, 90, {{"#000000", 0}, {"#FFFFFF", 1}}};
  s.start_marker = LineEnd::Arrow;
  s.end_marker = LineEnd::FilledArrow;
  t.layers.push_back(layer_of(s));
  TextItem x;
  // Holds a tab, a quote, a backslash, a non-ASCII letter and a newline, so escaping is tested in
  // both directions.
  x.text = "Tab\tquote\" back\\ \u00e9 {event}\n";
  x.rect = {0.1f, 0.8f, 0.8f, 0.1f};
  x.weight = 700;
  x.italic = true;
  x.size_mm = 6;
  x.line_height = 1.2f;
  x.color = "#222222";
  x.align = TextAlign::Center;
  x.valign = TextVAlign::Bottom;
  x.tracking = 0.05f;
  x.uppercase = true;
  x.hide_with_logo = true;
  x.outline = Stroke{"#FFFFFF", 0.3f, {}, {}, {}};
  x.shadow = TextShadow{"#000000", 1, 0.2f, 0.2f};
  x.justify = true;
  x.highlight = TextHighlight{"#FFFF00", 1, 2};
  x.curve = 25;
  t.layers.push_back(layer_of(x));
  t.layers.push_back(
      layer_of(ImageItem{{0, 0, 0.5f, 0.5f}, "pic.png", ImageFit::Cover, 3, Rect{0, 0, 2, 2}, PhotoMask::Ellipse}));
  t.layers.push_back(layer_of(LogoItem{{0.4f, 0.4f, 0.2f, 0.2f}, "logo.png"}));
  t.layers.push_back(layer_of(FrameItem{"frame.png"}));
  return t;
}

TEST(TemplateWriterTest, MinimalTemplateCompact) {
  // A whole-string match also fixes the key order. An unset backdrop or gradient leaves no key,
  // whereas an empty layer list is still written. 101.6f must come out as 101.6, not as the
  // 101.5999984741211 that widening it to double would give.
  EXPECT_EQ(bare_template().to_text(Form::Compact),
            R"({"id":"t","name":"N","canvas":{"widthMm":101.6,"heightMm":152.4,"dpi":300},)"
            R"("background":{"kind":"color","color":"#F4EFE6"},"layers":[],"print":"single"})");
}

TEST(TemplateWriterTest, PrettyFormIsTwoSpacesAndColonSpace) {
  Template t = bare_template();
  // Unlike an unset backdrop, the unset rect and color of an image background are written as null.
  t.background = ImageBackground{"bg.png", std::nullopt, std::nullopt};
  EXPECT_EQ(t.to_text(Form::Pretty),
            "{\n  \"id\": \"t\",\n  \"name\": \"N\",\n  \"canvas\": {\n    \"widthMm\": 101.6,\n"
            "    \"heightMm\": 152.4,\n    \"dpi\": 300\n  },\n  \"background\": {\n    \"kind\": \"image\",\n"
            "    \"path\": \"bg.png\",\n    \"rect\": null,\n    \"color\": null\n  },\n  \"layers\": [],\n"
            "  \"print\": \"single\"\n}");
  // The same layout as the JSON library's own pretty form of the compact text.
  const Template full = full_template();
  // Equal only if parsing keeps the key order and the library prints the parsed numbers with the
  // same digits as the writer.
  EXPECT_EQ(full.to_text(Form::Pretty), Json::parse(full.to_text(Form::Compact)).dump(2));
}

// One case: the compact text of `value` must hold `contains` and must not hold `absent`. The
// search for `absent` covers the whole text, so the word must not turn up in another key or value
// either. An empty `absent` skips that check.
struct Row {
  std::string name;
  Template value;
  std::string contains;
  std::string absent = {};
};

TEST(TemplateWriterTest, KeysOmittedOnlyWhereTheRecordsSay) {
  std::vector<Row> rows;
  {
    Template t = bare_template();
    t.layers.push_back(layer_of(PhotoSlot{{0, 0, 1, 1}, 1, 0, PhotoMask::Rect, {}, {}, {}, false, {}}));
    // The fragment runs on to the closing brace after border, which proves that the photo, crop,
    // cutout and adjust keys are left out, while an unset name or border is written as null.
    rows.push_back({"default photo place", t,
                    R"("name":null,"hidden":false,"locked":false,"opacity":1.0,"rotation":0.0,"flipX":false,)"
                    R"("flipY":false,"kind":"photo","rect":{"x":0.0,"y":0.0,"w":1.0,"h":1.0},"shot":1,)"
                    R"("radiusMm":0.0,"mask":"rect","border":null}],)",
                    "group"});
  }
  {
    Template t = bare_template();
    // Negative zero compares equal to zero, so it counts as the default and its key is dropped.
    t.backdrop = Backdrop{{12}, std::nullopt, 0, -0.0f};
    rows.push_back({"backdrop without extras", t, R"("backdrop":{"photo":{"id":12}},"layers")"});
  }
  {
    Template t = bare_template();
    PhotoAdjust a;
    a.tone.exposure = 0.5f;
    a.brightness = -0.0f;
    t.layers.push_back(layer_of(PhotoSlot{{0, 0, 1, 1}, 1, 0, PhotoMask::Rect, {}, {}, {}, false, a}));
    // An effects record that is present but empty is written as {}, which keeps it apart from a
    // layer with no effects.
    t.layers[0].effects = Effects{};
    rows.push_back({"tone alone", t, R"("effects":{},"kind":"photo")", "brightness"});
    rows.push_back({"tone alone written", t, R"("adjust":{"tone":{"exposure":0.5}}})"});
  }
  {
    Template t = bare_template();
    PhotoAdjust a;
    a.look = "x";
    a.amount = 60;
    // NaN is unequal to zero, so the key is not dropped as a default. JSON has no NaN, so the
    // value becomes null.
    a.brightness = std::nanf("");
    t.layers.push_back(layer_of(PhotoSlot{{0, 0, 1, 1}, 1, 0, PhotoMask::Rect, {}, {}, {}, false, a}));
    rows.push_back({"look and amount, NaN written", t, R"("adjust":{"look":"x","amount":60.0,"brightness":null})"});
  }
  {
    Template t = bare_template();
    t.layers.push_back(layer_of(PhotoSlot{{0, 0, 1, 1}, 1, 0, PhotoMask::Rect, {}, {}, {}, false, PhotoAdjust{}}));
    rows.push_back({"empty adjustment kept", t, R"("border":null,"adjust":{}})"});
  }
  {
    Template t = bare_template();
    TextItem x;
    x.curve = -0.0f;
    t.layers.push_back(layer_of(x));
    rows.push_back({"curve -0", t, R"("outline":null,"shadow":null}])", "curve"});
    // The row above holds its own copy of t, so this edit affects just the next row. The blocks
    // below that push two rows work the same way.
    std::get<TextItem>(t.layers[0].element).curve = 25;
    rows.push_back({"curve 25", t, R"("shadow":null,"curve":25.0})"});
  }
  {
    Template t = bare_template();
    // A rect mask is left out for an image, though the photo place above writes it.
    t.layers.push_back(layer_of(ImageItem{{0, 0, 1, 1}, "p", ImageFit::Contain, 0, {}, PhotoMask::Rect}));
    rows.push_back({"image mask rect", t, R"("fit":"contain","radiusMm":0.0})", "mask"});
    std::get<ImageItem>(t.layers[0].element).mask = PhotoMask::Ellipse;
    rows.push_back({"image mask ellipse", t, R"("mask":"ellipse")"});
  }
  {
    Template t = bare_template();
    Shape s;
    s.path = ShapePath{"M0 0", {0, 0, 1, 1}, PathFit::Contain, false};
    t.layers.push_back(layer_of(s));
    rows.push_back({"path contain", t, R"("path":{"d":"M0 0","viewBox":{"x":0.0,"y":0.0,"w":1.0,"h":1.0}})", "fit"});
    std::get<Shape>(t.layers[0].element).path->fit = PathFit::Stretch;
    rows.push_back({"path stretch", t, R"("fit":"stretch")"});
  }
  {
    Template t = bare_template();
    t.layers.push_back(layer_of(LogoItem{{0, 0, 1, 1}, std::nullopt}));
    rows.push_back({"logo without image", t, R"("image":null})"});
    // The quotes in the absent text make it match a key or a whole string value, not any word
    // containing rect.
    t.layers[0].element = FrameItem{"f.png"};
    rows.push_back({"frame has no box", t, R"("kind":"frame","path":"f.png"})", "\"rect\""});
  }
  {
    Template t = bare_template();
    t.layers.push_back(layer_of(Shape{}));
    t.layers[0].rotation = std::numeric_limits<float>::infinity();
    // 0.3f is about 0.3000000119 as a double. The writer must give the shortest digits that still
    // identify the float.
    t.layers[0].opacity = 0.3f;
    rows.push_back({"infinity as null, shortest float", t, R"("opacity":0.3,"rotation":null)"});
  }
  {
    Template t = bare_template();
    t.background = ColorBackground{"#F4EFE6", Gradient{GradientKind::Linear, 0, {}}};
    rows.push_back({"gradient after color", t,
                    R"({"kind":"color","color":"#F4EFE6","gradient":{"kind":"linear","angle":0.0,"stops":[]}})"});
  }
  // EXPECT lets the remaining rows run after a failure, and the trace names the row that failed.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = row.value.to_text(Form::Compact);
    EXPECT_NE(text.find(row.contains), std::string::npos) << text;
    if (!row.absent.empty()) {
      EXPECT_EQ(text.find(row.absent), std::string::npos) << text;
    }
  }
}

// One road reads the text directly, the other parses it to a Json value first. Equality is exact,
// so the short float digits must parse back to the very same floats.
TEST(TemplateWriterTest, BothFormsReadBackEqualThroughBothRoads) {
  const Template t = full_template();
  for (const Form form : {Form::Compact, Form::Pretty}) {
    const std::string text = t.to_text(form);
    auto from_text = read_template_text(text);
    // ASSERT stops here on a failed read, before the result is dereferenced below.
    ASSERT_TRUE(from_text) << from_text.error();
    EXPECT_EQ(*from_text, t);
    auto from_value = Template::from_json(Json::parse(text));
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(*from_value, t);
  }
  // A value written from the records is written again the same.
  EXPECT_EQ(read_template_text(t.to_text(Form::Compact))->to_text(Form::Compact), t.to_text(Form::Compact));
}

TEST(TemplateWriterTest, TextsAreEscapedAndInvalidBytesReplaced) {
  Template t = bare_template();
  t.name = "a\"b\\c\x01\xFF\xC3\xA9";
  const std::string text = t.to_text(Form::Compact);
  // The first part is a raw string so that the JSON backslashes stand as written. The second is an
  // ordinary one because raw strings don't process \x escapes.
  EXPECT_NE(text.find(R"("name":"a\"b\\c\u0001)"
                      "\xEF\xBF\xBD\xC3\xA9\""),
            std::string::npos)
      << text;
  // Only success is checked, since the replaced byte means the name can't equal the original.
  EXPECT_TRUE(read_template_text(text));
}

TEST(TemplateEqualityTest, FieldByFieldWithFloatEquality) {
  const Template base = full_template();
  Template other = base;
  EXPECT_EQ(other, base);
  // No tolerance is applied: 0.5 against 0.50001 is already a difference.
  other.layers[0].opacity = 0.50001f;
  EXPECT_NE(other, base);
  Template nan = base;
  nan.layers[1].rotation = std::nanf("");
  // NaN differs from itself, so a template holding one is unequal even to its own copy.
  EXPECT_NE(nan, Template(nan));
  Template zero = base;
  zero.layers[1].rotation = -0.0f;
  Template plus = base;
  plus.layers[1].rotation = 0.0f;
  EXPECT_EQ(zero, plus);
  const Stroke none{"#000000", 1, {}, {}, {}};
  Stroke miter = none;
  // An unset join is not the same as an explicit miter, even if both might be drawn alike.
  miter.join = StrokeJoin::Miter;
  EXPECT_NE(none, miter);
  Template adjusted = base;
  std::get<PhotoSlot>(adjusted.layers[0].element).adjust->lut->amount = 71;
  EXPECT_NE(adjusted, base);
  Template empty_effects = base;
  // Layer 1 has no effects, so this tells an empty record from an absent one, as the writer does.
  empty_effects.layers[1].effects = Effects{};
  EXPECT_NE(empty_effects, base);
}

TEST(TemplateCopyTest, ACopySharesNothing) {
  const Template original = full_template();
  Template copy = original;
  // Taken before the copy is edited, so any storage shared with the original would show as a
  // changed text at the end.
  const std::string before = original.to_text(Form::Compact);
  auto& text = std::get<TextItem>(copy.layers[2].element);
  EXPECT_NE(text.text.data(), std::get<TextItem>(original.layers[2].element).text.data());
  text.text += " changed and long enough to leave any small buffer";
  // These edits go through nested optional parts and a list, where a shallow copy would reach into
  // the original.
  std::get<Shape>(copy.layers[1].element).path->d = "M1 1";
  std::get<PhotoSlot>(copy.layers[0].element).adjust->look.reset();
  std::get<ColorBackground>(copy.background).gradient->stops.clear();
  copy.layers.pop_back();
  EXPECT_EQ(original.to_text(Form::Compact), before);
  const Element e = original.layers[1].element;
  // The same independence is required of clone on a single element, here down to a gradient stop.
  Element c = clone(e);
  std::get<Shape>(c).gradient->stops[0].color = "#FF0000";
  EXPECT_EQ(std::get<Shape>(e).gradient->stops[0].color, "#000000");
}

}  // namespace writer_test
}  // namespace bfx_core::booth::tpl
