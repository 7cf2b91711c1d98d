// Merging one photo's AI outcome into its measurements: which faces count,
// the face scores, the eyes and aesthetic results, the three AI flags, the
// stored AI part, and the sharpness texts.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "core/analysis/ai.hpp"
#include "core/analysis/analyze.hpp"
#include "core/analysis/explain.hpp"
#include "core/analysis/plane.hpp"
#include "core/analysis/sharpness.hpp"
#include "core/analysis/tests/pictures.hpp"
#include "core/i18n.hpp"

using namespace bfx_core::analysis;
using ai::AiError;
using ai::AiOutcome;
using ai::EyeState;
using ai::FaceMeasurement;
using ai::FaceObservation;
using scoring::Component;
using scoring::ComponentStatus;
using scoring::Unavailable;
namespace flags = scoring::flags;

namespace {

using Measured = std::expected<std::vector<FaceMeasurement>, AiError>;
using Aesthetic = std::expected<ai::AestheticResult, AiError>;

bfx_core::imaging::RgbPicture rgb(const bfx_test::Picture& p) { return {p.width, p.height, p.pixels}; }

// The measurements of a plain picture: seven results, the three AI ones pending.
Measurements base(float sharpness_score = 60.0f) {
  // The analysis runs once for the whole test program and each call gets a copy, so a test can
  // change its record without touching another's.
  static const Measurements made = analyze(rgb(bfx_test::checkerboard(320, 240, 8)), std::nullopt).measurements;
  Measurements m = made;
  // This replaces the measured score alone. The Sharpness entry in the component list keeps the
  // score and texts that the checkerboard earned, so the two can differ in these tests.
  m.sharpness.score = sharpness_score;
  return m;
}

// The box is left, top, width and height as fractions of the picture. Nothing is checked here, so
// later tests can pass negative, huge and NaN values through it.
FaceObservation face(float x, float y, float w, float h) {
  FaceObservation f;
  f.bbox = {x, y, w, h};
  f.score = 0.9f;
  return f;
}

// Builds a finished face measurement by hand, which lets merge_measured() be tested without
// pixels. The face counts because `significant` is set here, not because of its size, and the
// default box stays well clear of the picture's edges.
FaceMeasurement counted(std::optional<float> sharpness, std::optional<float> quality = std::nullopt,
                        std::array<float, 4> box = {0.3f, 0.3f, 0.2f, 0.2f}) {
  FaceMeasurement m;
  m.face = face(box[0], box[1], box[2], box[3]);
  m.face.quality = quality;
  m.sharpness = sharpness;
  m.significant = true;
  return m;
}

// The state is given beside the openness and not worked out from it, so a test can pair them
// freely. Sharpness 80 keeps these faces clear of the two flags about soft faces.
FaceMeasurement with_eyes(EyeState state, float ear) {
  FaceMeasurement m = counted(80.0f);
  m.face.eyes = ai::EyeObservation{ear, ear, ear, 0.9f, state};
  return m;
}

// The reference belongs to the record passed in. A test that needs the result from before a merge
// must take a copy of it, because the merge replaces or rewords results.
const scoring::ComponentResult& result(const Measurements& m, Component c) {
  const auto* r = m.component(c);
  EXPECT_NE(r, nullptr);
  return *r;
}

// Stands for an aesthetic step that failed, so the face tests need no aesthetic values. The faces
// and eyes results must come out the same beside it.
Aesthetic no_aesthetic() { return std::unexpected(AiError::inference("no text model")); }

}  // namespace

