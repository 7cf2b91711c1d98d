/*
 * Pins the face blur from geometry to painting to policy with worked numbers. The first tests
 * place face boxes on a target picture and derive mosaic block sizes from the radii; the next
 * paint regions on small synthetic pictures and compare pixels. The decision is then checked
 * twice: as a table over hand-built rows, with no database, and through the planning query on a
 * temporary catalog whose rows change step by step. The last tests hold the mode's JSON spelling
 * and the texts shown for photos left out.
 */
#include "core/privacy/blur.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/privacy/tests/faces_fixture.hpp"
#include "core/tests/test_support.hpp"

using namespace bfx_core;
using namespace bfx_core::privacy::blur;

namespace {

// The centre and size are fractions of the source picture, while the angle is in degrees: 90 here
// comes back from the placement as 1.5708 radians.
develop::Crop crop_of(float cx, float cy, float w, float h, float angle) {
  develop::Crop c;
  c.cx = cx, c.cy = cy, c.w = w, c.h = h, c.angle = angle;
  return c;
}

// The box centre (0.5, 0.45) lands at 0.5 × 2000 = 1000 and 0.45 × 1500 = 675. An ellipse through
// the corners of a box has radii √2 times its half sides, so 100 and 75 pixels become 141.42 and
// 106.07. The width 282.84 over 8 is 35.36, which gives blocks of 35.
TEST(BlurRegionsTest, PlacesAFaceOnAScaledPicture) {
  const std::vector<Box> boxes = {{0.45f, 0.40f, 0.10f, 0.10f}};
  const auto r = regions(boxes, 4000, 3000, std::nullopt, 2000, 1500);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_FLOAT_EQ(r[0].cx, 1000.0f);
  EXPECT_FLOAT_EQ(r[0].cy, 675.0f);
  EXPECT_NEAR(r[0].rx, 141.42f, 0.01f);
  EXPECT_NEAR(r[0].ry, 106.07f, 0.01f);
  EXPECT_EQ(r[0].angle, 0.0f);
  EXPECT_EQ(block_size(r[0].rx), 35);
}

// Brackets the tolerances: a side of 0.9996 still counts as whole but 0.999 does not, and an angle
// of 0.0005 counts as level but 0.002 does not. The centre (0.4, 0.6) is off the middle on
// purpose, to show that a neutral crop is dropped entirely and its centre does not shift the
// faces.
TEST(BlurRegionsTest, ANearlyWholeLevelCropIsNoCrop) {
  const std::vector<Box> boxes = {{0.1f, 0.2f, 0.1f, 0.1f}, {0.7f, 0.6f, 0.05f, 0.2f}};
  const auto neutral_crop = crop_of(0.4f, 0.6f, 0.9996f, 0.9996f, 0.0005f);
  EXPECT_TRUE(neutral(neutral_crop));
  EXPECT_FALSE(neutral(crop_of(0.5f, 0.5f, 0.9996f, 0.9996f, 0.002f)));
  EXPECT_FALSE(neutral(crop_of(0.5f, 0.5f, 0.999f, 1.0f, 0.0f)));
  EXPECT_EQ(regions(boxes, 4000, 3000, neutral_crop, 1000, 750), regions(boxes, 4000, 3000, std::nullopt, 1000, 750));
  EXPECT_EQ((Faces{boxes, 4.0f / 3}.in_crop(neutral_crop)), 2u);
}

TEST(BlurRegionsTest, CropsAndStraighteningMoveTheFaces) {
  // The right half of a 4000 × 3000 picture, written at 1000 × 1500.
  const auto right_half = crop_of(0.75f, 0.5f, 0.5f, 1.0f, 0.0f);
  // The first box is centred at x = 0.75, the middle of the right half, so it lands at the middle
  // of the target. The second has its centre at source pixel 400 and a radius of about 283, so it
  // ends near 683, well short of the crop's edge at 2000.
  const std::vector<Box> boxes = {{0.70f, 0.45f, 0.10f, 0.10f}, {0.05f, 0.45f, 0.10f, 0.10f}};
  const auto r = regions(boxes, 4000, 3000, right_half, 1000, 1500);
  ASSERT_EQ(r.size(), 1u);  // the left face falls wholly outside
  EXPECT_FLOAT_EQ(r[0].cx, 500.0f);
  EXPECT_FLOAT_EQ(r[0].cy, 750.0f);
  EXPECT_EQ((Faces{boxes, 4.0f / 3}.in_crop(right_half)), 1u);
  EXPECT_EQ((Faces{boxes, std::nullopt}.in_crop(right_half)), 2u);  // no proportions known: all

  // Straightened by 90 degrees about the centre: a face right of the centre lands below it.
  const auto turned = crop_of(0.5f, 0.5f, 1.0f, 1.0f, 90.0f);
  // The face centre (0.75, 0.5) lies 250 pixels right of the middle of the square picture. The
  // turn carries that offset to 250 pixels below it, hence (500, 750).
  const std::vector<Box> right = {{0.70f, 0.45f, 0.10f, 0.10f}};
  const auto t = regions(right, 1000, 1000, turned, 1000, 1000);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_NEAR(t[0].cx, 500.0f, 0.01f);
  EXPECT_NEAR(t[0].cy, 750.0f, 0.01f);
  EXPECT_NEAR(t[0].angle, 1.5707963f, 1e-6f);
}

// Covers the rounding and the floor of the block size, then boxes too small or too broken to
// place.
TEST(BlurRegionsTest, SmallAndBrokenBoxes) {
  struct Case {
    float width_px;  // 2 × rx on a 1000-wide picture, no scaling
    std::int64_t block;
  };
  // An eighth of 19.9 is 2.49 and gives 2, 20 gives 2.5 and rounds up to 3, 8 would give 1 but is
  // raised to the minimum of 2, and 283 gives 35.
  for (const Case& c : {Case{19.9f, 2}, Case{20.0f, 3}, Case{8.0f, 2}, Case{283.0f, 35}}) {
    // Inverts the placement: the radius is half the box side times √2, so a side of width_px / √2
    // pixels yields a region exactly width_px wide.
    const float w = c.width_px / 2 * 1.4142135f / 1000;
    const std::vector<Box> boxes = {{0.5f, 0.5f, w, w}};
    const auto r = regions(boxes, 1000, 1000, std::nullopt, 1000, 1000);
    // Must be fatal, since the next line reads the first element and an empty vector has none.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(block_size(r[0].rx), c.block) << c.width_px;
  }
  // A radius below 1 becomes 1; a box that is not a number lands nowhere.
  const std::vector<Box> tiny = {{0.5f, 0.5f, 0.0001f, 0.0f}, {0.5f, 0.5f, 0.1f, NAN}};
  const auto r = regions(tiny, 1000, 1000, std::nullopt, 1000, 1000);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].rx, 1.0f);
  EXPECT_EQ(r[0].ry, 1.0f);
}

