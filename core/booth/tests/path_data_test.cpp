/*
 * Checks SVG path reading and the queries a template answers about its pictures, photos and cutout
 * pairs. The path tests feed short strings to parse and look at the resulting elements: relative,
 * horizontal, quadratic and arc commands come out as absolute MoveTo, LineTo, CurveTo and Close.
 * Failing strings must give a byte offset, and check must reach the same verdict as parse without
 * returning elements. The query tests build templates in memory from small helper functions and
 * change one property at a time between expectations.
 */
#include "core/booth/path_data.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/booth/template.hpp"

namespace bfx_core::booth {
namespace path_data_test {

using path_data::PathElement;
using Kind = PathElement::Kind;

// Drops the coordinates, so a test can compare the sequence of commands alone.
std::vector<Kind> kinds(const std::vector<PathElement>& elements) {
  std::vector<Kind> out;
  for (const auto& e : elements) out.push_back(e.kind);
  return out;
}

TEST(PathDataTest, CommandsAndSeparators) {
  const auto a = path_data::parse("M0 0L10 0");
  // A comma separates like a space, and a second pair after M with no letter of its own is read as
  // a line.
  const auto b = path_data::parse("M0,0 10,0");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(kinds(*a), (std::vector<Kind>{Kind::MoveTo, Kind::LineTo}));

  // The first relative pair counts from the origin, the next from the point reached: 10 + 5 gives
  // 15.
  const auto rel = path_data::parse("m10 10 5 5");
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->at(0).p[0], (path_data::Point{10, 10}));
  EXPECT_EQ(rel->at(1).kind, Kind::LineTo);
  EXPECT_EQ(rel->at(1).p[0], (path_data::Point{15, 15}));

  // Drawing on after Z without an M inserts a MoveTo to the start of the closed subpath, so four
  // elements come from three commands.
  const auto closed = path_data::parse("M0 0 Z L5 5");
  ASSERT_TRUE(closed);
  EXPECT_EQ(kinds(*closed), (std::vector<Kind>{Kind::MoveTo, Kind::Close, Kind::MoveTo, Kind::LineTo}));
  EXPECT_EQ(closed->at(2).p[0], (path_data::Point{0, 0}));

  // H and V change one coordinate and keep the other: (1,2), (5,2), (5,5), (4,5), (4,0).
  const auto hv = path_data::parse("M1 2 H5 v3 h-1 V0");
  ASSERT_TRUE(hv);
  EXPECT_EQ(hv->at(1).p[0], (path_data::Point{5, 2}));
  EXPECT_EQ(hv->at(2).p[0], (path_data::Point{5, 5}));
  EXPECT_EQ(hv->at(3).p[0], (path_data::Point{4, 5}));
  EXPECT_EQ(hv->at(4).p[0], (path_data::Point{4, 0}));

  // A sign ends the number before it, so ".5-.5" is 0.5 and -0.5.
  const auto numbers = path_data::parse("M.5-.5 L+1e1 1E-1");
  ASSERT_TRUE(numbers);
  EXPECT_EQ(numbers->at(0).p[0], (path_data::Point{0.5, -0.5}));
  EXPECT_EQ(numbers->at(1).p[0], (path_data::Point{10, 0.1}));
}

TEST(PathDataTest, CurvesReflectAndQuadraticsBecomeCubics) {
  const auto s = path_data::parse("M0 0 C0 10 10 10 10 0 S20 -10 20 0");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->at(2).p[0], (path_data::Point{10, -10}));  // reflection of (10, 10) about (10, 0)
  // A cubic's control points lie two thirds of the way from each end to the quadratic's: from
  // (0,0) to (3,3) gives (2,2), from (6,0) gives (4,2). For T, two thirds from (6,0) to (9,-3) is
  // (8,-2).
  const auto q = path_data::parse("M0 0 Q3 3 6 0 T12 0");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->at(1).p[0], (path_data::Point{2, 2}));
  EXPECT_EQ(q->at(1).p[1], (path_data::Point{4, 2}));
  // T reflects the control point (3, 3) about (6, 0) to (9, -3).
  EXPECT_EQ(q->at(2).p[0], (path_data::Point{8, -2}));
  // Without a curve before it, S takes the current point as its first control point.
  const auto plain = path_data::parse("M1 1 S2 2 3 3");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->at(1).p[0], (path_data::Point{1, 1}));
}