TEST(AiMergeTest, FaceScoresFromSharpnessQualityAndTheFrame) {
  struct Case {
    const char* name;
    FaceMeasurement face;
    float score;
  };
  // The second row differs from the first only in its left edge, at 0.005 instead of 0.3. A box
  // that near the border counts as cut even though it does not reach 0, and that costs 15 points,
  // 92 to 77. With nothing to judge by the score is 60, while sharpness alone is taken over as it
  // is.
  const Case cases[] = {
      {"sharpness 80 and quality 0.7", counted(80.0f, 0.7f), 92.0f},
      {"the same cut by the frame", counted(80.0f, 0.7f, {0.005f, 0.3f, 0.2f, 0.2f}), 77.0f},
      {"neither sharpness nor quality", counted(std::nullopt), 60.0f},
      {"sharpness only", counted(45.0f), 45.0f},
  };
  for (const auto& c : cases) {
    Measurements m = base();
    ai::merge_measured(m, Measured(std::vector{c.face}), no_aesthetic());
    const auto& faces = result(m, Component::Faces);
    EXPECT_EQ(faces.status, ComponentStatus::Measured) << c.name;
    ASSERT_TRUE(faces.score) << c.name;
    EXPECT_NEAR(*faces.score, c.score, 1e-4) << c.name;
  }
}

// Two flags share the soft-face case and at most one is set. In a photo scored 80, faces at 30 and
// 38 mean missed focus; in one scored 60, a face at 30 is merely not sharp and one at 38 passes.
TEST(AiMergeTest, FaceSharpnessSetsFocusMissedOrFaceNotSharp) {
  struct Case {
    float face_sharpness;
    float photo_score;
    std::int64_t flags;
  };
  const Case cases[] = {
      {30.0f, 80.0f, flags::kFocusMissed},
      {30.0f, 60.0f, flags::kFaceNotSharp},
      {38.0f, 60.0f, 0},
      {38.0f, 80.0f, flags::kFocusMissed},
      {50.0f, 80.0f, 0},
  };
  for (const auto& c : cases) {
    Measurements m = base(c.photo_score);
    // The AI bits of an earlier merge go; the others stay.
    m.flags = flags::kSevereNoise | flags::kFocusMissed | flags::kEyesClosed | flags::kFaceNotSharp;
    ai::merge_measured(m, Measured(std::vector{counted(c.face_sharpness)}), no_aesthetic());
    // Comparing the whole value shows three things at once: the noise bit survived, stale AI bits
    // went, and no second AI bit came with the expected one.
    EXPECT_EQ(m.flags, flags::kSevereNoise | c.flags) << c.face_sharpness << " in " << c.photo_score;
  }
  // The lowest among the counted faces decides.
  Measurements m = base(60.0f);
  // A mean of 90 and 20 would be 55, well above the 38 that raised no flag at this photo score, so
  // the flag can only come from the face at 20.
  ai::merge_measured(m, Measured(std::vector{counted(90.0f), counted(20.0f)}), no_aesthetic());
  EXPECT_EQ(m.flags & flags::kAiOwned, flags::kFaceNotSharp);
  EXPECT_EQ(ai::assess_faces({counted(90.0f), counted(20.0f)}).face_sharpness, 20.0f);
}