// Neighbouring pixels alternate between 40 + c and 200 + c in channel c, so averaging gives about
// 120 + c, a value far from both. Painted pixels therefore stand out from untouched ones. The
// largest value, 202, still fits in a byte.
imaging::RgbPicture checker(std::uint32_t w, std::uint32_t h) {
  imaging::RgbPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t v = ((x + y) % 2) ? 200 : 40;
      for (int c = 0; c < 3; ++c) p.pixels[(std::size_t{y} * w + x) * 3 + c] = static_cast<std::uint8_t>(v + c);
    }
  }
  return p;
}

TEST(BlurApplyTest, PaintsInsideTheFadedEllipseOnly) {
  auto picture = checker(200, 120);
  const auto before = picture;
  const Region face{100.0f, 60.0f, 20.0f, 15.0f, 0.0f};
  // The qualified name matters: with a standard library type among the arguments, an unqualified
  // call would also bring std::apply into the lookup.
  privacy::blur::apply(picture, std::span(&face, 1));
  auto at = [](const imaging::RgbPicture& p, int x, int y, int c) { return p.pixels[(y * p.width + x) * 3 + c]; };
  // The centre becomes the mosaic's smoothed mean of the checker: about 120 + c.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(at(picture, 100, 60, c), 120 + c, 2);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(at(picture, 110, 64, c), 120 + c, 2);
  // Beyond 1.3 times the ellipse nothing changes.
  std::size_t changed_outside = 0, changed_inside = 0;
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 200; ++x) {
      // Measures from the pixel's centre, hence the 0.5, in units of the radii: d is 1 on the
      // ellipse itself and 1.3 at the outer end of the fade. The ring between the two is counted
      // in neither total, because its pixels are partly blended.
      const float u = (x + 0.5f - 100) / 20, v = (y + 0.5f - 60) / 15;
      const float d = std::sqrt(u * u + v * v);
      bool differs = false;
      for (int c = 0; c < 3; ++c) differs |= at(picture, x, y, c) != at(before, x, y, c);
      if (d >= 1.3f) changed_outside += differs;
      if (d <= 1.0f) changed_inside += differs;
    }
  }
  EXPECT_EQ(changed_outside, 0u);
  // The ellipse covers about π × 20 × 15 = 942 pixels, so 800 demands that most of it was really
  // painted while leaving room at the edge.
  EXPECT_GT(changed_inside, 800u);
}

