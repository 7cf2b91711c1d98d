/*
 * Checks the template reader along two roads: straight from text, and from an already parsed JSON
 * value. One table of cases drives both, so a row states the expected error or a check on the
 * result, and the two roads must yield equal templates. Text errors end in a line and column,
 * which a helper cuts off before comparing with the errors of the value road. Further tests cover
 * the list and one-key spellings, the older layout whose separate lists become layers in depth
 * order, nesting limits, large inputs and reads from several threads. Most texts come from string
 * helpers that extend one valid template.
 */
#include "core/booth/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

namespace bfx_core::booth::tpl {
namespace reader_test {

using json::Json;

// Holds the required keys of a template and leaves the object open. On its own it therefore serves
// as the unclosed text in the case table.
const std::string kHead = R"({"id":"t","name":"N","canvas":{"widthMm":101.6,"heightMm":152.4,"dpi":300},)"
                          R"("background":{"kind":"color","color":"#FFFFFF"},"print":"single")";

// Closes the object after the extra keys. Extra text has to bring its own leading comma, or the
// result is malformed JSON.
std::string with(const std::string& extra) { return kHead + extra + "}"; }
std::string with_layers(const std::string& layers) { return with(R"(,"layers":[)" + layers + "]"); }
// Supplies the layer's id, so a body without one cannot be tested through this helper; such rows
// call with_layers directly.
std::string one_layer(const std::string& body) { return with_layers(R"({"id":"a",)" + body + "}"); }

// The smallest photo element that reads: leaving out rect, shot or radiusMm is an error, as rows
// further down show.
const std::string kPhoto = R"("kind":"photo","rect":[0,0,1,1],"shot":1,"radiusMm":0)";
const std::string kText = R"("kind":"text","text":"x","rect":[0,0,1,1],"sizeMm":5,"color":"#000000","align":"left",)"
                          R"("tracking":0,"uppercase":false,"hideWithLogo":false)";

// The error without the text road's position.
std::string bare(const std::string& error) {
  const auto at = error.rfind(" at line ");
  return at == std::string::npos ? error : error.substr(0, at);
}

// The expectation records a wrong count but lets the test go on; at(0) then throws on an empty
// list instead of reading past it. The reference points into the given template, which must
// outlive it.
const Layer& only_layer(const Template& t) {
  EXPECT_EQ(t.layers.size(), 1u);
  return t.layers.at(0);
}

// One row of the table. A row with an error is expected to fail with exactly that message; a row
// without one must read, and may look closer at the result.
struct Case {
  std::string name;
  std::string text;
  std::string error;  // empty: the read succeeds
  // Runs on the template read from text. The one from the parsed value is compared with that
  // template for equality, so the check covers it too. An empty function is skipped.
  std::function<void(const Template&)> check = {};
  bool text_only = false;  // repeats, order and malformed text exist only in text
};

std::vector<Case> cases() {
  std::vector<Case> c;
  // ---- the template object ----
  c.push_back({"empty object", "{}", "missing field `id`"});
  // Missing fields are named in a fixed order, whatever else is absent: these rows add keys step
  // by step, and the message moves on from id to name, background and print.
  c.push_back({"only id", R"({"id":"t"})", "missing field `name`"});
  c.push_back({"up to canvas", R"({"id":"t","name":"n","canvas":[1,2,3]})", "missing field `background`"});
  c.push_back({"no print", R"({"id":"t","name":"n","canvas":[1,2,3],"background":{"kind":"color","color":"#000000"}})",
               "missing field `print`"});
  // Canvas and backgrounds may be written as lists, but the template itself may not.
  c.push_back({"array", "[]", "invalid type: sequence, expected struct Template"});
  c.push_back({"string", R"("x")", "invalid type: string \"x\", expected struct Template"});
  c.push_back({"null", "null", "invalid type: null, expected struct Template"});
  c.push_back({"numeric id", R"({"id":5})", "invalid type: integer `5`, expected a string"});
  // The reader judges form, not content: an empty id passes, and colours such as "#000" or "#1"
  // are kept as written.
  c.push_back({"empty id", R"({"id":"","name":"N","canvas":[1,2,3],"background":["color","#000"],"print":"single"})",
               "", [](const Template& t) {
                 EXPECT_EQ(t.id, "");
                 EXPECT_TRUE(t.layers.empty());
               }});
  c.push_back({"extra keys ignored", with(R"(,"version":3,"meta":{"a":[1,{"b":null}]})"), "",
               [](const Template& t) { EXPECT_EQ(t.name, "N"); }});
  // Keys are matched by exact case. "Layers" is just an unknown key, so the older shapes list is
  // used, and element index 1 is a shape.
  c.push_back({"capital Layers is no layer list",
               with(R"(,"Layers":[{"id":"a"}],"shapes":[{"rect":[0,0,1,1],"color":"#1","radiusMm":0}])"), "",
               [](const Template& t) {
                 ASSERT_EQ(t.layers.size(), 1u);
                 EXPECT_EQ(t.layers[0].element.index(), 1u);
               }});
  c.push_back({"capital Id", R"({"Id":"t","name":"N"})", "missing field `id`"});
  // A layers list that is present wins even when empty: the slot below it is not turned into a
  // layer.
  c.push_back({"empty layers beside older lists",
               with(R"(,"layers":[],"slots":[{"rect":[0,0,1,1],"shot":1,"radiusMm":0}])"), "",
               [](const Template& t) { EXPECT_TRUE(t.layers.empty()); }});
  // The older lists are read in full although their result is not used, so a slot without shot
  // still fails the whole template.
  c.push_back({"older lists still checked beside layers", with(R"(,"layers":[],"slots":[{"rect":[0,0,1,1]}])"),
               "missing field `shot`"});
  c.push_back(
      {"shapes null beside layers", with(R"(,"layers":[],"shapes":null)"), "invalid type: null, expected a sequence"});
  // Null counts as no layers key at all, so the overlay is converted into a frame layer.
  c.push_back(
      {"null layers uses the older lists", with(R"(,"layers":null,"overlay":"f.png")"), "", [](const Template& t) {
         ASSERT_EQ(t.layers.size(), 1u);
         EXPECT_EQ(std::get<FrameItem>(t.layers[0].element).path, "f.png");
       }});
  c.push_back({"no layers at all", with(""), "", [](const Template& t) { EXPECT_TRUE(t.layers.empty()); }});
  // The slots value is wrong as well, but the template's own required keys are judged first.
  c.push_back({"older lists read after the own keys", R"({"slots":5})", "missing field `id`"});
  c.push_back({"backdrop null", with(R"(,"backdrop":null)"), "", [](const Template& t) { EXPECT_FALSE(t.backdrop); }});
  // A null still counts as the first occurrence. The row is for text only because a parsed object
  // holds one entry per key.
  c.push_back({"backdrop after null",
               with(R"(,"backdrop":null,"backdrop":{"photo":{"id":1}})"),
               "duplicate field `backdrop`",
               {},
               true});
  c.push_back({"name twice", with(R"(,"name":"M")"), "duplicate field `name`", {}, true});
  // The duplicate rule covers known keys; unknown ones may repeat at the top and inside nested
  // objects.
  c.push_back({"unknown keys may repeat", with(R"(,"x":1,"x":[2],"x":{"y":1,"y":2})"), "", {}, true});
  c.push_back({"text after the brace", with("") + " x", "trailing characters", {}, true});
  c.push_back({"white space around", "\n\t " + with("") + " \r\n", ""});
  c.push_back({"byte-order mark", "\xEF\xBB\xBF" + with(""), "expected a value", {}, true});
  c.push_back({"white space only", " \n", "end of text where a value was expected", {}, true});
  c.push_back({"empty text", "", "end of text where a value was expected", {}, true});
  c.push_back({"unclosed", kHead, "end of text inside an object", {}, true});
  // The byte C3 opens a two-byte sequence, and 28 is not a continuation byte. The key is unknown,
  // yet its string is still validated.
  c.push_back({"invalid UTF-8", with(",\"x\":\"\xC3\x28\""), "invalid UTF-8 in a string", {}, true});
  c.push_back({"lone surrogate", with(R"(,"x":"\uD800")"), "lone leading surrogate in an escape", {}, true});
  // ---- canvas, background, backdrop, print ----
  c.push_back({"dpi 300.0", R"({"id":"t","name":"n","canvas":{"widthMm":1,"heightMm":1,"dpi":300.0}})",
               "invalid type: floating point `300.0`, expected u32"});
  // A whole number out of range is an invalid value, while 300.0 in the row above is an invalid
  // type although it equals a whole number.
  c.push_back({"dpi negative", R"({"id":"t","name":"n","canvas":{"widthMm":1,"heightMm":1,"dpi":-1}})",
               "invalid value: integer `-1`, expected u32"});
  c.push_back(
      {"canvas without height and dpi", R"({"id":"t","name":"n","canvas":{"widthMm":1}})", "missing field `heightMm`"});
  // The strictness goes one way: an integer is accepted where a float is expected.
  c.push_back(
      {"integer width",
       R"({"id":"t","name":"n","canvas":{"widthMm":100,"heightMm":1,"dpi":3},"background":["color","#0"],"print":"single"})",
       "", [](const Template& t) { EXPECT_EQ(t.canvas.width_mm, 100.0f); }});
  c.push_back({"gradient kind", R"({"id":"t","name":"n","canvas":[1,1,1],"background":{"kind":"gradient"}})",
               "unknown variant `gradient`, expected `color` or `image`"});
  // The kind decides which fields exist, so keys written before it have to be kept until it is
  // known.
  c.push_back({"background kind last",
               R"({"id":"t","name":"n","canvas":[1,1,1],"background":{"color":"#1","kind":"color"},"print":"single"})",
               "", [](const Template& t) { EXPECT_EQ(std::get<ColorBackground>(t.background).color, "#1"); }});
  c.push_back({"background kind twice",
               R"({"id":"t","name":"n","canvas":[1,1,1],"background":{"kind":"color","kind":"color"}})",
               "duplicate field `kind`",
               {},
               true});
  c.push_back({"background without kind", R"({"id":"t","name":"n","canvas":[1,1,1],"background":{"color":"#1"}})",
               "missing field `kind`"});
  // In list form the kind comes first and the fields follow in fixed order: path, rect, colour.
  // Null leaves the optional rect empty.
  c.push_back({"background as a list",
               R"({"id":"t","name":"n","canvas":[1,1,1],"background":["image","p.png",null,"#2"],"print":"single"})",
               "", [](const Template& t) {
                 const auto& b = std::get<ImageBackground>(t.background);
                 EXPECT_EQ(b.path, "p.png");
                 EXPECT_FALSE(b.rect);
                 EXPECT_EQ(b.color, "#2");
               }});
  c.push_back({"image background without path",
               R"({"id":"t","name":"n","canvas":[1,1,1],"background":{"kind":"image","rect":null}})",
               "missing field `path`"});
  c.push_back({"color background still needs its colour",
               R"({"id":"t","name":"n","canvas":[1,1,1],"background":{"kind":"color","gradient":null}})",
               "missing field `color`"});
  c.push_back(
      {"gradient without stops",
       R"({"id":"t","name":"n","canvas":[1,1,1],"background":{"kind":"color","color":"#1","gradient":{"kind":"linear","angle":0}}})",
       "missing field `stops`"});
  // The key stops is required, but an empty list satisfies it. Any minimum number of stops is not
  // the reader's rule.
  c.push_back(
      {"gradient with empty stops",
       R"({"id":"t","name":"n","canvas":[1,1,1],"background":{"kind":"color","color":"#1","gradient":["radial",90,[]]},"print":"single"})",
       "", [](const Template& t) {
         const auto& g = *std::get<ColorBackground>(t.background).gradient;
         EXPECT_EQ(g.kind, GradientKind::Radial);
         EXPECT_TRUE(g.stops.empty());
       }});
  // A plain name may also be written as an object with the name as its one key and null as its
  // value.
  c.push_back({"print as object with null",
               R"({"id":"t","name":"n","canvas":[1,1,1],"background":["color","#0"],"print":{"stripPair":null}})", "",
               [](const Template& t) { EXPECT_EQ(t.print, PrintLayout::StripPair); }});
  // Print takes null and nothing else as the value in this form; masks and image fits, tested
  // below, take an empty object as well.
  c.push_back({"print with empty object refused",
               R"({"id":"t","name":"n","canvas":[1,1,1],"background":["color","#0"],"print":{"single":{}}})",
               "invalid type: map, expected unit"});
  c.push_back({"print in another case",
               R"({"id":"t","name":"n","canvas":[1,1,1],"background":["color","#0"],"print":"StripPair"})",
               "unknown variant `StripPair`, expected `single` or `stripPair`"});
  c.push_back({"backdrop with only photo", with(R"(,"backdrop":{"photo":{"id":12}})"), "", [](const Template& t) {
                 ASSERT_TRUE(t.backdrop);
                 EXPECT_EQ(t.backdrop->photo.id, 12);
                 EXPECT_FALSE(t.backdrop->crop);
                 EXPECT_EQ(t.backdrop->blur_mm, 0.0f);
               }});
  // A list may stop early when the remaining fields have defaults: here crop, blur and dim are
  // left off. The empty list in the next row fails because photo has no default.
  c.push_back({"backdrop as a list", with(R"(,"backdrop":[{"id":12}])"), "",
               [](const Template& t) { EXPECT_EQ(t.backdrop->photo.id, 12); }});
  c.push_back(
      {"backdrop empty list", with(R"(,"backdrop":[])"), "invalid length 0, expected struct Backdrop with 4 elements"});
  // The default of 0 stands in for a missing key, not for null. The same holds for hidden,
  // opacity, radiusMm, mask and font in later rows.
  c.push_back(
      {"backdrop blur null", with(R"(,"backdrop":{"photo":[1],"blurMm":null})"), "invalid type: null, expected f32"});
  // ---- layers ----
  c.push_back({"defaults of a layer", one_layer(kPhoto), "", [](const Template& t) {
                 const Layer& l = only_layer(t);
                 EXPECT_EQ(l.id, "a");
                 EXPECT_FALSE(l.name);
                 // A layer that states nothing is visible, unlocked and not mirrored, with opacity
                 // 1 and rotation 0.
                 EXPECT_FALSE(l.hidden || l.locked || l.flip_x || l.flip_y);
                 EXPECT_EQ(l.opacity, 1.0f);
                 EXPECT_EQ(l.rotation, 0.0f);
                 EXPECT_FALSE(l.group);
                 EXPECT_FALSE(l.effects);
                 const auto& p = std::get<PhotoSlot>(l.element);
                 EXPECT_EQ(p.shot, 1);
                 EXPECT_EQ(p.mask, PhotoMask::Rect);
                 EXPECT_FALSE(p.border || p.photo || p.crop || p.adjust);
                 EXPECT_FALSE(p.cutout);
               }});
  // The id is checked before the element is looked at, so neither the unknown kind nor the bad
  // rect is reported.
  c.push_back({"layer without id", with_layers(R"({"kind":"bogus","rect":5})"), "missing field `id`"});
  c.push_back({"layer as a list", with_layers("[1]"), "invalid type: sequence, expected struct Layer"});
  c.push_back({"null layer", with_layers("null"), "invalid type: null, expected struct Layer"});
  c.push_back({"layers a string", with(R"(,"layers":"x")"), "invalid type: string \"x\", expected a sequence"});
  c.push_back({"hidden null", one_layer(kPhoto + R"(,"hidden":null)"), "invalid type: null, expected a boolean"});
  c.push_back({"opacity null", one_layer(kPhoto + R"(,"opacity":null)"), "invalid type: null, expected f32"});
  c.push_back(
      {"opacity twice", one_layer(kPhoto + R"(,"opacity":1,"opacity":1)"), "duplicate field `opacity`", {}, true});
  // Values are not clamped or wrapped on reading: opacity 2 and two full turns and more come
  // through unchanged.
  c.push_back(
      {"opacity 2 and rotation -725", one_layer(kPhoto + R"(,"opacity":2,"rotation":-725)"), "", [](const Template& t) {
         EXPECT_EQ(only_layer(t).opacity, 2.0f);
         EXPECT_EQ(only_layer(t).rotation, -725.0f);
       }});
  // 1e39 lies above the largest float, about 3.4e38. It becomes infinity instead of an error, so
  // users of these fields cannot assume finite numbers.
  c.push_back(
      {"opacity beyond f32", one_layer(kPhoto + R"(,"opacity":1e39,"rotation":-1e300)"), "", [](const Template& t) {
         EXPECT_EQ(only_layer(t).opacity, std::numeric_limits<float>::infinity());
         EXPECT_EQ(only_layer(t).rotation, -std::numeric_limits<float>::infinity());
       }});
  // These three are optional, so null means absent, unlike the fields with a plain default.
  c.push_back(
      {"name, group, effects null", one_layer(kPhoto + R"(,"name":null,"group":null,"effects":null)"), "",
       [](const Template& t) { EXPECT_FALSE(only_layer(t).name || only_layer(t).group || only_layer(t).effects); }});
  // A key that is not the layer's own is handed to the element, which ignores it as unknown. The
  // layer's opacity therefore stays 1.
  c.push_back({"Opacity is an element key", one_layer(kPhoto + R"(,"Opacity":0.5)"), "",
               [](const Template& t) { EXPECT_EQ(only_layer(t).opacity, 1.0f); }});
  // Layer keys and element keys share one object and may be mixed in any order, even with the kind
  // in the middle.
  c.push_back({"element keys around the layer keys",
               with_layers(R"({"rect":[0,0,1,1],"opacity":0.5,"kind":"photo","id":"a","shot":2,"radiusMm":1})"), "",
               [](const Template& t) {
                 EXPECT_EQ(only_layer(t).opacity, 0.5f);
                 EXPECT_EQ(std::get<PhotoSlot>(only_layer(t).element).shot, 2);
               }});
  c.push_back({"no kind", one_layer(R"("path":"f.png")"), "missing field `kind`"});
  c.push_back({"kind in capitals", one_layer(R"("kind":"Photo")"),
               "unknown variant `Photo`, expected one of `photo`, `shape`, `text`, `image`, `logo`, `frame`"});
  // A kind may be given by its position, 0 for photo to 5 for frame, so 6 is the first number
  // refused.
  c.push_back({"kind 6", one_layer(R"("kind":6)"), "invalid value: integer `6`, expected variant index 0 <= i < 6"});
  // Unlike a negative dpi, a negative index is reported as a wrong type and not as a value out of
  // range.
  c.push_back({"kind -1", one_layer(R"("kind":-1)"), "invalid type: integer `-1`, expected variant identifier"});
  c.push_back(
      {"kind 0.0", one_layer(R"("kind":0.0)"), "invalid type: floating point `0.0`, expected variant identifier"});
  // The first 14 characters of kText are its kind entry with the comma; cutting them avoids a
  // duplicate key. Index 2 selects text, and shot, which belongs to photos, is ignored.
  c.push_back({"kind 2 is text", one_layer(kText.substr(14) + R"(,"kind":2,"shot":4)"), "",
               [](const Template& t) { EXPECT_EQ(std::get<TextItem>(only_layer(t).element).text, "x"); }});
  // The key text is no field of an image, so its wrong type goes unnoticed.
  c.push_back(
      {"kind 3 is image", one_layer(R"("kind":3,"rect":[0,0,1,1],"path":"i.png","text":5)"), "", [](const Template& t) {
         const auto& i = std::get<ImageItem>(only_layer(t).element);
         EXPECT_EQ(i.fit, ImageFit::Contain);
         EXPECT_EQ(i.radius_mm, 0.0f);
         EXPECT_FALSE(i.crop);
         EXPECT_EQ(i.mask, PhotoMask::Rect);
       }});
  c.push_back({"kind twice", one_layer(kPhoto + R"(,"kind":"photo")"), "duplicate field `kind`", {}, true});
  // The rect is written first, yet the unknown kind is reported: element fields are read once the
  // kind is settled.
  c.push_back({"unknown kind before a bad rect", one_layer(R"("rect":"no","kind":"bogus")"),
               "unknown variant `bogus`, expected one of `photo`, `shape`, `text`, `image`, `logo`, `frame`"});
  // An empty object gives effects that are present with nothing set, which differs from null,
  // where the layer has none.
  c.push_back({"empty effects", one_layer(kPhoto + R"(,"effects":{})"), "",
               [](const Template& t) { EXPECT_EQ(only_layer(t).effects, Effects{}); }});
  c.push_back({"effects list with outline", one_layer(kPhoto + R"(,"effects":[null,["#000000",1]])"), "",
               [](const Template& t) {
                 const auto& e = *only_layer(t).effects;
                 EXPECT_FALSE(e.shadow);
                 EXPECT_EQ(e.outline->width_mm, 1.0f);
               }});
  // The list form does not ignore surplus entries, whereas the object form ignores unknown keys.
  c.push_back({"effects of three", one_layer(kPhoto + R"(,"effects":[null,null,null])"),
               "invalid length 3, expected struct Effects with 2 elements"});
  c.push_back({"shadow missing xMm", one_layer(kPhoto + R"(,"effects":{"shadow":{"color":"#0","blurMm":1}})"),
               "missing field `xMm`"});
  c.push_back({"shadow as a list", one_layer(kPhoto + R"(,"effects":{"shadow":["#000000",1,0.5,0.5]})"), "",
               [](const Template& t) { EXPECT_EQ(only_layer(t).effects->shadow->y_mm, 0.5f); }});
  // No field of a shadow has a default, so its list must have all four entries: colour, blur, x
  // and y.
  c.push_back({"shadow list of three", one_layer(kPhoto + R"(,"effects":{"shadow":["#000000",1,0.5]})"),
               "invalid length 3, expected struct TextShadow with 4 elements"});
  // ---- photo places ----
  c.push_back({"shot 256", one_layer(R"("kind":"photo","rect":[0,0,1,1],"shot":256,"radiusMm":0)"),
               "invalid value: integer `256`, expected u8"});
  c.push_back({"shot -1", one_layer(R"("kind":"photo","rect":[0,0,1,1],"shot":-1,"radiusMm":0)"),
               "invalid value: integer `-1`, expected u8"});
  c.push_back({"shot 1.0", one_layer(R"("kind":"photo","rect":[0,0,1,1],"shot":1.0,"radiusMm":0)"),
               "invalid type: floating point `1.0`, expected u8"});
  // An exponent makes the number a float even when its value is whole, and the message prints it
  // as 1.0.
  c.push_back({"shot 1e0", one_layer(R"("kind":"photo","rect":[0,0,1,1],"shot":1e0,"radiusMm":0)"),
               "invalid type: floating point `1.0`, expected u8"});
  // Twenty nines exceed the largest u64, 18446744073709551615. The number is therefore read as a
  // float and refused by type, not by range.
  c.push_back({"shot beyond u64",
               one_layer(R"("kind":"photo","rect":[0,0,1,1],"shot":99999999999999999999,"radiusMm":0)"),
               "invalid type: floating point `1e+20`, expected u8"});
  // Zero is accepted: the reader checks that shot fits in a byte and sets no lower bound of 1.
  c.push_back(
      {"shot 0", one_layer(R"("kind":"photo","rect":[0,0,1,1],"shot":0,"radiusMm":3)"), "", [](const Template& t) {
         EXPECT_EQ(std::get<PhotoSlot>(only_layer(t).element).shot, 0);
         EXPECT_EQ(std::get<PhotoSlot>(only_layer(t).element).radius_mm, 3.0f);
       }});
  // With shot and radiusMm both missing, shot is named, as it comes first in the field order.
  c.push_back({"without shot and radius", one_layer(R"("kind":"photo","rect":[0,0,1,1])"), "missing field `shot`"});
  c.push_back({"without rect", one_layer(R"("kind":"photo")"), "missing field `rect`"});
  c.push_back({"photo place without radius", one_layer(R"("kind":"photo","rect":[0,0,1,1],"shot":1)"),
               "missing field `radiusMm`"});
  c.push_back({"radius null", one_layer(R"("kind":"photo","rect":[0,0,1,1],"shot":1,"radiusMm":null)"),
               "invalid type: null, expected f32"});
  c.push_back({"mask object", one_layer(kPhoto + R"(,"mask":{"heart":{}})"), "", [](const Template& t) {
                 EXPECT_EQ(std::get<PhotoSlot>(only_layer(t).element).mask, PhotoMask::Heart);
               }});
  c.push_back({"mask object with null", one_layer(kPhoto + R"(,"mask":{"star":null})"), "",
               [](const Template& t) { EXPECT_EQ(std::get<PhotoSlot>(only_layer(t).element).mask, PhotoMask::Star); }});
  // The object form needs exactly one key. None and two fail with the same message, before any
  // value inside is looked at.
  c.push_back(
      {"mask empty object", one_layer(kPhoto + R"(,"mask":{})"), "invalid value: map, expected map with a single key"});
  c.push_back({"mask two keys", one_layer(kPhoto + R"(,"mask":{"rect":null,"star":null})"),
               "invalid value: map, expected map with a single key"});
  c.push_back({"mask object with a value", one_layer(kPhoto + R"(,"mask":{"star":1})"),
               "invalid type: integer `1`, expected unit"});
  c.push_back({"mask in capitals", one_layer(kPhoto + R"(,"mask":"Heart")"),
               "unknown variant `Heart`, expected one of `rect`, `ellipse`, `arch`, `triangle`, `star`, `heart`"});
  c.push_back({"mask null", one_layer(kPhoto + R"(,"mask":null)"), "invalid type: null, expected enum PhotoMask"});
  c.push_back({"library photo -3", one_layer(kPhoto + R"(,"photo":{"id":-3})"), "",
               [](const Template& t) { EXPECT_EQ(std::get<PhotoSlot>(only_layer(t).element).photo->id, -3); }});
  c.push_back({"library photo as a list", one_layer(kPhoto + R"(,"photo":[12])"), "",
               [](const Template& t) { EXPECT_EQ(std::get<PhotoSlot>(only_layer(t).element).photo->id, 12); }});
  c.push_back({"library photo 5.0", one_layer(kPhoto + R"(,"photo":{"id":5.0})"),
               "invalid type: floating point `5.0`, expected i64"});
  // This is one more than the largest i64, 9223372036854775807. It still fits u64, so it is
  // reported as an integer out of range and not as a float.
  c.push_back({"library photo beyond i64", one_layer(kPhoto + R"(,"photo":{"id":9223372036854775808})"),
               "invalid value: integer `9223372036854775808`, expected i64"});
  c.push_back({"library photo without id", one_layer(kPhoto + R"(,"photo":{})"), "missing field `id`"});
  // An empty object still means an adjustment at amount 100, not 0, with the other fields at their
  // defaults.
  c.push_back({"empty adjust", one_layer(kPhoto + R"(,"adjust":{})"), "", [](const Template& t) {
                 const auto& a = *std::get<PhotoSlot>(only_layer(t).element).adjust;
                 EXPECT_EQ(a, PhotoAdjust{});
                 EXPECT_EQ(a.amount, 100.0f);
               }});
  // An amount of 0 is kept as written and does not fall back to 100. Setting tone leaves manual at
  // zero, as the two are separate.
  c.push_back({"adjust amount 0 and tone",
               one_layer(kPhoto + R"(,"adjust":{"amount":0,"tone":{"exposure":1},"lut":null})"), "",
               [](const Template& t) {
                 const auto& a = *std::get<PhotoSlot>(only_layer(t).element).adjust;
                 EXPECT_EQ(a.amount, 0.0f);
                 EXPECT_EQ(a.tone.exposure, 1.0f);
                 EXPECT_TRUE(a.manual.all_zero());
                 EXPECT_FALSE(a.lut);
               }});
  c.push_back({"tone null", one_layer(kPhoto + R"(,"adjust":{"tone":null})"),
               "invalid type: null, expected struct AdjustTone"});
  c.push_back({"lut without amount", one_layer(kPhoto + R"(,"adjust":{"lut":{"id":"x"}})"), "missing field `amount`"});
  c.push_back({"lut as a list", one_layer(kPhoto + R"(,"adjust":{"lut":["x",40]})"), "", [](const Template& t) {
                 const auto& lut = *std::get<PhotoSlot>(only_layer(t).element).adjust->lut;
                 EXPECT_EQ(lut.id, "x");
                 EXPECT_EQ(lut.amount, 40.0f);
               }});
  // ---- texts ----
  c.push_back({"text defaults", one_layer(kText), "", [](const Template& t) {
                 // These keys may be left out of a text and then take the values below; kText
                 // gives just the keys that have no default.
                 const auto& x = std::get<TextItem>(only_layer(t).element);
                 EXPECT_EQ(x.font, "dm-sans");
                 EXPECT_EQ(x.weight, 500);
                 EXPECT_EQ(x.line_height, 1.0f);
                 EXPECT_EQ(x.valign, TextVAlign::Middle);
                 EXPECT_FALSE(x.outline || x.shadow || x.highlight);
                 EXPECT_FALSE(x.justify);
                 EXPECT_EQ(x.curve, 0.0f);
               }});
  c.push_back(
      {"weight 700.0", one_layer(kText + R"(,"weight":700.0)"), "invalid type: floating point `700.0`, expected u16"});
  c.push_back(
      {"weight 7e2", one_layer(kText + R"(,"weight":7e2)"), "invalid type: floating point `700.0`, expected u16"});
  // 70000 is above 65535, the limit of u16. No narrower range for weights is applied here.
  c.push_back(
      {"weight 70000", one_layer(kText + R"(,"weight":70000)"), "invalid value: integer `70000`, expected u16"});
  c.push_back(
      {"weight as text", one_layer(kText + R"(,"weight":"700")"), "invalid type: string \"700\", expected u16"});
  c.push_back({"font null", one_layer(kText + R"(,"font":null)"), "invalid type: null, expected a string"});
  // Justified text is not an alignment name; the text item has a separate justify flag, false by
  // default.
  c.push_back({"align justify",
               one_layer(R"("kind":"text","text":"x","rect":[0,0,1,1],"sizeMm":5,"color":"#0","align":"justify")"),
               "unknown variant `justify`, expected one of `left`, `center`, `right`"});
  // Choosing by position works for an element's kind but not for plain names such as align, mask
  // or fit.
  c.push_back({"align 2", one_layer(R"("kind":"text","text":"x","rect":[0,0,1,1],"sizeMm":5,"color":"#0","align":2)"),
               "invalid type: integer `2`, expected enum TextAlign"});
  c.push_back({"no required text keys", one_layer(R"("kind":"text")"), "missing field `text`"});
  // Tracking is present here, so the next required key in order is the one reported.
  c.push_back(
      {"no uppercase",
       one_layer(R"("kind":"text","text":"x","rect":[0,0,1,1],"sizeMm":5,"color":"#0","align":"left","tracking":0)"),
       "missing field `uppercase`"});
  c.push_back({"highlight missing padding", one_layer(kText + R"(,"highlight":{"color":"#0","radiusMm":1})"),
               "missing field `paddingMm`"});
  // List order is colour, padding, radius, so the 2 is the radius. The negative curve is kept with
  // its sign.
  c.push_back(
      {"highlight as a list", one_layer(kText + R"(,"highlight":["#0",1,2],"curve":-25)"), "", [](const Template& t) {
         const auto& x = std::get<TextItem>(only_layer(t).element);
         EXPECT_EQ(x.highlight->radius_mm, 2.0f);
         EXPECT_EQ(x.curve, -25.0f);
       }});
  // ---- shapes and strokes ----
  c.push_back({"shape with rect only", one_layer(R"("kind":"shape","rect":[0,0,1,1])"), "", [](const Template& t) {
                 const auto& s = std::get<Shape>(only_layer(t).element);
                 EXPECT_EQ(s.shape, ShapeKind::Rect);
                 // A shape without fill, stroke or path is accepted, so code using a shape must be
                 // ready to find none of them.
                 EXPECT_FALSE(s.fill || s.stroke || s.path || s.gradient || s.start_marker || s.end_marker);
               }});
  c.push_back(
      {"shape Star", one_layer(R"("kind":"shape","rect":[0,0,1,1],"shape":"Star")"),
       "unknown variant `Star`, expected one of `rect`, `ellipse`, `triangle`, `star`, `heart`, `line`, `path`"});
  // The layer is an ordinary object; what is refused is the stroke, a string where a struct is
  // needed.
  c.push_back({"shape as list refused", with_layers(R"({"id":"a","kind":"shape","rect":[0,0,1,1],"stroke":"x"})"),
               "invalid type: string \"x\", expected struct Stroke"});
  c.push_back({"shape radius null", one_layer(R"("kind":"shape","rect":[0,0,1,1],"radiusMm":null)"),
               "invalid type: null, expected f32"});
  c.push_back({"dash solid",
               one_layer(R"("kind":"shape","rect":[0,0,1,1],"stroke":{"color":"#0","widthMm":2,"dash":"solid"})"),
               "unknown variant `solid`, expected `dashed` or `dotted`"});
  c.push_back({"stroke without width", one_layer(R"("kind":"shape","rect":[0,0,1,1],"stroke":{"color":"#0"})"),
               "missing field `widthMm`"});
  // No marker is expressed by leaving the key out, as the rect-only shape above does; "none" is
  // not a name.
  c.push_back({"marker none", one_layer(R"("kind":"shape","rect":[0,0,1,1],"startMarker":"none")"),
               "unknown variant `none`, expected one of `arrow`, `filledArrow`, `circle`, `bar`"});
  c.push_back({"path without viewBox", one_layer(R"("kind":"shape","rect":[0,0,1,1],"path":{"d":"M0 0"})"),
               "missing field `viewBox`"});
  c.push_back({"path fit cover",
               one_layer(R"("kind":"shape","rect":[0,0,1,1],"path":{"d":"M0 0","viewBox":[0,0,1,1],"fit":"cover"})"),
               "unknown variant `cover`, expected `contain` or `stretch`"});
  // ---- images, logos, frames ----
  c.push_back({"image without rect and path", one_layer(R"("kind":"image")"), "missing field `rect`"});
  // The empty object is accepted as the value here, like null.
  c.push_back({"image fit object", one_layer(R"("kind":"image","rect":[0,0,1,1],"path":"p","fit":{"cover":{}})"), "",
               [](const Template& t) { EXPECT_EQ(std::get<ImageItem>(only_layer(t).element).fit, ImageFit::Cover); }});
  c.push_back({"image fit 1", one_layer(R"("kind":"image","rect":[0,0,1,1],"path":"p","fit":1)"),
               "invalid type: integer `1`, expected enum ImageFit"});
  c.push_back({"frame without kind", one_layer(R"("path":"f.png")"), "missing field `kind`"});
  // A frame has a path and no rect, so a rect of the wrong type is passed over as an unknown key.
  c.push_back({"frame with rect", one_layer(R"("kind":"frame","path":"f.png","rect":"ignored")"), "",
               [](const Template& t) { EXPECT_EQ(std::get<FrameItem>(only_layer(t).element).path, "f.png"); }});
  // The key image may be null or missing, which leaves a logo place without a picture of its own.
  c.push_back({"logo without image", one_layer(R"("kind":"logo","rect":[0,0,1,1],"image":null)"), "",
               [](const Template& t) { EXPECT_FALSE(std::get<LogoItem>(only_layer(t).element).image); }});
  // ---- boxes ----
  c.push_back({"rect of three", one_layer(R"("kind":"logo","rect":[0.1,0.2,0.5])"),
               "invalid length 3, expected struct Rect with 4 elements"});
  // A rect given as a list needs exactly four numbers, as none of them has a default and extra
  // ones are refused.
  c.push_back({"rect of five", one_layer(R"("kind":"logo","rect":[0.1,0.2,0.5,1,1])"),
               "invalid length 5, expected struct Rect with 4 elements"});
  // The unknown z is ignored and does not stand in for h, so the missing field is what fails.
  c.push_back({"rect missing h", one_layer(R"("kind":"logo","rect":{"x":0,"y":0,"w":1,"z":1})"), "missing field `h`"});
  return c;
}

TEST(TemplateReaderTest, BothRoadsFollowTheCaseTable) {
  for (const auto& row : cases()) {
    SCOPED_TRACE(row.name);
    // The text road runs for each row, since the parsed road below uses its result as the
    // reference.
    auto text = read_template_text(row.text);
    if (row.error.empty()) {
      ASSERT_TRUE(text) << text.error();
      if (row.check) row.check(*text);
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(bare(text.error()), row.error) << text.error();
      // The position is checked apart from the message, because bare has already cut it off for
      // the comparison.
      EXPECT_NE(text.error().find(" at line "), std::string::npos);
    }
    if (row.text_only) continue;
    const Json parsed = Json::parse(row.text);
    auto value = Template::from_json(parsed);
    if (row.error.empty()) {
      ASSERT_TRUE(value) << value.error();
      // This equality ties the roads together: a field read differently by one of them fails here
      // even if the row has no check.
      EXPECT_EQ(*value, *text);
    } else {
      ASSERT_FALSE(value);
      // Errors from a parsed value carry no position, so they are compared without cutting.
      EXPECT_EQ(value.error(), row.error);
    }
  }
}

TEST(TemplateReaderTest, ListAndOneKeyFormsReadAsObjects) {
  const std::string objects =
      R"({"id":"t","name":"N","canvas":{"widthMm":50,"heightMm":60,"dpi":300},"print":"stripPair",)"
      R"("background":{"kind":"color","color":"#000000","gradient":{"kind":"radial","angle":5,)"
      R"("stops":[{"color":"#111111","at":0},{"color":"#222222","at":1}]}},)"
      R"("backdrop":{"photo":{"id":4},"crop":{"x":0,"y":0,"w":1,"h":1},"blurMm":2,"dim":0.5},"layers":[)"
      R"({"id":"a","kind":"photo","rect":{"x":0,"y":0,"w":1,"h":1},"shot":1,"radiusMm":0,"mask":"star",)"
      R"("border":{"color":"#000000","widthMm":1,"dash":"dotted"},"adjust":{"look":"x","tone":{"tint":2},)"
      R"("lut":{"id":"l","amount":5},"amount":50},"effects":{"shadow":{"color":"#0","blurMm":1,"xMm":2,"yMm":3}}},)"
      R"({"id":"b","kind":"text","text":"x","rect":{"x":0,"y":0,"w":1,"h":1},"sizeMm":5,"color":"#0","align":"right",)"
      R"("valign":"top","tracking":0,"uppercase":true,"hideWithLogo":false,"highlight":{"color":"#1","paddingMm":1,"radiusMm":2}}]})";
  // Says the same as the text above with lists, positions and one-key objects. The layers stay
  // objects, since a layer cannot be a list. In the tone [0,2], tint is the second entry, and
  // fields after it keep their defaults.
  const std::string lists =
      R"({"id":"t","name":"N","canvas":[50,60,300],"print":{"stripPair":null},)"
      R"("background":["color","#000000",[{"radial":{}},5,[["#111111",0],["#222222",1]]]],)"
      R"("backdrop":[[4],[0,0,1,1],2,0.5],"layers":[)"
      R"({"id":"a","kind":0,"rect":[0,0,1,1],"shot":1,"radiusMm":0,"mask":{"star":null},)"
      R"("border":["#000000",1,{"dotted":{}}],"adjust":["x",[0,2],["l",5],50],"effects":[["#0",1,2,3]]},)"
      R"({"id":"b","kind":2,"text":"x","rect":[0,0,1,1],"sizeMm":5,"color":"#0","align":{"right":null},)"
      R"("valign":{"top":{}},"tracking":0,"uppercase":true,"hideWithLogo":false,"highlight":["#1",1,2]}]})";
  const auto a = read_template_text(objects);
  ASSERT_TRUE(a) << a.error();
  const auto b = read_template_text(lists);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*Template::from_json(Json::parse(lists)), *a);
  // Written back, both are the one object form.
  EXPECT_EQ(a->to_text(Form::Compact), b->to_text(Form::Compact));
  // Neither text names a font, so this comes from the default and not from either spelling.
  EXPECT_EQ(std::get<TextItem>(b->layers[1].element).font, "dm-sans");
  // The adjust list ends after look, tone, lut and amount; manual is left off and must be all
  // defaults.
  EXPECT_EQ(std::get<PhotoSlot>(b->layers[0].element).adjust->manual, AdjustTone{});
}

TEST(TemplateReaderTest, ParsedKeysAreMetInByteOrder) {
  // In text the first fault written wins; a parsed value meets "canvas" before "id".
  const std::string text = R"({"id":5,"canvas":"x"})";
  EXPECT_EQ(bare(read_template_text(text).error()), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(Template::from_json(Json::parse(text)).error(), "invalid type: string \"x\", expected struct Canvas");
}

TEST(TemplateReaderTest, TextErrorsNameLineAndColumn) {
  auto r = read_template_text("{\n  \"id\": 5}");
  ASSERT_FALSE(r);
  // The 5 stands in column 9 of the second line. Column 10 is just past it, where the reader is
  // once it has taken the number.
  EXPECT_EQ(r.error(), "invalid type: integer `5`, expected a string at line 2 column 10");
}

TEST(TemplateReaderTest, ListStopsAtTheFirstBadTemplate) {
  // The second template lacks its name and the third its id. The message about name shows that the
  // earlier one decides; no partial list comes back.
  const std::string list = "[" + with("") + R"(,{"id":"b"},{})" + "]";
  EXPECT_EQ(bare(read_template_list_text(list).error()), "missing field `name`");
  EXPECT_EQ(read_template_list(Json::parse(list)).error(), "missing field `name`");
  auto two = read_template_list_text("[" + with("") + "," + with("") + "]");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
}

// ---- the older layout ----

TEST(OldLayoutTest, ListsBecomeLayersInDepthOrder) {
  const std::string text = with(R"(,
    "texts":[{"text":"a\r\nb","rect":[0,0,1,1],"sizeMm":3,"color":"#0","align":"left","tracking":0,"uppercase":false,"hideWithLogo":true},
             ["c\u0085d",[0,0,1,1],"dm-sans",400,false,3,1,"#0","left","middle",0,false,false]],
    "logo":{"rect":[0,0,0.2,0.2]},
    "overlay":"frame.png",
    "slots":[{"rect":[0,0,1,1],"shot":1,"radiusMm":0},[[0,0,1,1],2,0,"rect",null],{"rect":[0,0,1,1],"shot":3,"radiusMm":0}],
    "shapes":[{"rect":[0,0,1,1],"color":"#1","radiusMm":0,"strokeMm":1.5},{"rect":[0,0,1,1],"color":"#2","radiusMm":0,"strokeMm":null}])");
  for (int road = 0; road < 2; ++road) {
    SCOPED_TRACE(road);
    auto t = road == 0 ? read_template_text(text) : Template::from_json(Json::parse(text));
    ASSERT_TRUE(t) << t.error();
    ASSERT_EQ(t->layers.size(), 9u);
    // Element indices by layer: two shapes, three photos, the frame, the logo, two texts. This is
    // the stacking from bottom to top, whatever order the keys were written in.
    const std::vector<std::size_t> kinds = {1, 1, 0, 0, 0, 5, 4, 2, 2};
    for (std::size_t i = 0; i < 9; ++i) {
      // The older lists have no ids, so layers are numbered from l1 in their final order.
      EXPECT_EQ(t->layers[i].id, "l" + std::to_string(i + 1));
      EXPECT_EQ(t->layers[i].element.index(), kinds[i]);
      EXPECT_EQ(t->layers[i].opacity, 1.0f);
    }
    const auto& outlined = std::get<Shape>(t->layers[0].element);
    // A strokeMm number turns the shape's one colour into its outline and leaves the fill empty.
    // Null, as in the second shape, fills with that colour instead.
    EXPECT_FALSE(outlined.fill);
    EXPECT_EQ(outlined.stroke->width_mm, 1.5f);
    EXPECT_EQ(outlined.stroke->color, "#1");
    EXPECT_EQ(std::get<Shape>(t->layers[1].element).fill, "#2");
    EXPECT_FALSE(std::get<Shape>(t->layers[1].element).stroke);
    EXPECT_EQ(std::get<PhotoSlot>(t->layers[3].element).shot, 2);
    // The carriage return and the line feed are replaced one by one, so two spaces remain.
    EXPECT_EQ(std::get<TextItem>(t->layers[7].element).text, "a  b");
    EXPECT_TRUE(std::get<TextItem>(t->layers[7].element).hide_with_logo);
    EXPECT_EQ(std::get<TextItem>(t->layers[8].element).text, "c d");
    EXPECT_EQ(std::get<TextItem>(t->layers[8].element).weight, 400);
  }
}

TEST(OldLayoutTest, PicturesStackByDepthAndTheFrameCanGoUnderPhotos) {
  const std::string text = with(R"(,"photosOverFrame":true,"overlay":"f.png",
    "images":[{"rect":[0,0,1,1],"path":"front1","opacity":0.4},{"rect":[0,0,1,1],"path":"back","depth":"back","opacity":2},
              {"rect":[0,0,1,1],"path":"under","depth":"underPhotos"},{"rect":[0,0,1,1],"path":"front2"},
              {"rect":[0,0,1,1],"path":"overText","depth":"underText"},{"rect":[0,0,1,1],"path":"over","depth":"overPhotos"}],
    "slots":[{"rect":[0,0,1,1],"shot":1,"radiusMm":0}],
    "shapes":[{"rect":[0,0,1,1],"color":"#1","radiusMm":0,"strokeMm":0}],
    "texts":[{"text":"t","rect":[0,0,1,1],"sizeMm":3,"color":"#0","align":"left","tracking":0,"uppercase":false,"hideWithLogo":false}])");
  auto t = read_template_text(text);
  ASSERT_TRUE(t) << t.error();
  std::vector<std::string> order;
  for (const auto& l : t->layers) {
    if (const auto* i = std::get_if<ImageItem>(&l.element)) {
      order.push_back(i->path);
      EXPECT_EQ(i->fit, ImageFit::Contain);
    } else {
      // Only images have distinct paths to tell them apart here; the others are recorded by the
      // name of their kind.
      order.push_back(std::string(kElementKindNames[l.element.index()]));
    }
  }
  // With photosOverFrame the frame moves to the very bottom. Pictures then sit by depth: back,
  // under the photos, over them, under the text, and in front, which is the default. Pictures of
  // equal depth keep their written order, as front1 and front2 show.
  EXPECT_EQ(order, (std::vector<std::string>{"frame", "back", "shape", "under", "photo", "over", "overText", "text",
                                             "front1", "front2"}));
  EXPECT_EQ(t->layers[1].opacity, 2.0f);
  // Opacity moves from the old picture to its layer: index 8 is front1 with 0.4, and index 1 above
  // is the back picture with 2, again not clamped.
  EXPECT_EQ(t->layers[8].opacity, 0.4f);
  const auto& zero = std::get<Shape>(t->layers[2].element);
  EXPECT_FALSE(zero.fill);
  // A strokeMm of 0 is not the same as null: it gives an outline of width 0 and no fill.
  EXPECT_EQ(zero.stroke->width_mm, 0.0f);
}

TEST(OldLayoutTest, RefusalsOfTheOlderKeys) {
  // Each row pairs extra keys with the message expected from both roads. A slot list needs at
  // least five entries and a text list thirteen, as the shortest ones in the test above have; one
  // entry fewer is refused here.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"(,"images":[{"rect":[0,0,1,1],"path":"p","depth":"Front"}])",
       "unknown variant `Front`, expected one of `back`, `underPhotos`, `overPhotos`, `underText`, `front`"},
      {R"(,"images":[{"rect":[0,0,1,1],"path":"p","depth":4}])", "invalid type: integer `4`, expected enum Depth"},
      {R"(,"shapes":[{"color":"#1"}])", "missing field `rect`"},
      {R"(,"shapes":[{"rect":[0,0,1,1],"color":"#1"}])", "missing field `radiusMm`"},
      {R"(,"photosOverFrame":null)", "invalid type: null, expected a boolean"},
      {R"(,"overlay":3)", "invalid type: integer `3`, expected a string"},
      {R"(,"slots":[[[0,0,1,1],2,0,"rect"]])", "invalid length 4, expected struct PhotoSlot with 9 elements"},
      {R"(,"texts":[["x",[0,0,1,1],"f",400,false,3,1,"#0","left","middle",0,false]])",
       "invalid length 12, expected struct TextItem with 18 elements"},
  };
  for (const auto& [extra, error] : rows) {
    SCOPED_TRACE(extra);
    EXPECT_EQ(bare(read_template_text(with(extra)).error()), error);
    EXPECT_EQ(Template::from_json(Json::parse(with(extra))).error(), error);
  }
  // Older keys follow the duplicate rule too, and a null first value does not exempt them. This is
  // checked on text alone, where repeats can occur.
  EXPECT_EQ(bare(read_template_text(with(R"(,"overlay":null,"overlay":"x")")).error()), "duplicate field `overlay`");
  // Null older keys add no layers, and photosOverFrame has nothing to move without an overlay.
  auto none = read_template_text(with(R"(,"overlay":null,"logo":null,"photosOverFrame":true)"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->layers.empty());
}

TEST(OldLayoutTest, CleaningWorksByCodePoint) {
  // The literal is split because c is a hex digit and would otherwise join the \x7F escape. The
  // tab and the delete character each become one space.
  EXPECT_EQ(legacy::clean_old_text("a\tb\x7F"
                                   "c"),
            "a b c");
  // U+0100 is C4 80: its second byte is a continuation byte, not a control.
  EXPECT_EQ(legacy::clean_old_text("\xC4\x80\xC2\x9F"), "\xC4\x80 ");
}

// ---- limits and hostile input ----

TEST(TemplateReaderTest, NestingStopsAtTheLimit) {
  // The enclosing template object is one more level, so nested(510) reaches 511.
  const auto nested = [](std::size_t depth) {
    return with(R"(,"x":)" + std::string(depth, '[') + std::string(depth, ']'));
  };
  EXPECT_TRUE(read_template_text(nested(510)));
  // The same limit as the strict parser's, level for level.
  for (std::size_t depth = 509; depth <= 513; ++depth) {
    EXPECT_EQ(read_template_text(nested(depth)).has_value(), json::parse(nested(depth)).has_value()) << depth;
  }
  // 512 arrays inside the template object make 513 levels, one over the limit.
  EXPECT_FALSE(read_template_text(nested(512)));
  // Far beyond the limit the reader must still return an error. A reader that recursed once per
  // bracket could exhaust the stack before reporting anything.
  auto deep = read_template_text(nested(300000));
  ASSERT_FALSE(deep);
  EXPECT_EQ(bare(deep.error()), "arrays and objects nested deeper than 512 levels");
  // A deep value inside a layer is set aside and read again without recursion.
  const std::string in_layer = one_layer(kPhoto + R"(,"x":)" + std::string(511 - 3, '[') + std::string(511 - 3, ']'));
  // The template object, the layers list and the layer are the 3 levels subtracted: with 508
  // arrays the depth is 511, which has to pass.
  EXPECT_TRUE(read_template_text(in_layer));
}

TEST(TemplateReaderTest, DeepParsedValuesAreNotWalked) {
  Json deep = Json::array();
  // Each turn wraps the value once more, giving 401 nested arrays.
  for (int i = 0; i < 400; ++i) deep = Json::array({std::move(deep)});
  Json t = Json::parse(one_layer(kPhoto));
  // This copies the value because the next line moves it away. Both the template and the layer
  // then hold a deep unknown value, and neither may get in the way of reading.
  t["extra"] = deep;
  t["layers"][0]["extra"] = std::move(deep);
  auto r = Template::from_json(t);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->layers.size(), 1u);
}

TEST(TemplateReaderTest, ManyUnknownKeysRead) {
  std::string body = kPhoto;
  // Each round adds a different unknown key with a nested value to one layer, so any per-key cost
  // that grows with the number of keys would show here as time.
  for (int i = 0; i < 60000; ++i) body += ",\"k" + std::to_string(i) + "\":[1,{\"a\":null}]";
  auto t = read_template_text(one_layer(body));
  ASSERT_TRUE(t) << t.error();
  std::string same = kPhoto;
  for (int i = 0; i < 60000; ++i) same += R"(,"k":1)";
  // The same unknown key 60000 times must read too: the duplicate rule is not applied to keys the
  // element does not know.
  EXPECT_TRUE(read_template_text(one_layer(same)));
}

TEST(TemplateReaderTest, ReadsAtOnceAgree) {
  const std::string text = one_layer(kText);
  const auto expected = read_template_text(text);
  ASSERT_TRUE(expected);
  std::vector<std::thread> threads;
  // The threads share this counter, so it has to be atomic. The text and the expected template are
  // shared as well, but are only read.
  std::atomic<int> agreed = 0;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < 50; ++n) {
        auto r = read_template_text(text);
        // A thread that meets a failed or different read leaves without counting itself, so 16 at
        // the end means that all 800 reads agreed.
        if (!r || !(*r == *expected)) return;
      }
      ++agreed;
    });
  }
  // The threads capture locals by reference, so they must finish before the count is read and
  // before those locals go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(agreed.load(), 16);
}

}  // namespace reader_test
}  // namespace bfx_core::booth::tpl