// The score and the flag treat a group differently. One closed, one partial and one open face
// score 50, not the 0 of the closed face alone, yet that single closed face is enough to set the
// flag. The summary counts closed and partial together, hence 2 of 3.
TEST(AiMergeTest, EyesAcrossFaces) {
  struct Case {
    const char* name;
    std::vector<FaceMeasurement> faces;
    ComponentStatus status;
    std::optional<float> score;
    std::string summary;
    bool closed_flag;
  };
  // An observation with an unknown state is not the same as no observation. The first means the
  // eyes were looked at without a verdict and gives NotApplicable; the second is read as a missing
  // eye model and gives Unavailable.
  FaceMeasurement unknown = with_eyes(EyeState::Unknown, 0.2f);
  const Case cases[] = {
      {"one closed, one partial, one open",
       {with_eyes(EyeState::Closed, 0.1f), with_eyes(EyeState::Partial, 0.2f), with_eyes(EyeState::Open, 0.3f)},
       ComponentStatus::Measured,
       50.0f,
       "2 of 3 people blinking or squinting",
       true},
      {"one partial alone",
       {with_eyes(EyeState::Partial, 0.2f)},
       ComponentStatus::Measured,
       50.0f,
       "Eyes half closed",
       false},
      {"one closed alone", {with_eyes(EyeState::Closed, 0.1f)}, ComponentStatus::Measured, 0.0f, "Eyes closed", true},
      {"no eye observation",
       {counted(80.0f)},
       ComponentStatus::Unavailable,
       std::nullopt,
       "Eye model not installed",
       false},
      {"state unknown",
       {unknown},
       ComponentStatus::NotApplicable,
       std::nullopt,
       "Eyes could not be assessed (pose or size)",
       false},
  };
  for (const auto& c : cases) {
    Measurements m = base();
    ai::merge_measured(m, Measured(c.faces), no_aesthetic());
    const auto& eyes = result(m, Component::Eyes);
    EXPECT_EQ(eyes.status, c.status) << c.name;
    // Both sides are optionals, so the rows without a score also check that none was made up, such
    // as a 0.
    EXPECT_EQ(eyes.score, c.score) << c.name;
    EXPECT_EQ(eyes.summary, c.summary) << c.name;
    EXPECT_EQ((m.flags & flags::kEyesClosed) != 0, c.closed_flag) << c.name;
  }
  Measurements m = base();
  ai::merge_measured(m, Measured(std::vector{with_eyes(EyeState::Closed, 0.1f)}), no_aesthetic());
  // Faces are numbered from 1 in the texts, and the openness is shown with two decimals.
  EXPECT_EQ(result(m, Component::Eyes).details, std::vector<std::string>{"face 1: openness 0.10 (closed)"});
  EXPECT_EQ(result(m, Component::Eyes).reason, std::nullopt);
  // Merging into the same record again must replace the eyes result completely: the reason was
  // empty after the first merge and is set after this one.
  ai::merge_measured(m, Measured(std::vector{counted(80.0f)}), no_aesthetic());
  EXPECT_EQ(result(m, Component::Eyes).reason, Unavailable(Unavailable::Code::EyeModelMissing));
}

TEST(AiMergeTest, WhichFacesCount) {
  struct Case {
    const char* name;
    std::vector<FaceObservation> faces;
    std::vector<bool> significant;
    std::string summary;
  };
  const Case cases[] = {
      {"none", {}, {}, "No faces detected"},
      {"all below 0.04",
       {face(0.1f, 0.1f, 0.03f, 0.03f), face(0.5f, 0.5f, 0.02f, 0.035f)},
       {false, false},
       "Only small background faces"},
      {"0.05 beside 0.2",
       {face(0.1f, 0.1f, 0.05f, 0.05f), face(0.5f, 0.3f, 0.2f, 0.2f)},
       {false, true},
       "Faces are acceptable"},
      {"a NaN height is passed over",
       {face(0.1f, 0.1f, 0.2f, std::numeric_limits<float>::quiet_NaN()), face(0.5f, 0.3f, 0.2f, 0.2f)},
       {false, true},
       "Faces are acceptable"},
  };
  const auto picture = rgb(bfx_test::grey(300, 200, 120));  // plain: no face has a sharpness
  for (const auto& c : cases) {
    Measurements m = base();
    m.flags = flags::kFocusMissed | flags::kEyesClosed | flags::kFaceNotSharp;
    // This goes through merge(), which measures the faces from the picture itself, unlike the
    // tests that hand over finished measurements.
    ai::merge(m, picture, AiOutcome{c.faces, std::vector<float>{}, no_aesthetic()});
    // The faces are measured a second time on their own, to look at the verdict for each one. The
    // result must keep the order and number of the input, since it is compared by index.
    const auto measured = ai::measure_faces(picture, c.faces);
    ASSERT_EQ(measured.size(), c.significant.size()) << c.name;
    for (std::size_t i = 0; i < c.significant.size(); ++i) {
      EXPECT_EQ(measured[i].significant, c.significant[i]) << c.name << " face " << i;
      EXPECT_FALSE(measured[i].sharpness) << c.name;
    }
    ASSERT_TRUE(m.ai["faces"].is_array()) << c.name;
    // Faces that do not count are stored too: the row with two small background faces still leaves
    // two entries.
    EXPECT_EQ(m.ai["faces"].size(), c.faces.size()) << c.name;
    // The plain picture gives no sharpness, so a counted face without a quality gets the neutral
    // 60 seen in the score test, which reads as acceptable.
    EXPECT_EQ(result(m, Component::Faces).summary, c.summary) << c.name;
    EXPECT_EQ(m.flags & flags::kAiOwned, 0) << c.name;
  }
  Measurements empty = base();
  ai::merge(empty, picture, AiOutcome{std::vector<FaceObservation>{}, std::vector<float>{}, no_aesthetic()});
  // No face found is a valid answer, so the eyes are NotApplicable and not Unavailable, and the
  // stored faces are an empty array. Null is kept for a face step that failed.
  EXPECT_EQ(result(empty, Component::Eyes).status, ComponentStatus::NotApplicable);
  EXPECT_EQ(result(empty, Component::Eyes).summary, "No faces detected");
  EXPECT_EQ(empty.ai["faces"], bfx_core::json::Json::array());
}