// An even picture cannot reveal painting, as averages of 77 are 77 again; it shows that the huge
// and the non-finite regions are handled and that blending does not drift by rounding. The second
// half therefore repeats the stray regions on a checker, without the huge one, which does cover
// the picture.
TEST(BlurApplyTest, AnEvenPictureStaysEvenAndStrayRegionsPaintNothing) {
  imaging::RgbPicture even{64, 48, std::vector<std::uint8_t>(64 * 48 * 3, 77)};
  const auto before = even;
  const std::vector<Region> stray = {
      {500.0f, 500.0f, 10.0f, 10.0f, 0.0f},  // outside
      {-40.0f, 20.0f, 5.0f, 5.0f, 0.0f},     // outside on the left
      {NAN, 20.0f, 5.0f, 5.0f, 0.0f},        // not a number
      {30.0f, 20.0f, 1e30f, 1e30f, 0.3f},    // covers everything
      {10.0f, 10.0f, 0.0f, 0.0f, 0.0f},      // no size
  };
  privacy::blur::apply(even, stray);
  EXPECT_EQ(even, before);
  auto picture = checker(64, 48);
  const auto untouched = picture;
  const std::vector<Region> away = {stray[0], stray[1], stray[2], stray[4]};
  privacy::blur::apply(picture, away);
  EXPECT_EQ(picture, untouched);
}

// One row of the table: the inputs of a decision and its expected plan, with a label printed when
// the check fails.
struct Decision {
  const char* what;
  FaceBlur mode;
  Row row;
  std::vector<FaceEntry> faces;
  bool project_private;
  Censor expected;
};

TEST(BlurPlanTest, TheDecisionTable) {
  const Box a{0.1f, 0.1f, 0.1f, 0.1f}, b{0.5f, 0.5f, 0.1f, 0.1f}, c{0.7f, 0.2f, 0.1f, 0.1f};
  // Holds both accepted forms of a detected face, an object with a bbox and an array whose first
  // item is the box. Their boxes equal a and b, so the expected plans can reuse those.
  const std::string two = R"([{"bbox":[0.1,0.1,0.1,0.1],"score":0.9},[[0.5,0.5,0.1,0.1]]])";
  const std::optional<float> aspect = 1.5f;
  // One face of each kind: a is named, b is private, and c is neither.
  const std::vector<FaceEntry> mixed = {{a, false, true}, {b, true, false}, {c, false, false}};
  // Recognised rows carry face_state 1 and no detection list, so their plan can come from the face
  // entries alone. Waiting rows carry face_state 0 and must rely on the list and ai_state.
  auto recognised = [&](bool frozen) { return Row{1, 1, 1, std::nullopt, frozen, aspect}; };
  auto waiting = [&](std::optional<std::string> faces_json, std::int64_t ai = 1, bool frozen = false) {
    return Row{1, ai, 0, std::move(faces_json), frozen, aspect};
  };
  // Clips cannot be blurred: one with a face to blur stays out.
  auto clip = [](Row row) {
    row.clip = true;
    return row;
  };
  // The labels give mode and situation. In private mode, a project without private people is clear
  // even when the photo has no list, unless the photo is frozen. Detected but unrecognised faces
  // can be blurred where all of them must be, but in private mode on an unfrozen photo nobody can
  // tell whose they are, so it is left out. A clip becomes LeftOut::Clip just where a still would
  // get faces to blur; the unrecognised clip keeps NotRecognised.
  const std::vector<Decision> table = {
      {"all: recognised, named stay sharp", FaceBlur::AllButNamed, recognised(false), mixed, true,
       Faces{{b, c}, aspect}},
      {"all: recognised and frozen, every face", FaceBlur::AllButNamed, recognised(true), mixed, true,
       Faces{{a, b, c}, aspect}},
      {"all: recognised, only named", FaceBlur::AllButNamed, recognised(false), {{a, false, true}}, false, Clear{}},
      {"all: no AI list", FaceBlur::AllButNamed, waiting(std::nullopt), {}, false, LeftOut::NotAnalysed},
      {"all: AI not done", FaceBlur::AllButNamed, waiting(two, 0), {}, false, LeftOut::NotAnalysed},
      {"all: unreadable list", FaceBlur::AllButNamed, waiting("[{\"score\":1}]"), {}, false, LeftOut::NotAnalysed},
      {"all: empty AI list", FaceBlur::AllButNamed, waiting("[]"), {}, true, Clear{}},
      {"all: AI faces", FaceBlur::AllButNamed, waiting(two), {}, true, Faces{{a, b}, aspect}},
      {"private: frozen, recognised", FaceBlur::Private, recognised(true), mixed, false, Faces{{a, b, c}, aspect}},
      {"private: frozen, recognised, no faces", FaceBlur::Private, recognised(true), {}, false, Clear{}},
      {"private: frozen, no list", FaceBlur::Private, waiting(std::nullopt, 1, true), {}, false, LeftOut::NotAnalysed},
      {"private: frozen, empty AI list", FaceBlur::Private, waiting("[]", 1, true), {}, false, Clear{}},
      {"private: frozen, AI faces", FaceBlur::Private, waiting(two, 1, true), {}, false, Faces{{a, b}, aspect}},
      {"private: nobody private", FaceBlur::Private, waiting(std::nullopt), mixed, false, Clear{}},
      {"private: recognised, the private face", FaceBlur::Private, recognised(false), mixed, true, Faces{{b}, aspect}},
      {"private: recognised, nobody private on it",
       FaceBlur::Private,
       recognised(false),
       {{a, false, true}},
       true,
       Clear{}},
      {"private: no AI list", FaceBlur::Private, waiting(std::nullopt), {}, true, LeftOut::NotAnalysed},
      {"private: empty AI list", FaceBlur::Private, waiting("[]"), {}, true, Clear{}},
      {"private: AI faces not recognised", FaceBlur::Private, waiting(two), {}, true, LeftOut::NotRecognised},
      {"clip: private face", FaceBlur::Private, clip(recognised(false)), mixed, true, LeftOut::Clip},
      {"clip: frozen, AI faces", FaceBlur::Private, clip(waiting(two, 1, true)), {}, false, LeftOut::Clip},
      {"clip: nobody private on it", FaceBlur::Private, clip(recognised(false)), {{a, false, true}}, true, Clear{}},
      {"clip: not recognised", FaceBlur::Private, clip(waiting(two)), {}, true, LeftOut::NotRecognised},
      {"clip: unnamed faces", FaceBlur::AllButNamed, clip(recognised(false)), mixed, true, LeftOut::Clip},
      {"clip: only named", FaceBlur::AllButNamed, clip(recognised(false)), {{a, false, true}}, false, Clear{}},
  };
  for (const Decision& d : table) {
    EXPECT_EQ(decide(d.mode, d.row, d.faces, d.project_private), d.expected) << d.what;
  }
}

