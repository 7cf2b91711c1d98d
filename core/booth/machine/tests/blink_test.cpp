// The blink rule on detected faces, and the check over a stand-in detector.
#include "core/booth/machine/blink.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"

namespace blink_test {

using namespace bfx_core::booth;
using bfx_core::analysis::ai::AiError;
using bfx_core::analysis::ai::EyeObservation;
using bfx_core::analysis::ai::EyeState;
using bfx_core::analysis::ai::FaceObservation;

// The box is 0.8 times as wide as it is high, so one height sets the size. With nullopt the eyes
// member stays unset, which differs from an observation holding EyeState::Unknown.
FaceObservation face(float height, std::optional<EyeState> eyes, float x = 0.1f) {
  FaceObservation f;
  f.bbox = {x, 0.2f, height * 0.8f, height};
  if (eyes) {
    EyeObservation e;
    e.state = *eyes;
    f.eyes = e;
  }
  return f;
}

TEST(BlinkAssess, CountsOnlyTheLargerFacesAndOnlyClosedEyes) {
  using E = EyeState;
  // Two limits are pinned here. Against a largest face of 0.30 the cut is 0.15: a height of 0.12
  // drops out, while 0.15 itself still counts. A face alone is always its own largest, so the 0.03
  // and 0.04 rows show a separate minimum height between them.
  struct Case {
    std::string name;
    std::vector<FaceObservation> faces;
    std::uint32_t counted, closed;
  } cases[] = {
      {"no face", {}, 0, 0},
      {"0.30 and 0.12: the small one is not counted", {face(0.30f, E::Open), face(0.12f, E::Closed)}, 1, 0},
      {"0.30 and 0.20: both", {face(0.30f, E::Open), face(0.20f, E::Closed)}, 2, 1},
      {"exactly half of the largest counts", {face(0.30f, E::Closed), face(0.15f, E::Closed)}, 2, 2},
      {"0.03 alone is never counted", {face(0.03f, E::Closed)}, 0, 0},
      {"0.04 alone is", {face(0.04f, E::Closed)}, 1, 1},
      {"partial eyes are not closed", {face(0.25f, E::Partial)}, 1, 0},
      {"unknown eyes are not closed", {face(0.25f, E::Unknown)}, 1, 0},
      {"no eye observation is not closed", {face(0.25f, std::nullopt)}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = machine::assess(c.faces);
    EXPECT_EQ(report.counted, c.counted);
    EXPECT_EQ(report.closed, c.closed);
    // Every face's box, counted or not, in detection order.
    ASSERT_EQ(report.boxes.size(), c.faces.size());
    // Safe to index because the ASSERT on the sizes ends the test first when they differ.
    for (std::size_t i = 0; i < c.faces.size(); ++i) EXPECT_EQ(report.boxes[i], c.faces[i].bbox);
  }
}

TEST(AiFaceCheck, ReportsTheRuleOrNothingWhenDetectionFails) {
  int calls = 0;
  bool fail = false;
  // The lambda captures by reference, so setting fail later changes what this same check object
  // gets from its detector.
  machine::AiFaceCheck check(
      [&](const bfx_core::imaging::RgbPicture& photo) -> std::expected<std::vector<FaceObservation>, AiError> {
        ++calls;
        EXPECT_EQ(photo.width, 64u);
        if (fail) return std::unexpected(AiError::inference("the session broke"));
        // Both faces are closed, but 0.1 is below half of 0.3, so the report has one counted, one
        // closed and still two boxes.
        return std::vector<FaceObservation>{face(0.3f, EyeState::Closed), face(0.1f, EyeState::Closed, 0.6f)};
      });
  bfx_core::imaging::RgbPicture photo;
  photo.width = 64;
  photo.height = 48;
  photo.pixels.assign(64 * 48 * 3, 128);
  auto report = check.check(photo);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->counted, 1u);
  EXPECT_EQ(report->closed, 1u);
  EXPECT_EQ(report->boxes.size(), 2u);
  fail = true;
  // Has to exist before the failing call, or the warning would be logged with nothing collecting
  // it.
  bfx_core::log::Capture capture;
  EXPECT_FALSE(check.check(photo));
  const auto warned = capture.find("blink check failed");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, bfx_core::log::Level::Warn);
  EXPECT_NE(warned[0].field("error")->find("the session broke"), std::string::npos);
  // One detection per check: the failed one is not tried again.
  EXPECT_EQ(calls, 2);
}

}  // namespace blink_test