TEST(AiMergeTest, FaceSharpnessIsMeasuredInsideTheBox) {
  // Left half detailed, right half plain.
  bfx_test::Picture p = bfx_test::checkerboard(800, 400, 6);
  // Equal grey in the three channels leaves the right half without edges. The first box covers x
  // from 80 to 320 and stays on the detail; the second covers 480 to 720 and sees only grey.
  for (std::uint32_t y = 0; y < p.height; ++y) {
    for (std::uint32_t x = 400; x < p.width; ++x) {
      auto* px = p.at(x, y);
      px[0] = px[1] = px[2] = 128;
    }
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<FaceObservation> faces = {
      face(0.1f, 0.2f, 0.3f, 0.5f),         // on the detail
      face(0.6f, 0.2f, 0.3f, 0.5f),         // on the plain half
      face(nan, 0.2f, 0.3f, 0.5f),          // NaN corner: the right edge is NaN too, so empty
      face(-0.5f, -0.5f, 0.9f, 0.9f),       // negative corner: from 0
      face(0.3f, 0.3f, 0.0f, 0.0f),         // empty
      face(0.2f, 0.2f, nan, nan),           // no extent
      face(5.0f, 5.0f, 0.2f, 0.2f),         // past the picture
      face(-1e30f, -1e30f, 2e30f, 2e30f)};  // huge
  const auto measured = ai::measure_faces(rgb(p), faces);
  ASSERT_EQ(measured.size(), faces.size());
  ASSERT_TRUE(measured[0].sharpness);
  EXPECT_GT(*measured[0].sharpness, 50.0f);
  EXPECT_LE(*measured[0].sharpness, 100.0f);
  EXPECT_FALSE(measured[1].sharpness);
  EXPECT_TRUE(measured[3].sharpness);  // from 0 to 0.4: on the detail
  // These boxes cover no pixels once their edges are limited to the picture. They must yield no
  // value, and the faces after them must still be measured at their own index.
  for (std::size_t i : {2u, 4u, 5u, 6u}) EXPECT_FALSE(measured[i].sharpness) << i;
  // The observation is carried over unchanged. The comparison needs a face without NaN, because
  // NaN is unequal even to itself.
  EXPECT_EQ(measured[0].face, faces[0]);
}

TEST(AiMergeTest, FaceSharpnessIsThatOfTheWholeLumaPlane) {
  // The face sharpness as defined: the region of the whole 1536 luma plane,
  // with the noise deviation of all of it.
  auto reference = [](const bfx_core::imaging::RgbPicture& picture, const FaceObservation& f) -> std::optional<float> {
    const plane::Plane luma = plane::Plane::luma_at(picture, 1536);
    // The noise is taken from the whole plane, not from the face's box. A sigma measured inside
    // the box would change with its content and give another sharpness.
    const float sigma = plane::noise_sigma(luma);
    // Turns a fraction into a pixel edge, rounding down: 0.003 of 640 is 1.92 and gives 1. The
    // negated test sends NaN to 0 along with negative values, and the upper limit is applied
    // before the cast, since converting a float too large for the integer type is undefined.
    auto edge = [](float v, std::size_t extent) -> std::size_t {
      const float scaled = v * static_cast<float>(extent);
      if (!(scaled > 0.0f)) return 0;
      if (scaled >= static_cast<float>(extent)) return extent;
      return static_cast<std::size_t>(scaled);
    };
    const auto [x, y, w, h] = f.bbox;
    // The right edge is worked out from the unclamped corner. A box at -0.2 with width 0.4 ends at
    // 0.2; clamping the corner first would stretch it to 0.4.
    const sharpness::Rect box{edge(std::max(x, 0.0f), luma.width), edge(std::max(y, 0.0f), luma.height),
                              edge(std::min(x + w, 1.0f), luma.width), edge(std::min(y + h, 1.0f), luma.height)};
    if (!(box.right > box.left && box.bottom > box.top)) return std::nullopt;
    const auto raw = sharpness::region(luma, box, sigma);
    if (!raw) return std::nullopt;
    // A logistic curve from raw sharpness to 0..100 with its middle at 0.52. A raw value of 0.52
    // gives 50, 0.59 gives about 73 and 0.45 about 27.
    return 100.0f / (1.0f + std::exp((*raw - 0.52f) / -0.07f));
  };
  // The boxes cover the middle, two corners, a sliver at the right edge, a full-height strip, a
  // corner outside the picture, nearly the whole frame and an empty width.
  const std::vector<FaceObservation> faces = {face(0.1f, 0.2f, 0.3f, 0.5f),     face(0.0f, 0.0f, 0.2f, 0.3f),
                                              face(0.85f, 0.8f, 0.15f, 0.2f),   face(0.995f, 0.5f, 0.1f, 0.1f),
                                              face(0.4f, 0.0f, 0.05f, 1.0f),    face(-0.2f, 0.7f, 0.4f, 0.4f),
                                              face(0.003f, 0.004f, 0.9f, 0.9f), face(0.5f, 0.5f, 0.0f, 0.1f)};
  // Larger than the plane's edge (resized first) and within it (as it is).
  for (const auto& size : {std::pair{1700u, 1000u}, std::pair{1000u, 1700u}, std::pair{640u, 427u}}) {
    const auto picture = rgb(bfx_test::graded_mosaic(size.first, size.second, 2, 99));
    const auto measured = ai::measure_faces(picture, faces);
    ASSERT_EQ(measured.size(), faces.size());
    int measured_faces = 0;
    for (std::size_t i = 0; i < faces.size(); ++i) {
      const auto expected = reference(picture, faces[i]);
      // Presence is compared before the value, because both optionals are dereferenced below.
      ASSERT_EQ(measured[i].sharpness.has_value(), expected.has_value()) << size.first << " face " << i;
      if (!expected) continue;
      ++measured_faces;
      // The bits must match, with no tolerance. Measuring may read less than the whole plane only
      // as long as that changes no rounding at all.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(*measured[i].sharpness), std::bit_cast<std::uint32_t>(*expected))
          << size.first << " face " << i;
    }
    // Without this count the test would also pass if both sides found no sharpness anywhere.
    EXPECT_GE(measured_faces, 5) << size.first;
  }
}

// A raw rating of 6 becomes a score of 55, while the stored AI part keeps the 6 itself. A later
// failure must remove both, so that no old rating stays beside the new reason.
TEST(AiMergeTest, AestheticResultOrItsError) {
  Measurements m = base();
  ai::merge_measured(m, Measured(std::vector<FaceMeasurement>{}), Aesthetic(ai::AestheticResult{6.0f, {}}));
  const auto& a = result(m, Component::Aesthetic);
  EXPECT_EQ(a.status, ComponentStatus::Measured);
  EXPECT_NEAR(*a.score, 55.0f, 1e-4);
  EXPECT_EQ(a.summary, "Pleasing image");
  EXPECT_EQ(m.ai["aesthetic"]["laion"], 6.0);

  ai::merge_measured(m, Measured(std::vector<FaceMeasurement>{}),
                     Aesthetic(std::unexpected(AiError::model_missing("CLIP image encoder"))));
  EXPECT_EQ(result(m, Component::Aesthetic).status, ComponentStatus::Unavailable);
  EXPECT_EQ(result(m, Component::Aesthetic).reason, Unavailable::model_missing("CLIP image encoder"));
  EXPECT_TRUE(m.ai["aesthetic"].is_null());
}

TEST(AiMergeTest, AFacesErrorBesideAnAestheticResult) {
  Measurements m = base();
  // The flag stands for one left by an earlier merge. When the face step fails there is nothing to
  // support it, so it has to be cleared as well.
  m.flags = flags::kEyesClosed;
  ai::merge_measured(m, Measured(std::unexpected(AiError::model_corrupt("YuNet face detector"))),
                     Aesthetic(ai::AestheticResult{6.0f, {}}));
  const Unavailable reason = Unavailable::model_corrupt("YuNet face detector");
  // The eyes are judged on detected faces, so a failed detector takes both results down with the
  // same reason. The aesthetic result does not depend on faces and stays measured.
  for (Component c : {Component::Faces, Component::Eyes}) {
    EXPECT_EQ(result(m, c).status, ComponentStatus::Unavailable);
    EXPECT_EQ(result(m, c).reason, reason);
    EXPECT_EQ(result(m, c).summary, reason.text());
    EXPECT_FALSE(result(m, c).score);
  }
  EXPECT_EQ(result(m, Component::Aesthetic).status, ComponentStatus::Measured);
  EXPECT_TRUE(m.ai["faces"].is_null());
  EXPECT_TRUE(m.ai["aesthetic"].is_object());
  EXPECT_EQ(m.flags, 0);
}

TEST(AiMergeTest, ReplacesInPlaceKeepsTheOrderAndIsStable) {
  const Measurements before = base(80.0f);
  // The order is noted before the merge because results are looked up and shown in list order; a
  // merge must fill the pending entries where they stand.
  std::vector<Component> order;
  for (const auto& r : before.components) order.push_back(r.component);
  ASSERT_EQ(result(before, Component::Faces).status, ComponentStatus::Pending);

  FaceObservation f = face(0.2f, 0.2f, 0.3f, 0.4f);
  f.quality = 0.9f;
  f.eyes = ai::EyeObservation{0.1f, 0.1f, 0.1f, 0.9f, EyeState::Closed};
  f.expression = ai::ExpressionObservation{"sad", 0.8f};
  const AiOutcome outcome{std::vector{f}, std::vector<float>(512, 0.1f),
                          ai::AestheticResult{7.0f, {{"A sharp photo.", "A blurry photo.", 0.9f}}}};
  const auto picture = rgb(bfx_test::checkerboard(640, 480, 5));
  Measurements once = before;
  ai::merge(once, picture, outcome);
  std::vector<Component> after;
  for (const auto& r : once.components) after.push_back(r.component);
  EXPECT_EQ(after, order);
  for (Component c : {Component::Faces, Component::Eyes, Component::Aesthetic}) {
    EXPECT_EQ(result(once, c).status, ComponentStatus::Measured);
  }
  EXPECT_EQ(once.sharpness, before.sharpness);
  EXPECT_EQ(once.exposure, before.exposure);
  // Only the score is compared for sharpness, since its texts may be reworded to follow the flags.
  // Exposure has no such link and must be equal as a whole.
  EXPECT_EQ(result(once, Component::Sharpness).score, result(before, Component::Sharpness).score);
  EXPECT_EQ(result(once, Component::Exposure), result(before, Component::Exposure));
  EXPECT_TRUE(once.flags & flags::kEyesClosed);

  Measurements twice = once;
  // The same outcome merged again must change nothing, which would fail if details, flags or
  // stored faces were added to instead of replaced.
  ai::merge(twice, picture, outcome);
  EXPECT_EQ(twice, once);
  EXPECT_EQ(twice.to_text(), once.to_text());
}

TEST(AiMergeTest, TheAiPartIsAValueWithSortedKeysAndWidenedFloats) {
  FaceObservation f = face(0.25f, 0.25f, 0.5f, 0.5f);
  f.quality = 0.9f;
  Measurements m = base();
  ai::merge(m, rgb(bfx_test::grey(100, 100, 50)),
            AiOutcome{std::vector{f}, std::vector<float>{}, ai::AestheticResult{5.5f, {}}});
  const std::string text = bfx_core::json::dump(m.ai);
  EXPECT_EQ(text.find("{\"aesthetic\":"), 0u) << text;
  const auto& stored = m.ai["faces"][0];
  std::vector<std::string> keys;
  for (auto it = stored.begin(); it != stored.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"bbox", "expression", "eyes", "landmarks", "quality", "score", "sharpness",
                                            "significant"}));
  // The nearest float to 0.9 is slightly smaller, and widening it to double shows that in the
  // digits. Printing 0.9 would mean that the value had been rounded on the way.
  EXPECT_NE(text.find("\"quality\":0.8999999761581421"), std::string::npos) << text;
  // It reads back into the stored measurements and out again unchanged.
  auto again = Measurements::from_text(m.to_text());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->to_text(), m.to_text());
}