// Unknown keys are tolerated and the numbers need not lie between 0 and 1, but one malformed entry
// rejects the whole text. An empty list must stay distinct from a rejected one: the table above
// turns the first into a clear photo and the second into one left out as not analysed.
TEST(BlurPlanTest, DetectedFacesReadStrictly) {
  EXPECT_EQ(detected_boxes(R"([{"bbox":[1,2,3,4],"landmarks":[],"extra":true}])"), (std::vector<Box>{{1, 2, 3, 4}}));
  EXPECT_EQ(detected_boxes(R"([[[1,2,3,4]]])"), (std::vector<Box>{{1, 2, 3, 4}}));
  EXPECT_EQ(detected_boxes("[]"), std::vector<Box>{});
  for (const char* bad : {R"([{"score":1}])", R"([[[1,2,3,4],5]])", R"([{"bbox":[1,2,3]}])", "{}", "nonsense",
                          R"([{"bbox":[1,2,3,"4"]}])", "[1]"}) {
    EXPECT_FALSE(detected_boxes(bad)) << bad;
  }
}

// The statements build on one another, so their order matters: each plan sees the changes made to
// the catalog before it.
TEST(BlurPlanTest, ReadsTheCatalog) {
  bfx_test::TempCatalog catalog;
  bfx_test::FaceRows rows(*catalog.db);
  const auto project = rows.project("Party");
  const auto named = rows.person(project, "Fajar");
  const auto vip = rows.person(project, std::nullopt, false, true);
  const auto hidden = rows.person(project, "Gita", false, false, "hidden");
  const auto group = rows.photo(project, {1, 1, true, "[]", std::pair<std::int64_t, std::int64_t>{1600, 1200}});
  rows.face(group, 0, named, {0.1, 0.1, 0.1, 0.1});
  rows.face(group, 1, vip, {0.3, 0.1, 0.1, 0.1});
  rows.face(group, 2, hidden, {0.5, 0.1, 0.1, 0.1});
  rows.face(group, 3, std::nullopt, {0.7, 0.1, 0.1, 0.1});
  const auto other_project = rows.project("Other");
  const auto foreign = rows.photo(other_project, {1, 1});
  // A failed read is reported here and yields an empty map, so a later at() throws instead of
  // reading a missing plan.
  auto plan_of = [&](std::int64_t p, std::vector<std::int64_t> ids, FaceBlur mode) {
    auto planned = catalog.db->read([&](db::Connection& c) { return plan(c, p, ids, mode); });
    EXPECT_TRUE(planned);
    return planned ? *planned : std::map<std::int64_t, Censor>{};
  };
  // The repeated id collapses into one entry, and the other project's photo and the unknown id get
  // none.
  const auto all = plan_of(project, {group, group, foreign, 424242}, FaceBlur::AllButNamed);
  ASSERT_EQ(all.size(), 1u);
  // The faces at 0.1 and 0.3 stay sharp, the second although its person was given no name. The
  // face at 0.5 is blurred despite its name, as its person is hidden, and the one at 0.7 belongs
  // to nobody. The aspect is 1600 / 1200.
  EXPECT_EQ(all.at(group), (Censor{Faces{{Box{0.5f, 0.1f, 0.1f, 0.1f}, Box{0.7f, 0.1f, 0.1f, 0.1f}}, 1600.0f / 1200}}));
  // No private person and nothing frozen: nothing to plan in "private" mode; "off" plans nothing.
  EXPECT_TRUE(plan_of(project, {group}, FaceBlur::Private).empty());
  EXPECT_TRUE(plan_of(project, {group}, FaceBlur::Off).empty());
  // Marking the named person private blurs exactly that face.
  rows.exec("UPDATE people SET private = 1 WHERE id = " + std::to_string(named));
  EXPECT_EQ(plan_of(project, {group}, FaceBlur::Private).at(group),
            (Censor{Faces{{Box{0.1f, 0.1f, 0.1f, 0.1f}}, 1600.0f / 1200}}));
  // The same faces on a clip, which cannot be blurred: left out.
  rows.exec("UPDATE photos SET format = 'video' WHERE id = " + std::to_string(group));
  EXPECT_EQ(plan_of(project, {group}, FaceBlur::Private).at(group), Censor{LeftOut::Clip});
  // Back to a still format, otherwise the last check would get LeftOut::Clip instead of faces.
  rows.exec("UPDATE photos SET format = 'jpeg' WHERE id = " + std::to_string(group));
  // A frozen photo of a project without private people is still planned.
  rows.exec("UPDATE people SET private = 0");
  rows.frozen(group, 1, false);
  // With nobody private any more, being frozen is the sole reason for a plan, and it takes in all
  // four faces, the named one included. std::get throws if the plan is not a list of faces.
  EXPECT_EQ(std::get<Faces>(plan_of(project, {group}, FaceBlur::Private).at(group)).boxes.size(), 4u);
}

