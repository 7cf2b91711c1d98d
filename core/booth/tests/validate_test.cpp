/*
 * Checks that validate_with refuses a faulty Template with the exact English and Indonesian
 * sentence of the first check it fails, and tests pixel sides, colours, record checks, presets and
 * blank templates beside it. Most validation tests start from good(), whose layers are a photo
 * place at index 0, a text at 1 and a shape at 2. A lambda then changes that template, often
 * through el(), and refusal() turns the verdict into a string that is empty on acceptance. Adding
 * or reordering layers in good() therefore shifts the indices the rows rely on. The number that
 * opens a row name in cases() gives the place of its check in the order, so a row must pass the
 * earlier checks to reach its own sentence.
 */
#include "core/booth/validate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/booth/presets.hpp"
#include "core/i18n.hpp"

namespace bfx_core::booth::tpl {
namespace validate_test {

// Sets the id and element and leaves the other fields (name, group, opacity, rotation, hidden,
// effects) at their defaults, so a row that changes one of them changes nothing else.
Layer layer(std::string id, Element e) {
  Layer l;
  l.id = std::move(id);
  l.element = std::move(e);
  return l;
}

// Rects are x, y, width and height as fractions of the canvas. On the 101.6 x 152.4 mm canvas of
// good() this place is 81.28 mm wide and ends at 0.6 of the height, above the text that starts at
// 0.7.
PhotoSlot place(std::uint8_t shot = 1) {
  PhotoSlot p;
  p.rect = {0.1f, 0.1f, 0.8f, 0.5f};
  p.shot = shot;
  return p;
}

TextItem text_item() {
  TextItem t;
  t.text = "Hello";
  t.rect = {0.1f, 0.7f, 0.8f, 0.1f};
  t.size_mm = 5;
  t.color = "#000000";
  return t;
}

// Without a crop the optional stays empty, so the crop check has nothing to refuse; row 21 passes
// one to reach that check.
ImageItem image(std::string path, std::optional<Rect> crop = std::nullopt) {
  ImageItem i;
  i.rect = {0, 0, 1, 1};
  i.path = std::move(path);
  i.crop = crop;
  return i;
}

Shape shape_item() {
  Shape s;
  s.rect = {0, 0, 1, 0.1f};
  s.fill = "#112233";
  return s;
}

// Passes every check of both booth and page limits but the photo count.
Template good() {
  Template t;
  t.id = "custom-1";
  t.name = "Good";
  t.canvas = {101.6f, 152.4f, 300};
  t.background = ColorBackground{"#FFFFFF", std::nullopt};
  t.layers.push_back(layer("p1", place()));
  t.layers.push_back(layer("t1", text_item()));
  t.layers.push_back(layer("s1", shape_item()));
  return t;
}

// Returns a reference into the template, so an assignment through it edits the layer in place. A
// wrong index throws from at() and a wrong kind throws from std::get, so a row that no longer fits
// good() fails loudly instead of changing something else.
template <class T>
T& el(Template& t, std::size_t i) {
  return std::get<T>(t.layers.at(i).element);
}

// One fault and the sentence it must give in both languages. The limits are pointed to, not owned,
// so they must outlive the row.
struct Case {
  std::string name;
  const TemplateLimits* limits;
  std::function<void(Template&)> change;
  std::string english;
  std::string indonesian;
};

// Gives "" for an accepted template, which lets passing and failing expectations share one string
// comparison. The check of the error kind is non-fatal, so the text is still returned and compared
// when the kind is wrong.
std::string refusal(const Template& t, const TemplateLimits& limits, i18n::Lang lang) {
  // Sets the language for this scope; both the validation and the reading of the text happen
  // inside it, so the result doesn't depend on which of the two picks the language.
  i18n::ThreadLanguage in(lang);
  auto r = t.validate_with(limits);
  if (r) return "";
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
  return r.error().text();
}

// Rows are ordered by check number. A new row should break its own check and keep the ones before
// it satisfied, since an earlier fault would answer with its own sentence.
std::vector<Case> cases() {
  const auto* B = &BOOTH_LIMITS;
  const auto* P = &PAGE_LIMITS;
  // Shared by rows 35 and 40: a dash on a text outline and a line end on a rectangle fail at
  // different places in the order but give the same sentence.
  const std::string D_en =
      "dashes are for shape strokes and photo borders; line ends and corner styles for lines and drawn shapes";
  const std::string D_id =
      "garis putus-putus hanya untuk goresan bentuk dan bingkai foto; gaya ujung dan sudut hanya untuk garis dan "
      "bentuk gambar";
  std::vector<Case> c;
  // U+3000 is the ideographic space, so blankness has to be judged beyond ASCII spaces.
  c.push_back({"1 blank name", B, [](Template& t) { t.name = " \u3000 "; },
               "a template needs a name of at most 80 characters",
               "template memerlukan nama paling banyak 80 karakter"});
  c.push_back({"1 long name", P, [](Template& t) { t.name = std::string(81, 'a'); },
               "a page needs a name of at most 80 characters", "halaman memerlukan nama paling banyak 80 karakter"});
  c.push_back({"1 control in name", B,
               [](Template& t) {
                 // The bytes C2 85 are U+0085, a control character outside ASCII. The literal is
                 // split because a hex escape takes as many hex digits as follow: "\x85b" would be
                 // read as one escape that includes the b.
                 t.name =
                     "a\xC2\x85"
                     "b";
               },
               "a template needs a name of at most 80 characters",
               "template memerlukan nama paling banyak 80 karakter"});
  c.push_back({"2 size", B, [](Template& t) { t.canvas.width_mm = 19.9f; },
               "the template's size must be 20–500 mm per side", "ukuran template harus 20–500 mm per sisi"});
  // Comparisons with NaN are false, so a range test written as "below the minimum or above the
  // maximum" would let it through; this row holds the check to refusing it.
  c.push_back({"2 NaN size", P, [](Template& t) { t.canvas.height_mm = std::nanf(""); },
               "the page's size must be 20–5000 mm per side", "ukuran halaman harus 20–5000 mm per sisi"});
  c.push_back({"3 booth dpi", B, [](Template& t) { t.canvas.dpi = 601; },
               "the template's resolution must be 72–600 dpi", "resolusi template harus 72–600 dpi"});
  // One dpi above the single value a page may have, while row 3 for the booth tests a range of 72
  // to 600.
  c.push_back({"3 page at 301 dpi", P, [](Template& t) { t.canvas.dpi = 301; }, "the page's resolution must be 300 dpi",
               "resolusi halaman harus 300 dpi"});
  c.push_back({"4 pixels", P,
               [](Template& t) {
                 // 2000 mm is within the 20 to 5000 mm of check 2, but at 300 dpi it makes 23622
                 // px per side, over 20000, so the refusal comes from the pixel check.
                 t.canvas = {2000, 2000, 300};
               },
               "a page is at most 20000 px per side and 120 megapixels",
               "halaman paling besar 20000 px per sisi dan 120 megapiksel"});
  c.push_back({"5 layers", B,
               [](Template& t) {
                 // good() already has 3 layers, so 78 more make 81, one over the limit. The ids
                 // are numbered because repeated ones would be a fault of their own.
                 for (int i = 0; i < 78; ++i) t.layers.push_back(layer("x" + std::to_string(i), shape_item()));
               },
               "a template has at most 80 layers", "template berisi paling banyak 80 lapisan"});
  const std::string ids_en = "every layer needs its own id (1–40 letters, digits, - or _)";
  const std::string ids_id = "setiap lapisan memerlukan id sendiri (1–40 huruf, angka, - atau _)";
  c.push_back({"6 repeated id", B, [](Template& t) { t.layers[1].id = "p1"; }, ids_en, ids_id});
  // These two bytes are one letter in UTF-8, yet an id takes ASCII letters alone.
  c.push_back({"6 non-ASCII id", B, [](Template& t) { t.layers[1].id = "\xC3\xA4"; }, ids_en, ids_id});
  c.push_back({"6 empty id", B, [](Template& t) { t.layers[1].id = ""; }, ids_en, ids_id});
  c.push_back({"7 layer name", B, [](Template& t) { t.layers[0].name = "a\tb"; },
               "a layer's name is at most 80 characters", "nama lapisan paling banyak 80 karakter"});
  c.push_back({"8 group", B, [](Template& t) { t.layers[0].group = "g g"; },
               "a layer's group needs an id of 1–40 letters, digits, - or _",
               "grup lapisan memerlukan id 1–40 huruf, angka, - atau _"});
  // Removing layer 0 leaves the text and the shape, so the count of photo places is 0. The same
  // change is accepted under the page limits in LimitsRecordsDecide.
  c.push_back({"9 no photo place", B, [](Template& t) { t.layers.erase(t.layers.begin()); },
               "a template needs 1–8 photo places", "template memerlukan 1–8 tempat foto"});
  c.push_back({"9 61 photo places on a page", P,
               [](Template& t) {
                 // 60 added to the one in good() gives 61 places, one over the page limit.
                 for (int i = 0; i < 60; ++i) t.layers.push_back(layer("q" + std::to_string(i), place()));
               },
               "a page has at most 60 photo places", "halaman berisi paling banyak 60 tempat foto"});
  // The place still counts for check 9, which is why hiding the single place gets past it and is
  // refused here instead.
  c.push_back({"10 hidden only place", B, [](Template& t) { t.layers[0].hidden = true; },
               "a template needs a photo place that is shown", "template memerlukan tempat foto yang ditampilkan"});
  c.push_back({"11 images", B,
               [](Template& t) {
                 // 31 images and the 3 first layers make 34, well under 80 layers, so the image
                 // count is what fails.
                 for (int i = 0; i < 31; ++i) {
                   t.layers.push_back(layer("i" + std::to_string(i), image("/i.png")));
                 }
               },
               "a template has at most 30 images", "template berisi paling banyak 30 gambar"});
  c.push_back({"12 two logos", B,
               [](Template& t) {
                 t.layers.push_back(layer("g1", LogoItem{{0, 0, 0.1f, 0.1f}, {}}));
                 t.layers.push_back(layer("g2", LogoItem{{0, 0, 0.1f, 0.1f}, {}}));
               },
               "a template has at most one logo place and one frame",
               "template berisi paling banyak satu tempat logo dan satu bingkai"});
  c.push_back({"12 logo on a page", P,
               [](Template& t) {
                 t.layers.push_back(layer("g1", LogoItem{{0, 0, 0.1f, 0.1f}, {}}));
               },
               "a page cannot have a logo place or a frame", "halaman tidak dapat memiliki tempat logo atau bingkai"});
  // Opacity is stored as a fraction and worded as a percentage: 1.0001 is 100.01 %.
  c.push_back({"13 opacity", B, [](Template& t) { t.layers[0].opacity = 1.0001f; }, "a layer's opacity must be 0–100 %",
               "opasitas lapisan harus 0–100 %"});
  c.push_back({"14 rotation", B, [](Template& t) { t.layers[0].rotation = 360.5f; },
               "a layer's rotation must be −360–360°", "rotasi lapisan harus −360–360°"});
  c.push_back({"15 background image off the canvas", B,
               [](Template& t) {
                 // The rect starts at x = 1, exactly on the right edge. Touching the edge doesn't
                 // count as being on the canvas; row 17 holds a text box to the same rule.
                 t.background = ImageBackground{"/bg.png", Rect{1, 0, 1, 1}, std::nullopt};
               },
               "the background image must be at least partly on the canvas",
               "gambar latar harus berada setidaknya sebagian di kanvas"});
  c.push_back({"16 colour quoted", B, [](Template& t) { el<TextItem>(t, 1).color = "#1C1A1"; },
               "“#1C1A1” is not a colour (#RRGGBB)", "“#1C1A1” bukan warna (#RRGGBB)"});
  c.push_back({"16 shapes before texts", B,
               [](Template& t) {
                 // Both colours are bad and the text's layer comes first, but the shape's is the
                 // one quoted: this check goes through the kinds in its own order, not through the
                 // layers.
                 el<TextItem>(t, 1).color = "red";
                 el<Shape>(t, 2).stroke = Stroke{"blue", 1, {}, {}, {}};
               },
               "“blue” is not a colour (#RRGGBB)", "“blue” bukan warna (#RRGGBB)"});
  c.push_back({"17 box off the canvas", B, [](Template& t) { el<TextItem>(t, 1).rect.x = 1.0f; },
               "every box must be at least partly on the canvas",
               "setiap kotak harus berada setidaknya sebagian di kanvas"});
  c.push_back({"18 shot", B, [](Template& t) { el<PhotoSlot>(t, 0).shot = 5; },
               "a photo place refers to a photo that does not exist",
               "sebuah tempat foto merujuk ke foto yang tidak ada"});
  c.push_back({"19 library photo", B, [](Template& t) { el<PhotoSlot>(t, 0).photo = PhotoRef{-3}; },
               "photo places in a template show the session's photos, not library photos",
               "tempat foto dalam template menampilkan foto sesi, bukan foto pustaka"});
  c.push_back({"20 photo crop", P,
               [](Template& t) {
                 // A crop places the photo relative to its box, with 0,0,1,1 as an exact fit.
                 // Starting at 0.1 leaves the left tenth of the box uncovered.
                 el<PhotoSlot>(t, 0).crop = Rect{0.1f, 0, 1, 1};
               },
               "a photo must cover its place and be at most 100 times as large",
               "foto harus menutupi tempatnya dan paling besar 100 kali lipat"});
  c.push_back({"21 image crop", P,
               [](Template& t) {
                 // This crop covers the box but is 101 times as wide, so it tests the upper size
                 // limit where row 20 tests coverage.
                 t.layers.push_back(layer("i", image("/i.png", Rect{0, 0, 101, 1})));
               },
               "an image must cover its box and be at most 100 times as large",
               "gambar harus menutupi kotaknya dan paling besar 100 kali lipat"});
  // The booth limits matter here: under the page limits the photo features of this check are
  // allowed, as the designer template in LimitsRecordsDecide shows for a filter.
  c.push_back({"22 cutout", B, [](Template& t) { el<PhotoSlot>(t, 0).cutout = true; },
               "background removal, photo filters and photo backgrounds are for Designer pages only",
               "hapus latar, filter foto, dan latar foto hanya untuk halaman Designer"});
  // adjust is optional, so emplace() first creates one with default values and then a single value
  // is pushed out of range. The row uses the page limits because the booth would refuse a filter
  // at check 22 already.
  c.push_back({"23 filter", P, [](Template& t) { el<PhotoSlot>(t, 0).adjust.emplace().amount = 101; },
               "a photo filter's values are out of range", "nilai filter foto di luar rentang"});
  c.push_back({"24 backdrop", P,
               [](Template& t) {
                 // The photo has no crop and the blur is 0, so the dim of 0.81 is the one value
                 // out of range. A dim of exactly 0.8 passes in LimitsRecordsDecide.
                 t.backdrop = Backdrop{{1}, std::nullopt, 0, 0.81f};
               },
               "the background photo must cover the page, with a blur of 0–40 mm and a dim of 0–80 %",
               "foto latar harus menutupi halaman, dengan blur 0–40 mm dan peredupan 0–80 %"});
  const std::string t25_en = "texts are at most 500 characters on 12 lines, and 0.3–100 mm tall";
  const std::string t25_id = "teks paling banyak 500 karakter dalam 12 baris, dengan tinggi 0,3–100 mm";
  // Twelve line feeds separate thirteen lines, one too many, though the text has just 12
  // characters. Eleven line feeds pass in EdgesThatPass.
  c.push_back({"25 twelve line feeds", B, [](Template& t) { el<TextItem>(t, 1).text = std::string(12, '\n'); }, t25_en,
               t25_id});
  c.push_back({"25 size", B, [](Template& t) { el<TextItem>(t, 1).size_mm = 0.29f; }, t25_en, t25_id});
  c.push_back({"26 tab", B, [](Template& t) { el<TextItem>(t, 1).text = "a\tb"; },
               "texts cannot hold control characters (line breaks are fine)",
               "teks tidak boleh memuat karakter kontrol (baris baru boleh)"});
  c.push_back({"27 font", B, [](Template& t) { el<TextItem>(t, 1).font = std::string(41, 'f'); },
               "a font name is at most 40 characters", "nama font paling banyak 40 karakter"});
  c.push_back({"28 weight", B, [](Template& t) { el<TextItem>(t, 1).weight = 901; }, "a text's weight must be 100–900",
               "ketebalan teks harus 100–900"});
  c.push_back({"29 tracking", B, [](Template& t) { el<TextItem>(t, 1).tracking = -0.3f; },
               "letter spacing must be −0.2–1", "jarak huruf harus −0,2–1"});
  c.push_back({"30 line height", B, [](Template& t) { el<TextItem>(t, 1).line_height = 3.5f; },
               "line spacing must be 0.5–3", "jarak baris harus 0,5–3"});
  c.push_back({"31 outline", B,
               [](Template& t) {
                 el<TextItem>(t, 1).outline = Stroke{"#000000", 0.01f, {}, {}, {}};
               },
               "a text's outline must be 0.05–20 mm wide", "garis tepi teks harus selebar 0,05–20 mm"});
  c.push_back({"32 shadow", B,
               [](Template& t) {
                 // The blur of 1 is in range; the move of 51 mm is one over the limit.
                 el<TextItem>(t, 1).shadow = TextShadow{"#000000", 1, 51, 0};
               },
               "a text's shadow blurs 0–20 mm and moves −50–50 mm",
               "bayangan teks memiliki blur 0–20 mm dan bergeser −50–50 mm"});
  c.push_back({"33 highlight", B,
               [](Template& t) {
                 el<TextItem>(t, 1).highlight = TextHighlight{"#000000", 1, 51};
               },
               "a text's highlight reaches 0–20 mm around its lines and has 0–50 mm corners",
               "sorotan teks menjangkau 0–20 mm di sekitar barisnya dan bersudut 0–50 mm"});
  c.push_back({"34 curve", B, [](Template& t) { el<TextItem>(t, 1).curve = -101; }, "a text bends −100–100 %",
               "lengkungan teks harus −100–100 %"});
  c.push_back({"35 dashed text outline", B,
               [](Template& t) {
                 el<TextItem>(t, 1).outline = Stroke{"#000000", 1, StrokeDash::Dashed, {}, {}};
               },
               D_en, D_id});
  c.push_back({"36 corner", B, [](Template& t) { el<PhotoSlot>(t, 0).radius_mm = 201; },
               "corners must be 0–200 mm and lines 0.05–50 mm wide",
               "sudut harus 0–200 mm dan garis selebar 0,05–50 mm"});
  const std::string p37_en = "a shape's outline (SVG path) cannot be read or is longer than 16384 characters";
  const std::string p37_id = "garis bentuk (path SVG) tidak dapat dibaca atau lebih dari 16384 karakter";
  c.push_back({"37 rect with path data", B,
               [](Template& t) {
                 // The path data itself is readable. The refusal is because the shape's kind was
                 // not set to Path, so path data and kind must be changed together, as the next
                 // two rows do.
                 el<Shape>(t, 2).path = ShapePath{"M0 0 L1 1", {0, 0, 1, 1}};
               },
               p37_en, p37_id});
  c.push_back({"37 mended arc", B,
               [](Template& t) {
                 el<Shape>(t, 2).shape = ShapeKind::Path;
                 // Radii of 1e-200 are well-formed numbers, but their squares, 1e-400, are too
                 // small for a double and become 0. SVG asks for radii that are too small to be
                 // scaled up, and this row fixes that such an arc is refused.
                 el<Shape>(t, 2).path = ShapePath{"M0 0 A1e-200 1e-200 0 0 1 10 10", {0, 0, 10, 10}};
               },
               p37_en, p37_id});
  c.push_back({"37 too long", B,
               [](Template& t) {
                 el<Shape>(t, 2).shape = ShapeKind::Path;
                 std::string d = "M0 0";
                 while (d.size() <= kMaxPathBytes) d += " L1 1";
                 el<Shape>(t, 2).path = ShapePath{d, {0, 0, 10, 10}};
               },
               p37_en, p37_id});
  c.push_back(
      {"38 gradient without fill", B,
       [](Template& t) {
         // The gradient is valid in itself, with two ordered stops and an angle of 0. Taking away
         // the fill that shape_item() sets is what makes it fail.
         el<Shape>(t, 2).fill.reset();
         el<Shape>(t, 2).gradient = Gradient{GradientKind::Linear, 0, {{"#000000", 0}, {"#FFFFFF", 1}}};
       },
       "a gradient has 2–5 stops from 0 to 100 % in order and an angle of −360–360°, and its shape keeps a fill "
       "colour",
       "gradien memiliki 2–5 titik warna dari 0 sampai 100 % berurutan dan sudut −360–360°, dan bentuknya tetap "
       "memiliki warna isian"});
  c.push_back({"39 marker without stroke", B,
               [](Template& t) {
                 // Being a line is not enough for an end mark: shape_item() has no stroke, so the
                 // arrow is refused. The same kind with a stroke passes in EdgesThatPass.
                 el<Shape>(t, 2).shape = ShapeKind::Line;
                 el<Shape>(t, 2).end_marker = LineEnd::Arrow;
               },
               "only a line with a stroke has arrowheads or end marks",
               "hanya garis dengan goresan yang dapat memiliki kepala panah atau tanda ujung"});
  c.push_back({"40 cap on a rect", B,
               [](Template& t) {
                 el<Shape>(t, 2).stroke = Stroke{"#000000", 1, {}, StrokeCap::Round, {}};
               },
               D_en, D_id});
  c.push_back(
      {"41 effects on a text", B, [](Template& t) { t.layers[1].effects = Effects{}; },
       "effects are for photos, shapes, images and the logo: a shadow blurs 0–20 mm and moves −50–50 mm, an "
       "outline is 0.05–20 mm wide",
       "efek untuk foto, bentuk, gambar, dan logo: bayangan memiliki blur 0–20 mm dan bergeser −50–50 mm, garis "
       "tepi selebar 0,05–20 mm"});
  c.push_back({"42 background gradient of six stops", B,
               [](Template& t) {
                 Gradient g{GradientKind::Radial, 0, {}};
                 // The stops stand at 0, 0.2, 0.4, 0.6, 0.8 and 1: in order and in range, so the
                 // count of six is what fails.
                 for (int i = 0; i < 6; ++i) g.stops.push_back({"#000000", static_cast<float>(i) / 5});
                 t.background = ColorBackground{"#FFFFFF", g};
               },
               "the background's gradient has 2–5 stops from 0 to 100 % in order and an angle of −360–360°",
               "gradien latar memiliki 2–5 titik warna dari 0 sampai 100 % berurutan dan sudut −360–360°"});
  c.push_back({"43 relative picture", B, [](Template& t) { t.layers.push_back(layer("f", FrameItem{"frame.png"})); },
               "image files in a template need a full path", "berkas gambar dalam template memerlukan path lengkap"});
  return c;
}

// The two assertions on good() are fatal on purpose: if the base template were refused, the rows
// would report that fault instead of their own. Each row gets a fresh copy, so changes don't add
// up.
TEST(TemplateValidationTest, EachCheckRefusesInBothLanguages) {
  ASSERT_EQ(refusal(good(), BOOTH_LIMITS, i18n::Lang::English), "");
  ASSERT_EQ(refusal(good(), PAGE_LIMITS, i18n::Lang::English), "");
  for (const auto& row : cases()) {
    SCOPED_TRACE(row.name);
    Template t = good();
    row.change(t);
    EXPECT_EQ(refusal(t, *row.limits, i18n::Lang::English), row.english);
    EXPECT_EQ(refusal(t, *row.limits, i18n::Lang::Indonesian), row.indonesian);
  }
}

// Values that sit on a limit or look like a fault but must be accepted. Together with the refusals
// in cases() they pin several limits from both sides.
TEST(TemplateValidationTest, EdgesThatPass) {
  const std::vector<std::pair<std::string, std::function<void(Template&)>>> rows = {
      {"80 characters with spaces around", [](Template& t) { t.name = "  " + std::string(80, 'n') + " "; }},
      {"20 x 500 mm at 72 dpi",
       [](Template& t) {
         t.canvas = {20, 500, 72};
       }},
      {"ids differing in case", [](Template& t) { t.layers[1].id = "P1"; }},
      {"opacity 1 and rotation -360",
       [](Template& t) {
         t.layers[0].opacity = 1.0f;
         t.layers[0].rotation = -360;
       }},
      {"-0 passes a lower bound of 0", [](Template& t) { el<PhotoSlot>(t, 0).radius_mm = -0.0f; }},
      {"eleven line feeds", [](Template& t) { el<TextItem>(t, 1).text = std::string(11, '\n'); }},
      {"colour with spaces and alpha",
       [](Template& t) {
         el<TextItem>(t, 1).color = " #1C1A17 ";
         el<Shape>(t, 2).fill = "#1c1a17ff";
       }},
      {"box turned 90 degrees reaches the canvas",
       [](Template& t) {
         // 0.1 wide at the right edge; turned, its 0.1-high side spans 15 mm across.
         el<TextItem>(t, 1).rect = {1.02f, 0.5f, 0.05f, 0.2f};
         // In millimetres the box is 5.08 wide and 30.48 high with its centre at 106.17 across.
         // Turned, it reaches half its height to the left, to about 90.9, which is inside the
         // 101.6 mm canvas.
         t.layers[1].rotation = 90;
       }},
      {"stops at 0, 0.5, 0.5, 1",
       [](Template& t) {
         // Stops may share a position, which gives a hard change of colour, so the order check
         // must accept equal neighbours. The angle of 360 is the limit itself.
         el<Shape>(t, 2).gradient = Gradient{
             GradientKind::Linear, 360, {{"#000000", 0}, {"#000000", 0.5f}, {"#000000", 0.5f}, {"#000000", 1}}};
       }},
      {"a path shape",
       [](Template& t) {
         el<Shape>(t, 2).shape = ShapeKind::Path;
         el<Shape>(t, 2).path = ShapePath{"M0 0 C1 1 2 2 3 3 Z", {0, 0, 10, 10}};
       }},
      {"a line with a stroke and ends",
       [](Template& t) {
         el<Shape>(t, 2).shape = ShapeKind::Line;
         el<Shape>(t, 2).stroke = Stroke{"#000000", 1, StrokeDash::Dotted, StrokeCap::Round, StrokeJoin::Bevel};
         el<Shape>(t, 2).start_marker = LineEnd::Bar;
       }},
  };
  for (const auto& [name, change] : rows) {
    SCOPED_TRACE(name);
    Template t = good();
    change(t);
    EXPECT_EQ(refusal(t, BOOTH_LIMITS, i18n::Lang::English), "");
  }
  // The unrotated box of the last-but-four row is off the canvas.
  Template flat = good();
  // Without the turn the same box begins at 1.02 x 101.6 = 103.6 mm, past the right edge. This
  // shows that the row above passes because of its rotation.
  el<TextItem>(flat, 1).rect = {1.02f, 0.5f, 0.05f, 0.2f};
  EXPECT_EQ(refusal(flat, BOOTH_LIMITS, i18n::Lang::English), "every box must be at least partly on the canvas");
}

// Templates refused under one limits record in cases() are accepted under another, so the
// difference must come from the record passed to validate_with.
TEST(TemplateValidationTest, LimitsRecordsDecide) {
  Template big = good();
  // Same canvas as row 4, 23622 px per side, which PAGE_LIMITS refuses.
  big.canvas = {2000, 2000, 300};
  EXPECT_EQ(refusal(big, PAGE_PREVIEW_LIMITS, i18n::Lang::English), "");
  Template places = good();
  // 61 places again, as in row 9 for pages, this time accepted by the export limits.
  for (int i = 0; i < 60; ++i) places.layers.push_back(layer("q" + std::to_string(i), place()));
  EXPECT_EQ(refusal(places, PAGE_EXPORT_LIMITS, i18n::Lang::English), "");
  Template none = good();
  none.layers.erase(none.layers.begin());
  EXPECT_EQ(refusal(none, PAGE_LIMITS, i18n::Lang::English), "");
  Template designer = good();
  el<PhotoSlot>(designer, 0).photo = PhotoRef{-3};
  // The photo runs from -0.5 to 1.5 in both directions, so it is twice the size of its place and
  // covers it fully.
  el<PhotoSlot>(designer, 0).crop = Rect{-0.5f, -0.5f, 2, 2};
  el<PhotoSlot>(designer, 0).adjust = PhotoAdjust{};
  // Blur 40 and dim 0.8 are the top of their ranges, and both ends are included.
  designer.backdrop = Backdrop{{4}, Rect{0, 0, 1, 1}, 40, 0.8f};
  EXPECT_EQ(refusal(designer, PAGE_LIMITS, i18n::Lang::English), "");
}

// Each kind adds its part of every check, so with faults in several layers
// the refusal is the first check in order, wherever its layer stands: here
// the later check's layer always comes first.
TEST(TemplateValidationTest, TheFirstCheckInOrderIsRefusedWhateverTheLayerOrder) {
  struct Row {
    std::string name;
    std::function<void(Template&)> change;
    std::string english;
  };
  const std::vector<Row> rows = {
      {"a shot before a text size",
       [](Template& t) {
         // After the swap the text is layer 0 and the photo place layer 1, so the indices below
         // differ from those of good(). The shot is check 18 and the text size check 25.
         std::swap(t.layers[0], t.layers[1]);
         el<TextItem>(t, 0).size_mm = 0;
         el<PhotoSlot>(t, 1).shot = 9;
       },
       "a photo place refers to a photo that does not exist"},
      {"a text's bend before a shape's corners",
       [](Template& t) {
         // The shape now stands at index 1 and the text at 2. The bend is check 34 and the corners
         // are check 36, so the later layer answers.
         std::swap(t.layers[1], t.layers[2]);
         el<Shape>(t, 1).radius_mm = 201;
         el<TextItem>(t, 2).curve = 101;
       },
       "a text bends −100–100 %"},
      {"shapes' colours before texts'",
       [](Template& t) {
         // No swap is needed, as the text already stands before the shape. Both faults belong to
         // check 16, which looks at shapes first.
         el<TextItem>(t, 1).color = "text";
         el<Shape>(t, 2).fill = "shape";
       },
       "“shape” is not a colour (#RRGGBB)"},
      {"a box before a layer's name",
       [](Template& t) {
         // The name is expected despite the box coming first in the layers: names are check 7 and
         // boxes check 17.
         el<PhotoSlot>(t, 0).rect.x = 5;
         t.layers[2].name = std::string(81, 'n');
       },
       "a layer's name is at most 80 characters"},
      {"a gradient before effects on a text",
       [](Template& t) {
         t.layers[1].effects = Effects{};
         // One stop is fewer than the two needed. This is check 38, ahead of check 41 for the
         // effects on the text in layer 1.
         el<Shape>(t, 2).gradient = Gradient{GradientKind::Linear, 0, {{"#000000", 0}}};
       },
       "a gradient has 2–5 stops from 0 to 100 % in order and an angle of −360–360°, and its shape keeps a fill "
       "colour"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Template t = good();
    row.change(t);
    EXPECT_EQ(refusal(t, BOOTH_LIMITS, i18n::Lang::English), row.english);
  }
}

TEST(TemplateValidationTest, PixelSidesAndColours) {
  // Millimetres become pixels by way of 25.4 mm per inch: 101.6 / 25.4 x 300 = 1200. The next line
  // rounds 23622.05 to 23622.
  EXPECT_EQ(pixel_side(101.6f, 300), 1200u);
  EXPECT_EQ(pixel_side(2000, 300), 23622u);
  // The exact result is about 0.03 px; a side never shrinks to 0, so it is raised to 1.
  EXPECT_EQ(pixel_side(0.01f, 72), 1u);
  // The product is far beyond 32 bits and must stop at the largest unsigned value, as a plain
  // conversion of a float that is out of range is undefined.
  EXPECT_EQ(pixel_side(1e30f, 4'000'000'000u), 4294967295u);
  // Whitespace around the colour is ignored, hex digits may be in either case, and six digits mean
  // full opacity, 255. With eight digits the last pair is the alpha: 80 in hex is 128.
  EXPECT_EQ(parse_color("\t#0a0B0c\n"), (Rgba{10, 11, 12, 255}));
  EXPECT_EQ(parse_color("#0A0B0C80"), (Rgba{10, 11, 12, 128}));
  // Five and seven digits, a missing #, a letter past F, and nothing at all or nothing after the
  // #: none of these may be filled in or cut to fit.
  for (const char* bad : {"#0A0B0", "0A0B0C", "#0A0B0G", "#0A0B0C8", "", "#"}) {
    EXPECT_FALSE(parse_color(bad)) << bad;
  }
}

// Each fault in the PhotoAdjust is undone before the next is set, so a refusal can be traced to
// one value. Keep that order when adding a step.
TEST(TemplateValidationTest, RecordChecks) {
  PhotoAdjust a;
  EXPECT_TRUE(a.valid());
  a.lut = develop::LutRef{std::string(64, 'f'), 100};
  EXPECT_TRUE(a.valid());
  // The same 64 characters in upper case are refused, so the id's case matters.
  a.lut->id = std::string(64, 'F');
  EXPECT_FALSE(a.valid());
  a.lut.reset();
  a.manual.exposure = 5.01f;
  EXPECT_FALSE(a.valid());
  a.manual.exposure = 0;
  // An empty look is not the same as no look: once set, it must have content.
  a.look = "";
  EXPECT_FALSE(a.valid());
  a.look = "warm";
  a.warmth = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(a.valid());
  Gradient g{GradientKind::Linear, 0, {{"#000000", 0.6f}, {"#000000", 0.4f}}};
  EXPECT_FALSE(g.valid());
  // Both stops now stand at 0.4. Equal positions are fine, while the 0.6 before 0.4 above was not.
  g.stops[0].at = 0.4f;
  EXPECT_TRUE(g.valid());
  g.angle = std::nanf("");
  EXPECT_FALSE(g.valid());
  EXPECT_TRUE((Backdrop{{1}, std::nullopt, 0, 0}.valid()));
  // At 0.99 of the width the photo leaves a strip of the page bare.
  EXPECT_FALSE((Backdrop{{1}, Rect{0, 0, 0.99f, 1}, 0, 0}.valid()));
  EXPECT_FALSE((Backdrop{{1}, std::nullopt, 40.1f, 0}.valid()));
}

// Fixes the ids and order of the presets, which the tests below rely on when they pick a preset by
// index.
TEST(TemplatePresetsTest, FivePresetsInOrderThatPassTheBoothLimits) {
  const auto list = presets();
  std::vector<std::string> ids;
  for (const auto& t : list) {
    ids.push_back(t.id);
    EXPECT_EQ(refusal(t, BOOTH_LIMITS, i18n::Lang::English), "") << t.id;
    EXPECT_FALSE(t.backdrop);
    // Layer ids count from 1, so index 0 must hold "l1".
    for (std::size_t i = 0; i < t.layers.size(); ++i) EXPECT_EQ(t.layers[i].id, "l" + std::to_string(i + 1));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"strip-3", "strip-4", "4r-single", "4r-3up", "4r-grid"}));
  // A second call has to build equal templates, so nothing in a preset may change from call to
  // call.
  EXPECT_EQ(list, presets());
  const Template& three = list[3];
  // Fatal, because the lines below index the layers without a bounds check.
  ASSERT_EQ(three.layers.size(), 7u);
  EXPECT_EQ(std::get<Shape>(three.layers[0].element).fill, "#D4A85C");
  for (std::uint8_t i = 1; i <= 3; ++i) EXPECT_EQ(std::get<PhotoSlot>(three.layers[i].element).shot, i);
  // Compares the position of the alternative in the Element variant, so reordering that variant's
  // types breaks this line even if the preset is unchanged.
  EXPECT_EQ(three.layers[4].element.index(), 4u);
  EXPECT_EQ(std::get<TextItem>(three.layers[5].element).text, "{event}");
  EXPECT_EQ(std::get<TextItem>(three.layers[6].element).text, "{date}");
  EXPECT_FALSE(std::get<PhotoSlot>(list[0].layers[1].element).border);
  EXPECT_EQ(std::get<PhotoSlot>(list[1].layers[1].element).border,
            (Stroke{"#D4A85C", 0.35f, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(TemplatePresetsTest, CompactTextOfAPreset) {
  // The expected pieces are matched as raw text, so the order of keys, the spacing and the
  // printing of numbers are all part of what is tested.
  const std::string text = presets()[3].to_text(Form::Compact);
  EXPECT_NE(text.find(R"("canvas":{"widthMm":101.6,"heightMm":152.4,"dpi":300})"), std::string::npos);
  // The rule: 0.38 of the width, 0.3 mm high, in 32-bit arithmetic.
  EXPECT_NE(text.find(R"("kind":"shape","rect":{"x":0.38,)"), std::string::npos) << text;
  // 0.3 / 152.4 is 0.0019685039 in exact terms; the digits expected here carry the rounding of
  // 32-bit floats. Computing in double would change the text.
  EXPECT_NE(text.find(R"("h":0.0019685042})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("opacity":1.0,)"), std::string::npos);
  // These settings must be left out of this preset's text altogether, whereas a missing border is
  // written as null further down.
  EXPECT_EQ(text.find("justify"), std::string::npos);
  EXPECT_EQ(text.find("curve"), std::string::npos);
  EXPECT_LT(text.find(R"("layers")"), text.find(R"("print")"));
  const std::string dark = presets()[0].to_text(Form::Compact);
  EXPECT_NE(dark.find(R"("widthMm":50.8)"), std::string::npos);
  EXPECT_NE(dark.find(R"("mask":"rect","border":null})"), std::string::npos);
  // The brace right after the width shows that the unset dash, line end and corner style of the
  // border aren't written.
  EXPECT_NE(presets()[1].to_text(Form::Compact).find(R"("border":{"color":"#D4A85C","widthMm":0.35}})"),
            std::string::npos);
}

// Multiplies the fractions back by the canvas size to compare in millimetres. EXPECT_FLOAT_EQ
// allows for rounding in the last digits, and EXPECT_NEAR serves where the expected number is
// itself rounded to two decimals.
TEST(TemplatePresetsTest, Blanks) {
  const Template portrait = blank("custom-a", "A", TemplateSize::Portrait4x6);
  const auto& p = std::get<PhotoSlot>(portrait.layers[1].element);
  EXPECT_FLOAT_EQ(p.rect.x * 101.6f, 6);
  EXPECT_FLOAT_EQ(p.rect.y * 152.4f, 6);
  EXPECT_FLOAT_EQ(p.rect.w * 101.6f, 89.6f);
  // The height is 152.4 less two margins of 6 mm and 27.432 mm, which is 0.18 of the canvas
  // height.
  EXPECT_FLOAT_EQ(p.rect.h * 152.4f, 112.968f);
  const auto& event = std::get<TextItem>(portrait.layers[3].element);
  // The photo ends at 6 + 112.968 = 118.968 mm, so the text starts about 3.3 mm below it.
  EXPECT_NEAR(event.rect.y * 152.4f, 122.26f, 0.01f);
  EXPECT_FLOAT_EQ(event.size_mm, 6);
  const Template landscape = blank("custom-b", "B", TemplateSize::Landscape4x6);
  const auto& l = std::get<PhotoSlot>(landscape.layers[1].element);
  // The same rule on the turned canvas, now 101.6 mm high: 0.18 of that is 18.288.
  EXPECT_FLOAT_EQ(l.rect.h * 101.6f, 101.6f - 12 - 18.288f);
  EXPECT_NEAR(std::get<TextItem>(landscape.layers[3].element).size_mm, 4.18f, 0.005f);
  const Template strip = blank("custom-c", "C", TemplateSize::Strip2x6);
  EXPECT_EQ(strip.print, PrintLayout::StripPair);
  // The strip is 50.8 mm wide and has a side margin of 4 mm where the portrait page has 6.
  EXPECT_FLOAT_EQ(std::get<PhotoSlot>(strip.layers[1].element).rect.x * 50.8f, 4);
  for (const auto size : {TemplateSize::Portrait4x6, TemplateSize::Landscape4x6, TemplateSize::Strip2x6,
                          TemplateSize::Portrait5x7, TemplateSize::Landscape5x7}) {
    EXPECT_EQ(refusal(blank("custom-x", "X", size), BOOTH_LIMITS, i18n::Lang::English), "")
        << kTemplateSizeNames[static_cast<std::size_t>(size)];
  }
}

}  // namespace validate_test
}  // namespace bfx_core::booth::tpl