TEST(PathDataTest, Arcs) {
  // A zero radius turns the arc into a straight line to its end.
  const auto line = path_data::parse("M0 0 A0 5 0 0 1 10 0");
  ASSERT_TRUE(line);
  EXPECT_EQ(kinds(*line), (std::vector<Kind>{Kind::MoveTo, Kind::LineTo}));
  // An arc ending where it starts adds no element, which leaves the MoveTo.
  const auto nothing = path_data::parse("M3 3 A5 5 0 0 1 3 3");
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->size(), 1u);
  // The chord of 10 equals twice the radius, so the centre is (5,0) and the two quarter curves
  // meet 5 above or below it. The last point is compared exactly, since it must be the written end
  // and not a computed one.
  const auto half = path_data::parse("M0 0 A5 5 0 0 1 10 0");
  ASSERT_TRUE(half);
  EXPECT_EQ(kinds(*half), (std::vector<Kind>{Kind::MoveTo, Kind::CurveTo, Kind::CurveTo}));
  EXPECT_EQ(half->back().p[2], (path_data::Point{10, 0}));
  EXPECT_NEAR(half->at(1).p[2].x, 5, 1e-9);
  EXPECT_NEAR(std::abs(half->at(1).p[2].y), 5, 1e-9);
  const auto quarter = path_data::parse("M0 0 a10 10 0 0 1 10 10");
  ASSERT_TRUE(quarter);
  EXPECT_EQ(quarter->size(), 2u);
  // Flags as single characters: "11" is two flags.
  const auto flags = path_data::parse("M0 0 A5 5 0 11 10 0");
  ASSERT_TRUE(flags);
  EXPECT_EQ(flags->size(), 3u);  // a half turn either way: two quarter curves
  // Radii whose squares vanish: the centre is undefined, refused at the arc.
  const auto bad = path_data::parse("M0 0 A1e-200 1e-200 0 0 1 10 10");
  // Offset 5 is the letter A itself, not one of its numbers.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().offset, 5u);
  // Radii whose squares overflow: whatever the outcome, a sweep is at most
  // a full turn, so at most four curves.
  const auto huge = path_data::parse("M0 0 A1e200 1e200 0 0 1 10 10");
  EXPECT_TRUE(!huge || huge->size() <= 5u);
}

TEST(PathDataTest, FailuresCarryTheirOffset) {
  // Offsets count bytes from 0. A missing argument is reported at the end of the text ("M5" gives
  // 2), a bad character where it stands. In "M1e 2" the number ends before the e, at 2, while
  // 1e400 is refused at its first digit.
  const std::vector<std::pair<std::string, std::size_t>> rows = {
      {"", 0},
      {"   ", 3},
      {"L5 5", 0},
      {"M5", 2},
      {"M0 0 X", 5},
      {"M1e 2", 2},
      {"M1e400 0", 1},
      {"M0 0 Z 5", 7},
      {"M0 0, Z", 6},
      {"M0 0 A5 5 0 2 1 3 3", 12},
      {"M0,,0", 3},
      {"M0 0 L", 6},
      {"M0 0 l1 1,", 10},
      {"M0 0 C1 1 2 2 3", 15},
  };
  for (const auto& [text, offset] : rows) {
    SCOPED_TRACE(text);
    const auto r = path_data::parse(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().offset, offset);
    ASSERT_TRUE(path_data::check(text));
    EXPECT_EQ(path_data::check(text)->offset, offset);
  }
}

TEST(PathDataTest, CheckingAgreesWithParsing) {
  for (const std::string text :
       {"M0 0 A5 5 0 1 1 10 10 A5 5 30 0 0 0 0 A5 5 30 0 0 3 3", "M1e307 0 A1e307 1e307 0 0 1 -1e307 0",
        "M0 0 A1e-200 1e-200 0 0 1 10 10", "M0 0 a1e308 1e308 0 1 1 1e308 1e308",
        "M1e308 1e308 L1e308 -1e308 Q1e308 1e308 -1e308 1e308"}) {
    SCOPED_TRACE(text);
    const auto parsed = path_data::parse(text);
    const auto checked = path_data::check(text);
    // The two results have opposite senses: parse holds a value on success, check holds one on
    // failure.
    EXPECT_EQ(parsed.has_value(), !checked.has_value());
    if (!parsed && checked) {
      EXPECT_EQ(parsed.error().offset, checked->offset);
    }
  }
}