TEST(BlurModeTest, ReadsAndWritesTheThreeModes) {
  // Comparing the parsed result with a plain mode also fails when parsing returned an error, so
  // the round trip needs no separate check.
  for (FaceBlur m : {FaceBlur::Off, FaceBlur::Private, FaceBlur::AllButNamed}) {
    EXPECT_EQ(face_blur_from_json(to_json(m)), m);
  }
  EXPECT_EQ(to_json(FaceBlur::AllButNamed), "allButNamed");
  EXPECT_EQ(face_blur_from_json(*json::parse(R"({"private":null})")), FaceBlur::Private);
  // Reading error() is valid only on a failed result. The message quotes the rejected word and
  // lists the names in the order of kFaceBlurNames.
  EXPECT_EQ(face_blur_from_json(json::Json("blurAll")).error(),
            "unknown variant `blurAll`, expected one of `off`, `private`, `allButNamed`");
}

TEST(BlurModeTest, LeftOutTextsInBothLanguages) {
  EXPECT_EQ(message(LeftOut::NotRecognised),
            "not exported: the faces in this photo are not recognised yet, so someone marked Do not share could not "
            "be found and blurred");
  EXPECT_EQ(message(LeftOut::Clip),
            "not exported: this clip shows a face that would have to be blurred, and faces in clips cannot be blurred");
  // Switches the language for the checks below it; those above run before this object exists and
  // expect English.
  bfx_test::LanguageScope indonesian(i18n::Lang::Indonesian);
  EXPECT_EQ(message(LeftOut::Clip),
            "tidak diekspor: klip ini memuat wajah yang harus disensor, dan wajah di klip tidak dapat disensor");
  EXPECT_EQ(message(LeftOut::NotAnalysed),
            "tidak diekspor: Movra belum mencari wajah di foto ini (analisis AI belum berjalan), jadi wajahnya tidak "
            "dapat disensor");
}

}  // namespace