TEST(AiMergeTest, SharpnessTextsFollowTheFocusFlag) {
  Measurements m = base(80.0f);
  m.sharpness.informative = 0.5f;
  // A copy, not a reference: the merge below rewrites this entry, and the old score and status are
  // needed afterwards.
  const auto plain = result(m, Component::Sharpness);
  // A face at 30 in a photo scored 80 is the missed-focus case.
  ai::merge_measured(m, Measured(std::vector{counted(30.0f)}), no_aesthetic());
  ASSERT_TRUE(m.flags & flags::kFocusMissed);
  const auto& focus = result(m, Component::Sharpness);
  EXPECT_EQ(focus.details.back(), "The frame is sharp, but not on the face \u2014 focus likely missed");
  // The flag changes what is said about the sharpness and not how it is rated.
  EXPECT_EQ(focus.score, plain.score);
  EXPECT_EQ(focus.status, plain.status);

  // AI cannot run: the three results unavailable, the flags gone, the texts again, `ai` kept.
  const auto ai_before = m.ai;
  ai::mark_unavailable(m, Unavailable(Unavailable::Code::RuntimeMissing));
  EXPECT_EQ(m.flags & flags::kAiOwned, 0);
  for (Component c : {Component::Faces, Component::Eyes, Component::Aesthetic}) {
    EXPECT_EQ(result(m, c).reason, Unavailable(Unavailable::Code::RuntimeMissing));
    EXPECT_EQ(result(m, c).summary,
              "ONNX Runtime library not found. Install it (see Settings \u203a AI) or point Movra at it.");
  }
  // The texts must equal those made without any flag, so the line about the missed face is gone
  // again.
  EXPECT_EQ(result(m, Component::Sharpness).details, bfx_core::analysis::explain::sharpness(m.sharpness, 0).details);
  EXPECT_EQ(m.ai, ai_before);

  // Without a sharpness result nothing is made.
  Measurements none;
  // Rewording may only touch an existing entry. On an empty record it must neither add one nor
  // fail.
  ai::reword_sharpness(none);
  EXPECT_TRUE(none.components.empty());
}