TEST(PathDataTest, LongInputStaysLinear) {
  std::string d = "M0 0";
  for (int i = 0; i < 20000; ++i) d += " a5 5 0 1 1 3 3 q1 1 2 2";
  const auto r = path_data::parse(d);
  ASSERT_TRUE(r);
  // One MoveTo and at least one curve for each of the 20000 arcs and 20000 quadratics make at
  // least 40001 elements.
  EXPECT_GT(r->size(), 40000u);
}

// ---- queries ----

using namespace tpl;

Layer layer(Element e) {
  Layer l;
  l.id = "x";
  l.element = std::move(e);
  return l;
}

ImageItem image(std::string path) {
  ImageItem i;
  i.path = std::move(path);
  return i;
}

Backdrop backdrop_of(std::int64_t id) {
  Backdrop b;
  b.photo.id = id;
  return b;
}

PhotoSlot showing(std::optional<std::int64_t> photo, bool cutout = false) {
  PhotoSlot p;
  if (photo) p.photo = PhotoRef{*photo};
  p.cutout = cutout;
  return p;
}

TEST(TemplateQueriesTest, ImagePaths) {
  Template t;
  t.layers.push_back(layer(image("/a.png")));
  t.layers.push_back(layer(LogoItem{{}, std::nullopt}));
  EXPECT_EQ(t.image_paths(), (std::vector<std::string_view>{"/a.png"}));
  t.background = ImageBackground{"/bg.png", std::nullopt, std::nullopt};
  t.layers.push_back(layer(LogoItem{{}, "/logo.png"}));
  t.layers.push_back(layer(FrameItem{"/a.png"}));
  // The background comes first, then the layers in their order. A path used twice is listed twice,
  // and the logo without an image adds nothing.
  EXPECT_EQ(t.image_paths(), (std::vector<std::string_view>{"/bg.png", "/a.png", "/logo.png", "/a.png"}));
}

TEST(TemplateQueriesTest, LibraryPhotoIds) {
  Template t;
  t.layers.push_back(layer(showing(7)));
  t.layers.push_back(layer(showing(7)));
  t.backdrop = backdrop_of(7);
  // Unlike image paths, ids are listed once: three uses of 7 give a single entry.
  EXPECT_EQ(t.library_photo_ids(false), (std::vector<std::int64_t>{7}));
  t.layers.push_back(layer(showing(8)));
  t.layers.back().hidden = true;
  t.layers.push_back(layer(showing(9)));
  t.layers.back().opacity = 0;
  t.backdrop = backdrop_of(10);
  EXPECT_EQ(t.library_photo_ids(false), (std::vector<std::int64_t>{7, 8, 9, 10}));
  // With true, the hidden layer (8) and the one at opacity 0 (9) are left out, while the
  // backdrop's photo still counts.
  EXPECT_EQ(t.library_photo_ids(true), (std::vector<std::int64_t>{7, 10}));
}

TEST(TemplateQueriesTest, PairFront) {
  Template t;
  t.layers.push_back(layer(showing(std::nullopt)));
  t.layers.push_back(layer(showing(std::nullopt, true)));
  t.layers[0].group = t.layers[1].group = "g";
  // The front is a cutout directly above a layer of the same group showing the same photo, here
  // none on both.
  EXPECT_TRUE(t.is_pair_front(1));
  EXPECT_FALSE(t.is_pair_front(0));
  // An index past the last layer answers false instead of reading out of range.
  EXPECT_FALSE(t.is_pair_front(2));
  std::swap(t.layers[0], t.layers[1]);
  EXPECT_FALSE(t.is_pair_front(1));
  EXPECT_FALSE(t.is_pair_front(0));
  std::swap(t.layers[0], t.layers[1]);
  // An empty group name joins nothing, even when both layers carry it.
  t.layers[1].group = "";
  t.layers[0].group = "";
  EXPECT_FALSE(t.is_pair_front(1));
  t.layers[1].group.reset();
  EXPECT_FALSE(t.is_pair_front(1));
  t.layers[0].group = t.layers[1].group = "g";
  std::get<PhotoSlot>(t.layers[1].element).photo = PhotoRef{3};
  EXPECT_FALSE(t.is_pair_front(1));
  std::get<PhotoSlot>(t.layers[0].element).photo = PhotoRef{3};
  t.layers[0].hidden = true;
  // Hiding the layer behind does not break the pair.
  EXPECT_TRUE(t.is_pair_front(1));
}

}  // namespace path_data_test
}  // namespace bfx_core::booth
